/*
 * Compresses a batch of blocks in parallel. Run hands out block indexes from one atomic counter to
 * the calling thread and up to m_threads - 1 helper threads. Each thread owns a raw-deflate
 * z_stream, and DeflateBlock fills one block's CRC and output. Each index is taken once by the
 * counter, so only one thread touches a block, and only the counter and the shared ok flag need to
 * be atomic.
 */
#include "platform/zip/BlockDeflater.h"

#include <zlib.h>

#include <atomic>
#include <thread>

namespace yvozip {

namespace {

// The CRC covers the input whether or not the block is deflated. The dictionary must be set after
// deflateReset and before the first deflate call. The output is sized so one call can take the
// whole block. Input left over, or a last block that does not reach the stream end, counts as
// failure.
bool DeflateBlock(z_stream& zs, Block& b) {
    b.crc = crc32(0, b.input.data(), static_cast<uInt>(b.input.size()));
    if (!b.deflate) return true;
    if (deflateReset(&zs) != Z_OK) return false;
    if (!b.dictionary.empty() &&
        deflateSetDictionary(&zs, b.dictionary.data(), static_cast<uInt>(b.dictionary.size())) != Z_OK) {
        return false;
    }
    b.output.resize(deflateBound(&zs, b.input.size()) + 16);
    zs.next_in = b.input.data();
    zs.avail_in = static_cast<uInt>(b.input.size());
    zs.next_out = b.output.data();
    zs.avail_out = static_cast<uInt>(b.output.size());
    int rc = deflate(&zs, b.last ? Z_FINISH : Z_SYNC_FLUSH);
    if (b.last ? rc != Z_STREAM_END : (rc != Z_OK || zs.avail_in != 0)) return false;
    b.output.resize(b.output.size() - zs.avail_out);
    return true;
}

}  // namespace

unsigned DefaultDeflateThreads() {
    unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when the count is unknown; a machine reporting 8 yields 4.
    if (n == 0) n = 1;
    return n > 4 ? 4 : n;
}

C_BlockDeflater::C_BlockDeflater(int level, unsigned threads) : m_level(level), m_threads(threads ? threads : 1) {}

bool C_BlockDeflater::Run(std::vector<Block>& blocks, size_t count) {
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    auto work = [&]() {
        z_stream zs{};
        // Negative window bits give raw deflate with no header or trailer, which lets block
        // outputs be joined end to end.
        if (deflateInit2(&zs, m_level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            ok = false;
            return;
        }
        try {
            for (size_t i = next++; i < count; i = next++) {
                blocks[i].ok = DeflateBlock(zs, blocks[i]);
                if (!blocks[i].ok) ok = false;
            }
        } catch (...) {  // out of memory: never let it leave a thread
            ok = false;
        }
        deflateEnd(&zs);
    };
    // Helpers only when there is more than one block to share.
    unsigned helpers = count > 1 ? m_threads - 1 : 0;
    // Example: m_threads 4 and count 2 give 3 helpers, capped to 1, so two threads share the two
    // blocks; a count of 0 or 1 leaves none.
    if (helpers > count - 1) helpers = static_cast<unsigned>(count - 1);
    std::vector<std::thread> pool;
    try {
        for (unsigned t = 0; t < helpers; ++t) pool.emplace_back(work);
    } catch (...) {
        // No thread to spare: the calling thread does the rest alone.
    }
    // The calling thread works too, and every started helper is joined before ok is read.
    work();
    for (auto& t : pool) t.join();
    return ok;
}

}  // namespace yvozip
