/*
 * Packs either a folder tree or a single file into a zip archive that is built in a temporary file
 * beside the target. PackFolder lists the tree with CollectFolder and PackFile builds a one-item
 * list; both pass the list to C_Packer::Run, which copies an existing archive first when appending
 * and swaps the temporary file in only on success. Writing loops over batches: ReadBatch cuts
 * entries into blocks of at most 1 MiB, the block deflater compresses a batch in parallel, and
 * WriteBlock appends the results in list order as raw minizip entries. Per-entry read state and
 * the running CRC and size live in C_Packer members and carry across batch boundaries.
 */
#include "platform/zip/ZipPacker.h"

#include <windows.h>
#include <zip.h>
#include <iowin32.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/Convert.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "platform/zip/BlockDeflater.h"
#include "platform/zip/FileUtil.h"

namespace yvozip {

namespace {

// Only the first 128 KiB of an entry's first block are test-compressed, and the probe's output
// buffer is sized for this amount.
constexpr size_t kSampleBytes = 128 * 1024;
// "Made by" MS-DOS/FAT attributes, zip format 6.3 (the one that defined the UTF-8 flag).
constexpr uLong kVersionMadeBy = 63;
// General-purpose bit 11 marks entry names as UTF-8, matching the ToUtf8 conversion in WriteBlock.
constexpr uLong kFlagUtf8Names = 1u << 11;

// size is the listed size and only decides zip64 in WriteBlock; reading uses the size taken again
// from the open handle.
struct PackEntry {
    std::wstring path;  // full path on disk
    std::wstring name;  // entry name, '/' separated, folders end in '/'
    bool isFolder = false;
    uint64_t size = 0;
    FILETIME mtime{};
    DWORD attributes = 0;
};

// Collects the folder's contents below `prefix`; empty folders become
// folder entries so they survive a round trip.
// `skip` is the archive itself when it lies inside the folder it packs.
bool CollectFolder(const std::wstring& folder, const std::wstring& prefix, const std::wstring& skip,
                   std::vector<PackEntry>& out) {
    WIN32_FIND_DATAW fd;
    tovel::UniqueFind find(::FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                              nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find) {
        DWORD err = ::GetLastError();
        // A folder with no matches counts as empty, not as an error.
        if (err == ERROR_FILE_NOT_FOUND) return true;
        YVO_LOG_AT("YvoZip::Zip", L"Cannot list [%s], error %lu", folder.c_str(), err);
        return false;
    }
    do {
        if (wcscmp(fd.cFileName, L".") == 0 || wcscmp(fd.cFileName, L"..") == 0) continue;
        PackEntry e;
        e.path = folder + L"\\" + fd.cFileName;
        // Names stay relative to the packed root: at top level prefix is empty, so a.txt in
        // root\sub becomes "sub/a.txt".
        e.name = prefix + fd.cFileName;
        e.mtime = fd.ftLastWriteTime;
        e.attributes = fd.dwFileAttributes;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // A linked folder could point back up the tree: record it, never follow it.
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                YVO_LOG_AT("YvoZip::Zip", L"Linked folder [%s] is packed empty", e.path.c_str());
                e.isFolder = true;
                e.name += L'/';
                out.push_back(std::move(e));
                continue;
            }
            // A folder gets its own entry only when nothing was added beneath it, because
            // non-empty folders are implied by their files' names. Example: root\x holds only
            // y.txt, so out gains "x/y.txt" and no "x/".
            size_t mark = out.size();
            // A failure in any subfolder aborts the whole listing.
            if (!CollectFolder(e.path, e.name + L"/", skip, out)) return false;
            if (out.size() == mark) {
                e.isFolder = true;
                e.name += L'/';
                out.push_back(std::move(e));
            }
        } else {
            // Case-insensitive ordinal comparison of full paths, so the output archive lying
            // inside the packed folder is left out.
            if (::CompareStringOrdinal(e.path.c_str(), -1, skip.c_str(), -1, TRUE) == CSTR_EQUAL) continue;
            e.size = (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
            out.push_back(std::move(e));
        }
    } while (::FindNextFileW(find.Get(), &fd));
    return true;
}

// Already-compressed data (pictures, archives, encrypted pages) gains
// nothing from deflate: try a quick pass over the first bytes and store the
// entry when it does not shrink.
class C_CompressibilityProbe {
public:
    C_CompressibilityProbe() {
        // Level 1 raw deflate (negative window bits) is only a fast trial; the deflateBound-sized
        // buffer lets one Z_FINISH call complete for a full sample.
        m_ok = deflateInit2(&m_stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        m_out.resize(deflateBound(&m_stream, kSampleBytes) + 64);
    }
    ~C_CompressibilityProbe() {
        if (m_ok) deflateEnd(&m_stream);
    }
    bool WorthDeflating(const unsigned char* data, size_t len) {
        // Without a working stream, or for fewer than 512 bytes, the probe votes to deflate.
        if (!m_ok || len < 512) return true;
        len = len < kSampleBytes ? len : kSampleBytes;
        deflateReset(&m_stream);
        m_stream.next_in = const_cast<Bytef*>(data);
        m_stream.avail_in = static_cast<uInt>(len);
        m_stream.next_out = m_out.data();
        m_stream.avail_out = static_cast<uInt>(m_out.size());
        // Any outcome other than a finished stream also falls back to deflating.
        if (deflate(&m_stream, Z_FINISH) != Z_STREAM_END) return true;
        // Example: a full 131072-byte sample must compress below 131072 - 4096 = 126976 bytes to
        // be deflated.
        return m_stream.total_out < len - len / 32;  // at least ~3% smaller
    }

private:
    z_stream m_stream{};
    bool m_ok = false;
    std::vector<unsigned char> m_out;
};

// Reads entries block by block, deflates a batch of blocks in parallel and
// writes them in order as raw entries.
class C_Packer {
public:
    C_Packer(PFN_ZipStateCallback progress, const PackOptions& options)
        : m_progress(progress), m_deflater(options.level, DefaultDeflateThreads()), m_level(options.level) {}

    int Run(const std::wstring& archive, bool append, std::vector<PackEntry>& entries) {
        std::wstring temp = TempPathBeside(archive);
        // When appending, the existing archive is copied to the temporary file and extended there,
        // so the original is left as it was until ReplaceWithTemp runs.
        if (append) {
            if (::GetFileAttributesW(archive.c_str()) == INVALID_FILE_ATTRIBUTES) {
                YVO_LOG_AT("YvoZip::Zip", L"Archive [%s] to add to does not exist", archive.c_str());
                return kZipErrArchive;
            }
            if (!::CopyFileW(archive.c_str(), temp.c_str(), FALSE)) {
                YVO_LOG_AT("YvoZip::Zip", L"Cannot copy [%s], error %lu", archive.c_str(), ::GetLastError());
                ::DeleteFileW(temp.c_str());
                return kZipErrArchive;
            }
        }
        int rc = Write(temp, append, entries);
        if (rc == 0 && !ReplaceWithTemp(temp, archive)) {
            YVO_LOG_AT("YvoZip::Zip", L"Cannot replace [%s], error %lu", archive.c_str(), ::GetLastError());
            rc = kZipErrArchive;
        }
        // Any failure, including a cancel or a failed replace, removes the temporary file.
        if (rc != 0) ::DeleteFileW(temp.c_str());
        return rc;
    }

private:
    int Write(const std::wstring& temp, bool append, std::vector<PackEntry>& entries) {
        zlib_filefunc64_def io;
        fill_win32_filefunc64W(&io);
        zipFile zf = zipOpen2_64(temp.c_str(), append ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE, nullptr, &io);
        if (!zf) {
            YVO_LOG_AT("YvoZip::Zip", L"Cannot open [%s] for writing", temp.c_str());
            // In append mode the copied file exists, so minizip refusing it is reported as a
            // damaged or non-zip archive.
            return append ? kZipErrCorrupt : kZipErrArchive;
        }
        m_entries = &entries;
        m_zf = zf;
        int rc = 0;
        const uint32_t total = static_cast<uint32_t>(entries.size());
        // Each pass reads one batch, deflates all its blocks in parallel, then writes them in
        // order; a batch can end mid-entry and the next one continues it. The pass that sets
        // m_finished still writes the blocks it gathered.
        while (rc == 0 && !m_finished) {
            size_t count = 0;
            rc = ReadBatch(count);
            if (rc == 0 && count > 0 && !m_deflater.Run(m_batch, count)) {
                YVO_LOG_AT("YvoZip::Zip", L"Compression failed");
                rc = kZipErrInternal;
            }
            for (size_t i = 0; i < count && rc == 0; ++i) rc = WriteBlock(m_batch[i]);
        }
        // A final report with current equal to total is sent, and a stop request here still
        // cancels; an empty list skips it.
        if (rc == 0 && total > 0 && !Report(total, total, entries[total - 1].name)) rc = kZipErrCancelled;
        // zipClose runs even after an error so the archive handle is released; its own failure
        // counts only when nothing failed earlier.
        if (zipClose(zf, nullptr) != ZIP_OK && rc == 0) {
            YVO_LOG_AT("YvoZip::Zip", L"Cannot finish [%s]", temp.c_str());
            rc = kZipErrArchive;
        }
        return rc;
    }

    bool Report(uint32_t total, uint32_t current, const std::wstring& name) {
        if (!m_progress) return true;
        m_state.total = total;
        m_state.current = current;
        std::string ansi = ToThreadAnsi(name);
        // The name is cut to the fixed buffer less one byte for the terminator.
        size_t n = ansi.size() < sizeof(m_state.name) - 1 ? ansi.size() : sizeof(m_state.name) - 1;
        memcpy(m_state.name, ansi.data(), n);
        m_state.name[n] = 0;
        // A non-zero answer asks the service to stop.
        return m_progress(&m_state) == 0;
    }

    // Fills m_batch[0..count) with the next blocks, up to a batch's worth of bytes.
    int ReadBatch(size_t& count) {
        size_t bytes = 0;
        std::vector<PackEntry>& entries = *m_entries;
        // Stops at 512 blocks or once 8 MiB of input is gathered; the byte check comes before each
        // read, so a batch may exceed 8 MiB by at most one block. The block cap bounds batches of
        // folders or empty files, whose blocks carry no bytes.
        while (count < kBatchBlocks && bytes < kBatchBytes) {
            if (!m_entryOpen) {
                if (m_next >= entries.size()) {
                    m_finished = true;
                    break;
                }
                // Progress is reported once per entry as it is opened, with current as its
                // zero-based index.
                if (!Report(static_cast<uint32_t>(entries.size()), static_cast<uint32_t>(m_next),
                            entries[m_next].name)) {
                    return kZipErrCancelled;
                }
                int rc = OpenEntry(m_next);
                if (rc != 0) return rc;
            }
            // m_batch only grows; its Block objects are reused by later batches along with their
            // buffers.
            if (m_batch.size() <= count) m_batch.emplace_back();
            Block& b = m_batch[count];
            int rc = ReadBlock(b);
            if (rc != 0) return rc;
            bytes += b.input.size();
            ++count;
        }
        return 0;
    }

    int OpenEntry(size_t index) {
        const PackEntry& e = (*m_entries)[index];
        m_current = index;
        m_read = 0;
        m_firstBlock = true;
        m_tail.clear();
        if (e.isFolder) {
            m_size = 0;
            m_entryOpen = true;  // one empty block marks the folder
            return 0;
        }
        // Shared read and write access lets files that others hold open for writing still be read;
        // the size used comes from this handle, not the listing.
        m_handle.Reset(::CreateFileW(e.path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        LARGE_INTEGER size{};
        if (!m_handle || !::GetFileSizeEx(m_handle.Get(), &size)) {
            YVO_LOG_AT("YvoZip::Zip", L"Cannot read [%s], error %lu", e.path.c_str(), ::GetLastError());
            return kZipErrSource;
        }
        m_size = static_cast<uint64_t>(size.QuadPart);
        m_entryOpen = true;
        return 0;
    }

    int ReadBlock(Block& b) {
        const PackEntry& e = (*m_entries)[m_current];
        b.entry = m_current;
        b.first = m_firstBlock;
        b.ok = true;
        b.dictionary.clear();
        b.output.clear();
        // An empty file or a folder gives want == 0, so exactly one empty block is produced that
        // is both first and last.
        uint64_t left = m_size - m_read;
        size_t want = left < kBlockBytes ? static_cast<size_t>(left) : kBlockBytes;
        b.input.resize(want);
        size_t got = 0;
        while (got < want) {
            DWORD n = 0;
            // A zero-byte read before want is filled means the file ended early, for example
            // because it shrank after GetFileSizeEx, and the pack fails.
            if (!::ReadFile(m_handle.Get(), b.input.data() + got, static_cast<DWORD>(want - got), &n, nullptr) ||
                n == 0) {
                YVO_LOG_AT("YvoZip::Zip", L"Cannot read [%s] to its end, error %lu", e.path.c_str(), ::GetLastError());
                return kZipErrSource;
            }
            got += n;
        }
        m_read += got;
        b.last = m_read >= m_size;
        if (m_firstBlock) {
            // Stored or deflated is decided once per entry on its first block: folders are stored,
            // files under 64 KiB are always deflated, and larger ones only when the probe sees the
            // sample shrink.
            m_deflate = !e.isFolder && (m_size < kProbeFrom || m_probe.WorthDeflating(b.input.data(), b.input.size()));
            m_firstBlock = false;
        }
        b.deflate = m_deflate;
        // Each later block is primed with the last 32 KiB of the previous block's input, so blocks
        // compressed independently can still refer back across the boundary. This must happen
        // before m_tail is overwritten below.
        if (b.deflate && !b.first) b.dictionary = m_tail;
        if (b.deflate && !b.last) {
            // Non-last blocks are full 1 MiB blocks, so keep is 32 KiB here.
            size_t keep = b.input.size() < kDictionaryBytes ? b.input.size() : kDictionaryBytes;
            m_tail.assign(b.input.end() - static_cast<ptrdiff_t>(keep), b.input.end());
        }
        // The last block closes the file and moves on, so the next ReadBatch iteration opens the
        // following entry.
        if (b.last) {
            m_entryOpen = false;
            m_handle.Reset();
            ++m_next;
        }
        return 0;
    }

    int WriteBlock(const Block& b) {
        const PackEntry& e = (*m_entries)[b.entry];
        if (b.first) {
            zip_fileinfo zi{};
            zi.dosDate = DosDateOf(e.mtime);
            // Only the low byte of the Windows attributes, the DOS attribute bits, goes into the
            // external attributes.
            zi.external_fa = e.attributes & 0xFF;
            std::string name = tovel::ToUtf8(e.name);
            // Zip64 is chosen from the listed size: at or above 0xFFFF0000 bytes the entry gets
            // 64-bit size fields.
            int zip64 = e.size >= 0xFFFF0000ull ? 1 : 0;
            // Raw: the bytes are already deflated; minizip only frames them.
            if (zipOpenNewFileInZip4_64(m_zf, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr,
                                        b.deflate ? Z_DEFLATED : 0, b.deflate ? m_level : 0, 1, -MAX_WBITS, 8,
                                        Z_DEFAULT_STRATEGY, nullptr, 0, kVersionMadeBy, kFlagUtf8Names,
                                        zip64) != ZIP_OK) {
                YVO_LOG_AT("YvoZip::Zip", L"Cannot add [%s]", e.name.c_str());
                return kZipErrArchive;
            }
            m_entryCrc = 0;
            m_entrySize = 0;
        }
        const std::vector<unsigned char>& data = b.deflate ? b.output : b.input;
        // Empty data, as for folders and empty stored files, writes nothing.
        if (!data.empty() && zipWriteInFileInZip(m_zf, data.data(), static_cast<unsigned>(data.size())) != ZIP_OK) {
            YVO_LOG_AT("YvoZip::Zip", L"Cannot write [%s] into the archive", e.name.c_str());
            return kZipErrArchive;
        }
        // The entry CRC is built block by block: crc32_combine merges the running CRC with this
        // block's CRC using this block's uncompressed length. Example: blocks A then B give
        // combine(crc(A), crc(B), len(B)), which equals the CRC of A followed by B.
        m_entryCrc = b.first ? b.crc : crc32_combine(m_entryCrc, b.crc, static_cast<z_off_t>(b.input.size()));
        m_entrySize += b.input.size();
        // A raw entry must be closed with its uncompressed size and CRC, since minizip only saw
        // the compressed bytes.
        if (b.last && zipCloseFileInZipRaw64(m_zf, m_entrySize, m_entryCrc) != ZIP_OK) {
            YVO_LOG_AT("YvoZip::Zip", L"Cannot finish [%s] in the archive", e.name.c_str());
            return kZipErrArchive;
        }
        return 0;
    }

    static constexpr size_t kBlockBytes = 1 << 20;
    static constexpr size_t kBatchBytes = 8u << 20;
    static constexpr size_t kBatchBlocks = 512;
    // 32 KiB is the largest deflate window, the farthest a preset dictionary can reach back.
    static constexpr size_t kDictionaryBytes = 32 * 1024;
    // Files smaller than this skip the probe and are always deflated.
    static constexpr uint64_t kProbeFrom = 64 * 1024;

    PFN_ZipStateCallback m_progress;
    C_BlockDeflater m_deflater;
    int m_level;
    C_CompressibilityProbe m_probe;
    ZipState m_state{};

    // Set by Write for one run; m_next and m_current index into this list.
    std::vector<PackEntry>* m_entries = nullptr;
    zipFile m_zf = nullptr;
    std::vector<Block> m_batch;
    bool m_finished = false;
    // Reading position.
    size_t m_next = 0;
    size_t m_current = 0;
    bool m_entryOpen = false;  // an entry is being read block by block
    bool m_firstBlock = false;
    bool m_deflate = false;
    tovel::UniqueFile m_handle;
    uint64_t m_size = 0;
    uint64_t m_read = 0;
    std::vector<unsigned char> m_tail;
    // Writing position.
    unsigned long m_entryCrc = 0;
    uint64_t m_entrySize = 0;
};

}  // namespace

int PackFolder(const std::wstring& archive, const std::wstring& folder, bool append, PFN_ZipStateCallback progress,
               const PackOptions& options) {
    std::wstring fullFolder = FullPathOf(folder);
    std::wstring fullArchive = FullPathOf(archive);
    // An empty full path is treated as a bad argument.
    if (fullFolder.empty() || fullArchive.empty()) return kZipErrArgument;
    DWORD attrs = ::GetFileAttributesW(fullFolder.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        YVO_LOG_AT("YvoZip::Zip", L"Folder [%s] does not exist", fullFolder.c_str());
        return kZipErrSource;
    }
    // Listed before the temporary archive exists, so it never packs itself.
    std::vector<PackEntry> entries;
    // The empty prefix keeps entry names relative to the folder, and the full archive path lets
    // the listing leave the archive out.
    if (!CollectFolder(fullFolder, L"", fullArchive, entries)) return kZipErrSource;
    C_Packer packer(progress, options);
    return packer.Run(fullArchive, append, entries);
}

int PackFile(const std::wstring& archive, const std::wstring& file, bool append, PFN_ZipStateCallback progress,
             const PackOptions& options) {
    std::wstring fullFile = FullPathOf(file);
    std::wstring fullArchive = FullPathOf(archive);
    if (fullFile.empty() || fullArchive.empty()) return kZipErrArgument;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(fullFile.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        YVO_LOG_AT("YvoZip::Zip", L"File [%s] does not exist", fullFile.c_str());
        return kZipErrSource;
    }
    PackEntry e;
    e.path = fullFile;
    // The entry name is the last path component; with no separator, npos + 1 wraps to 0 and the
    // whole path is used.
    e.name = fullFile.substr(fullFile.find_last_of(L"\\/") + 1);
    e.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    e.mtime = data.ftLastWriteTime;
    e.attributes = data.dwFileAttributes;
    std::vector<PackEntry> entries{std::move(e)};
    C_Packer packer(progress, options);
    return packer.Run(fullArchive, append, entries);
}

}  // namespace yvozip
