#pragma once
// Deflates many blocks at once on a few threads.
//
// How it works: a file is cut into blocks of up to 1 MiB. Each block is
// deflated on its own, primed with the 32 KiB that precede it (so matches
// reach back across the cut as in one continuous stream) and ended with a
// sync flush, the file's last block with a finish. The outputs, written one
// after the other, form one ordinary raw deflate stream; CRCs of the blocks
// are combined by the writer. Small files are single blocks, so one batch
// can hold many of them.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace yvozip {

struct Block {
    size_t entry = 0;      // index of the entry it belongs to
    bool first = false;    // first block of its entry
    bool last = false;     // last block of its entry
    bool deflate = false;  // false: stored as it is
    std::vector<unsigned char> input;
    std::vector<unsigned char> dictionary;  // bytes before the block (deflate only)
    std::vector<unsigned char> output;      // deflated bytes
    unsigned long crc = 0;                  // CRC-32 of input
    bool ok = true;
};

class C_BlockDeflater {
public:
    C_BlockDeflater(int level, unsigned threads);
    // Fills crc and output of blocks[0..count); false when zlib failed on one.
    bool Run(std::vector<Block>& blocks, size_t count);
    unsigned Threads() const { return m_threads; }

private:
    int m_level;
    unsigned m_threads;
};

// Threads worth using on this machine (at least 1, at most 4).
unsigned DefaultDeflateThreads();

}  // namespace yvozip
