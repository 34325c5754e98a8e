/*
 * Extracts a zip archive into a folder in two passes over its central directory. UnpackArchive
 * resolves both paths and opens the archive through minizip's wide-path Win32 I/O. Plan checks
 * every entry (name, target path, password need, method, entry count and declared total size) and
 * builds one PlannedEntry each before anything touches the disk. C_Extractor then walks the
 * directory again in the same order and writes each file to a temporary file through its own
 * decryption, inflate and CRC checks. It renames them all into place only after every entry
 * succeeded.
 */
#include "platform/zip/ZipExtractor.h"

#include <windows.h>
#include <unzip.h>
// After unzip.h: it needs the declarations that header brings in.
#include <iowin32.h>

#include <vector>

#include "base/Handles.h"
#include "base/Log.h"
#include "platform/zip/EntryName.h"
#include "platform/zip/FileUtil.h"
#include "platform/zip/ZipPacker.h"

namespace yvozip {

namespace {

// Size of both the read buffer for stored bytes and the inflate output buffer.
constexpr size_t kWriteChunk = 1 << 20;
// Bits of the zip general-purpose flag: encryption, sizes and CRC in a trailing data descriptor,
// and UTF-8 names.
constexpr uLong kFlagEncrypted = 1u << 0;
constexpr uLong kFlagDescriptor = 1u << 3;
constexpr uLong kFlagUtf8Names = 1u << 11;

// One directory entry as checked by Plan. target is the resolved path and name the decoded name
// used in logs. The plan keeps directory order, which WriteAll relies on.
struct PlannedEntry {
    std::wstring target;
    std::wstring name;
    bool isFolder = false;
    bool encrypted = false;
    bool hasDescriptor = false;
    uint64_t size = 0;
    uint32_t dosDate = 0;
    uLong crc = 0;
};

// Traditional PKWARE ("ZipCrypto") decryption.
class C_ZipCrypto {
public:
    // Seeds the three keys and mixes in each password byte. The same object must then decrypt the
    // 12-byte header and the data as one sequence, because the keys carry over.
    void Init(const char* password) {
        m_keys[0] = 305419896u;
        m_keys[1] = 591751049u;
        m_keys[2] = 878082192u;
        for (const char* p = password; p && *p; ++p) Update(static_cast<unsigned char>(*p));
    }
    // Each byte is XORed with a value taken from key 2, then the keys are updated with the
    // decrypted byte, so every byte depends on all bytes before it.
    void Decrypt(unsigned char* data, size_t len) {
        for (size_t i = 0; i < len; ++i) {
            uint32_t t = (m_keys[2] & 0xFFFF) | 2;
            data[i] = static_cast<unsigned char>(data[i] ^ (((t * (t ^ 1)) >> 8) & 0xFF));
            Update(data[i]);
        }
    }

private:
    void Update(unsigned char c) {
        m_keys[0] = Crc(m_keys[0], c);
        m_keys[1] = (m_keys[1] + (m_keys[0] & 0xFF)) * 134775813u + 1;
        m_keys[2] = Crc(m_keys[2], static_cast<unsigned char>(m_keys[1] >> 24));
    }
    // One table step of zlib's CRC-32, applied to a single byte.
    uint32_t Crc(uint32_t crc, unsigned char b) const { return m_table[(crc ^ b) & 0xFF] ^ (crc >> 8); }

    uint32_t m_keys[3] = {};
    const z_crc_t* m_table = get_crc_table();
};

// Raw inflate of one entry, fed chunk by chunk.
class C_Inflater {
public:
    ~C_Inflater() {
        if (m_ok) inflateEnd(&m_stream);
    }
    // m_ok records success so the destructor ends only a stream that was initialised.
    bool Init() { return m_ok = inflateInit2(&m_stream, -MAX_WBITS) == Z_OK; }
    // The buffer is not copied: it must stay unchanged until inflate has consumed it.
    void Feed(unsigned char* data, size_t len) {
        m_stream.next_in = data;
        m_stream.avail_in = static_cast<uInt>(len);
    }
    bool HasInput() const { return m_stream.avail_in > 0; }
    // Returns zlib's code; produced is how much of cap was filled.
    int Run(unsigned char* out, size_t cap, size_t& produced) {
        m_stream.next_out = out;
        m_stream.avail_out = static_cast<uInt>(cap);
        int rc = inflate(&m_stream, Z_NO_FLUSH);
        produced = cap - m_stream.avail_out;
        return rc;
    }

private:
    z_stream m_stream{};
    bool m_ok = false;
};

// Closes the archive when the owner goes out of scope, on every return path of UnpackArchive.
class C_UnzipHandle {
public:
    explicit C_UnzipHandle(unzFile uf) : m_uf(uf) {}
    ~C_UnzipHandle() {
        if (m_uf) unzClose(m_uf);
    }
    C_UnzipHandle(const C_UnzipHandle&) = delete;
    C_UnzipHandle& operator=(const C_UnzipHandle&) = delete;
    unzFile Get() const { return m_uf; }

private:
    unzFile m_uf;
};

// The first call only learns the name length. The second reads the name into a string of that
// size, since the stored name need not end in a zero.
bool ReadCurrentInfo(unzFile uf, unz_file_info64& info, std::string& storedName) {
    if (unzGetCurrentFileInfo64(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    storedName.assign(info.size_filename, '\0');
    if (info.size_filename == 0) return true;
    return unzGetCurrentFileInfo64(uf, &info, &storedName[0], info.size_filename, nullptr, 0, nullptr, 0) == UNZ_OK;
}

int Plan(unzFile uf, const std::wstring& archive, const std::wstring& folder, const char* password,
         const UnpackLimits& limits, std::vector<PlannedEntry>& plan) {
    unz_global_info64 gi{};
    if (unzGetGlobalInfo64(uf, &gi) != UNZ_OK) {
        YVO_LOG_AT("YvoZip::Unzip", L"[%s] is damaged: no directory", archive.c_str());
        return kZipErrCorrupt;
    }
    // The declared count is checked first, so a huge directory is refused before it is walked.
    if (gi.number_entry > limits.maxEntries) {
        YVO_LOG_AT("YvoZip::Unzip", L"[%s] holds %llu entries, more than %llu", archive.c_str(),
                   static_cast<unsigned long long>(gi.number_entry),
                   static_cast<unsigned long long>(limits.maxEntries));
        return kZipErrLimits;
    }
    uint64_t total = 0;
    int err = unzGoToFirstFile(uf);
    while (err == UNZ_OK) {
        unz_file_info64 info{};
        std::string stored;
        if (!ReadCurrentInfo(uf, info, stored)) {
            YVO_LOG_AT("YvoZip::Unzip", L"[%s] is damaged: bad entry header", archive.c_str());
            return kZipErrCorrupt;
        }
        PlannedEntry e;
        if (!DecodeEntryName(stored, (info.flag & kFlagUtf8Names) != 0, e.name)) {
            YVO_LOG_AT("YvoZip::Unzip", L"[%s] refused: an entry name does not decode", archive.c_str());
            return kZipErrUnsafe;
        }
        const wchar_t* reason = L"";
        if (!MapEntryToTarget(folder, e.name, e.target, e.isFolder, reason)) {
            YVO_LOG_AT("YvoZip::Unzip", L"[%s] refused: entry [%s] (%s)", archive.c_str(), e.name.c_str(), reason);
            return kZipErrUnsafe;
        }
        e.encrypted = (info.flag & kFlagEncrypted) != 0;
        // Refused here so no file is written when an encrypted entry has no password.
        if (e.encrypted && (!password || !*password)) {
            YVO_LOG_AT("YvoZip::Unzip", L"[%s]: entry [%s] needs a password", archive.c_str(), e.name.c_str());
            return kZipErrPassword;
        }
        // Only stored (0) and deflated (8) entries are accepted.
        if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) {
            YVO_LOG_AT("YvoZip::Unzip", L"[%s]: entry [%s] uses unknown method %lu", archive.c_str(), e.name.c_str(),
                       info.compression_method);
            return kZipErrCorrupt;
        }
        e.size = info.uncompressed_size;
        e.dosDate = info.dosDate;
        e.crc = info.crc;
        e.hasDescriptor = (info.flag & kFlagDescriptor) != 0;
        total += e.size;
        // Each declared size is added to a running total. The plan-size test also catches
        // directories holding more entries than the count they declare. Example: with
        // maxTotalBytes 100, entries of 60 and 50 bytes reach 110, and the second one refuses the
        // archive.
        if (e.size > limits.maxTotalBytes || total > limits.maxTotalBytes || plan.size() >= limits.maxEntries) {
            YVO_LOG_AT("YvoZip::Unzip", L"[%s] refused: expands beyond %llu bytes or %llu entries", archive.c_str(),
                       static_cast<unsigned long long>(limits.maxTotalBytes),
                       static_cast<unsigned long long>(limits.maxEntries));
            return kZipErrLimits;
        }
        plan.push_back(std::move(e));
        err = unzGoToNextFile(uf);
    }
    // Any end other than the end-of-list code means the walk stopped on an error.
    if (err != UNZ_END_OF_LIST_OF_FILE) {
        YVO_LOG_AT("YvoZip::Unzip", L"[%s] is damaged: directory cut short (%d)", archive.c_str(), err);
        return kZipErrCorrupt;
    }
    return 0;
}

class C_Extractor {
public:
    C_Extractor(unzFile uf, const std::wstring& archive, const char* password)
        : m_uf(uf), m_archive(archive), m_password(password), m_input(kWriteChunk), m_output(kWriteChunk) {}

    // All or nothing: every file is first written to a temporary file beside
    // its target; only when all of them are complete and verified do they
    // replace their targets. A failure removes the temporary files and the
    // folders this call created, so a damaged archive changes nothing.
    int ExtractAll(const std::vector<PlannedEntry>& plan, const std::wstring& folder) {
        // Folders made by this call, the extraction folder included, are recorded for rollback.
        int rc = MakeFolder(folder);
        if (rc == 0) rc = WriteAll(plan);
        // Renames start only after every entry is written, and they stop at the first failure.
        for (size_t i = 0; i < m_done.size() && rc == 0; ++i) {
            if (!ReplaceWithTemp(m_done[i].temp, m_done[i].target)) {
                YVO_LOG_AT("YvoZip::Unzip", L"Cannot replace [%s], error %lu", m_done[i].target.c_str(),
                           ::GetLastError());
                rc = kZipErrArchive;
            }
        }
        if (rc != 0) {
            for (const auto& d : m_done) ::DeleteFileW(d.temp.c_str());
            // Reverse order removes children before the parents created ahead of them.
            for (auto it = m_createdFolders.rbegin(); it != m_createdFolders.rend(); ++it) {
                ::RemoveDirectoryW(it->c_str());  // only succeeds while empty
            }
        }
        return rc;
    }

private:
    struct Written {
        std::wstring temp;
        std::wstring target;
    };

    int WriteAll(const std::vector<PlannedEntry>& plan) {
        // The archive is walked again from its first entry, in step with the plan, so the current
        // file matches e.
        int err = unzGoToFirstFile(m_uf);
        for (const PlannedEntry& e : plan) {
            if (err != UNZ_OK) {
                YVO_LOG_AT("YvoZip::Unzip", L"[%s] is damaged at [%s]", m_archive.c_str(), e.name.c_str());
                return kZipErrCorrupt;
            }
            int rc = e.isFolder ? MakeFolder(e.target) : WriteFile(e);
            if (rc != 0) return rc;
            err = unzGoToNextFile(m_uf);
        }
        return 0;
    }

    // Creates the folder and its missing parents, remembering which are new.
    int MakeFolder(const std::wstring& folder) {
        // Stops at the first ancestor that exists. Splits on backslashes only, since planned
        // targets use them throughout.
        if (::GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) return 0;
        size_t slash = folder.find_last_of(L'\\');
        if (slash != std::wstring::npos && slash > 0) {
            int rc = MakeFolder(folder.substr(0, slash));
            if (rc != 0) return rc;
        }
        if (!::CreateDirectoryW(folder.c_str(), nullptr)) {
            YVO_LOG_AT("YvoZip::Unzip", L"Cannot create folder [%s], error %lu", folder.c_str(), ::GetLastError());
            return kZipErrArchive;
        }
        m_createdFolders.push_back(folder);
        return 0;
    }

    int WriteFile(const PlannedEntry& e) {
        // The parent is taken at the last backslash; MapEntryToTarget places every target below
        // the folder, so a backslash exists.
        int rc = MakeFolder(e.target.substr(0, e.target.find_last_of(L'\\')));
        if (rc != 0) return rc;
        // A failed write deletes the partial temporary file at once; only complete files join
        // m_done for the rename step.
        Written w{TempPathBeside(e.target), e.target};
        rc = WriteEntryTo(e, w.temp);
        if (rc != 0) {
            ::DeleteFileW(w.temp.c_str());
            return rc;
        }
        m_done.push_back(std::move(w));
        return 0;
    }

    // Reads the entry's stored bytes (minizip's raw mode), decrypts them when
    // the entry is encrypted, inflates them and checks size and CRC; the
    // minizip build at hand has no decryption of its own.
    int WriteEntryTo(const PlannedEntry& e, const std::wstring& temp) {
        // CREATE_NEW never opens an existing file, and share mode 0 keeps others out while the
        // file is written.
        tovel::UniqueFile out(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!out) {
            YVO_LOG_AT("YvoZip::Unzip", L"Cannot create [%s], error %lu", temp.c_str(), ::GetLastError());
            return kZipErrArchive;
        }
        int method = 0, level = 0;
        // The final 1 asks for raw reading: stored bytes come back neither decrypted nor inflated,
        // and method reports the compression method.
        if (unzOpenCurrentFile2(m_uf, &method, &level, 1) != UNZ_OK) {
            YVO_LOG_AT("YvoZip::Unzip", L"[%s] is damaged at [%s]", m_archive.c_str(), e.name.c_str());
            return kZipErrCorrupt;
        }
        int rc = Decode(e, method, out.Get());
        // The current entry is closed whatever Decode returned.
        unzCloseCurrentFile(m_uf);
        if (rc == 0) {
            // The file gets the entry's DOS stamp, and the flush must succeed before the file
            // counts as complete.
            FILETIME ft = FileTimeOfDos(e.dosDate);
            ::SetFileTime(out.Get(), nullptr, nullptr, &ft);
            if (!::FlushFileBuffers(out.Get())) rc = kZipErrArchive;
        }
        return rc;
    }

    int Decode(const PlannedEntry& e, int method, HANDLE out) {
        C_ZipCrypto crypto;
        if (e.encrypted) {
            crypto.Init(m_password);
            unsigned char header[12];
            // The 12-byte encryption header precedes the data and is decrypted first to prime the
            // keys.
            if (!ReadExactly(header, sizeof header)) return Damaged(e, L"cut short");
            crypto.Decrypt(header, sizeof header);
            // The last header byte repeats the CRC's (or, with a trailing
            // descriptor, the time's) high byte: a wrong password shows here.
            unsigned char check = e.hasDescriptor ? static_cast<unsigned char>((e.dosDate >> 8) & 0xFF)
                                                  : static_cast<unsigned char>(e.crc >> 24);
            if (header[11] != check) {
                YVO_LOG_AT("YvoZip::Unzip", L"[%s]: wrong password for [%s]", m_archive.c_str(), e.name.c_str());
                return kZipErrPassword;
            }
        }
        // Bad data in an encrypted entry is reported with the password code, because a wrong
        // password also produces it.
        const int badData = e.encrypted ? kZipErrPassword : kZipErrCorrupt;
        C_Inflater inflater;
        if (method == Z_DEFLATED && !inflater.Init()) return kZipErrInternal;
        uint64_t written = 0;
        uLong crc = crc32(0, nullptr, 0);
        // Stored entries count as ended from the start: their bytes go straight to Emit and the
        // final drain loop is skipped. Example: a 3 MiB stored entry is read and written as three
        // 1 MiB chunks.
        bool ended = method != Z_DEFLATED;
        for (;;) {
            int n = unzReadCurrentFile(m_uf, m_input.data(), static_cast<unsigned>(m_input.size()));
            if (n < 0) return Damaged(e, L"unreadable");
            if (n == 0) break;
            unsigned char* in = reinterpret_cast<unsigned char*>(m_input.data());
            if (e.encrypted) crypto.Decrypt(in, static_cast<size_t>(n));
            if (method != Z_DEFLATED) {
                int rc = Emit(e, out, in, static_cast<size_t>(n), written, crc);
                if (rc != 0) return rc;
                continue;
            }
            inflater.Feed(in, static_cast<size_t>(n));
            // Runs inflate until the stream ends, needs more input, or has used up the chunk
            // without filling the output buffer.
            while (!ended) {
                size_t produced = 0;
                int zrc = inflater.Run(m_output.data(), m_output.size(), produced);
                // Z_BUF_ERROR only means no progress was possible with the input and room at hand,
                // so it is not treated as damage.
                if (zrc != Z_OK && zrc != Z_STREAM_END && zrc != Z_BUF_ERROR) {
                    return Damaged(e, e.encrypted ? L"wrong password or damaged data" : L"damaged data", badData);
                }
                int rc = Emit(e, out, m_output.data(), produced, written, crc);
                if (rc != 0) return rc;
                if (zrc == Z_STREAM_END) ended = true;
                // A full output buffer may leave more pending even without input.
                if (zrc == Z_BUF_ERROR || (!inflater.HasInput() && produced < m_output.size())) break;
            }
        }
        // All stored bytes are in: whatever is still pending comes out now.
        while (!ended) {
            size_t produced = 0;
            int zrc = inflater.Run(m_output.data(), m_output.size(), produced);
            if (zrc != Z_OK && zrc != Z_STREAM_END && zrc != Z_BUF_ERROR) return Damaged(e, L"damaged data", badData);
            int rc = Emit(e, out, m_output.data(), produced, written, crc);
            if (rc != 0) return rc;
            // Without further input, a call that produces nothing and does not end the stream
            // means the stored data stopped early.
            if (zrc == Z_STREAM_END)
                ended = true;
            else if (produced == 0)
                return Damaged(e, L"cut short", badData);
        }
        // The directory's declared size and CRC are the final check; Emit has already refused
        // anything longer.
        if (written != e.size) return Damaged(e, L"cut short", badData);
        if (crc != e.crc) return Damaged(e, e.encrypted ? L"CRC mismatch, wrong password?" : L"CRC mismatch", badData);
        return 0;
    }

    // Checksums and counts each piece before writing it. Example: 900 KiB written plus a 200 KiB
    // piece exceeds a declared 1 MiB and stops the entry.
    int Emit(const PlannedEntry& e, HANDLE out, const unsigned char* data, size_t len, uint64_t& written, uLong& crc) {
        if (len == 0) return 0;
        // Never write more than the entry declared: the limits were checked against it.
        if (written + len > e.size)
            return Damaged(e, L"longer than declared", e.encrypted ? kZipErrPassword : kZipErrCorrupt);
        crc = crc32(crc, data, static_cast<uInt>(len));
        DWORD put = 0;
        if (!::WriteFile(out, data, static_cast<DWORD>(len), &put, nullptr) || put != len) {
            YVO_LOG_AT("YvoZip::Unzip", L"Cannot write [%s], error %lu", e.target.c_str(), ::GetLastError());
            return kZipErrArchive;
        }
        written += len;
        return 0;
    }

    bool ReadExactly(unsigned char* buf, size_t len) {
        size_t got = 0;
        while (got < len) {
            // unzReadCurrentFile may return fewer bytes than asked; zero or less means the entry
            // ended or failed first.
            int n = unzReadCurrentFile(m_uf, buf + got, static_cast<unsigned>(len - got));
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }

    // Logs why the entry failed and returns code, which is the corrupt code by default.
    int Damaged(const PlannedEntry& e, const wchar_t* why, int code = kZipErrCorrupt) {
        YVO_LOG_AT("YvoZip::Unzip", L"[%s]: [%s] %s", m_archive.c_str(), e.name.c_str(), why);
        return code;
    }

    unzFile m_uf;
    // A reference to the caller's string; UnpackArchive keeps that string alive longer than the
    // extractor.
    const std::wstring& m_archive;
    // Borrowed from the caller and read by Decode for each encrypted entry.
    const char* m_password;
    std::vector<char> m_input;
    std::vector<unsigned char> m_output;
    std::vector<Written> m_done;
    std::vector<std::wstring> m_createdFolders;
};

}  // namespace

int UnpackArchive(const std::wstring& archive, const std::wstring& folder, const char* password,
                  const UnpackLimits& limits) {
    std::wstring fullArchive = FullPathOf(archive);
    std::wstring fullFolder = FullPathOf(folder);
    // Either path failing to resolve is an argument error, raised before anything is opened.
    if (fullArchive.empty() || fullFolder.empty()) return kZipErrArgument;
    DWORD attrs = ::GetFileAttributesW(fullArchive.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        YVO_LOG_AT("YvoZip::Unzip", L"Archive [%s] does not exist", fullArchive.c_str());
        return kZipErrArchive;
    }
    zlib_filefunc64_def io;
    // The wide-character Win32 functions let minizip open paths outside the ANSI code page.
    fill_win32_filefunc64W(&io);
    C_UnzipHandle uf(unzOpen2_64(fullArchive.c_str(), &io));
    if (!uf.Get()) {
        YVO_LOG_AT("YvoZip::Unzip", L"[%s] is not a zip archive or is damaged", fullArchive.c_str());
        return kZipErrCorrupt;
    }
    std::vector<PlannedEntry> plan;
    // Nothing is written unless the whole directory passes Plan.
    int rc = Plan(uf.Get(), fullArchive, fullFolder, password, limits, plan);
    if (rc != 0) return rc;
    // The same open handle and password serve the extractor's second pass.
    C_Extractor extractor(uf.Get(), fullArchive, password);
    return extractor.ExtractAll(plan, fullFolder);
}

}  // namespace yvozip
