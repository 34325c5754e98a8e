/*
 * Gives the archive tests throwaway folders, plain file reading and writing, and two views of an
 * archive: minizip's directory listing, and a byte-by-byte walk of the local headers.
 * ArchiveBuilder writes an archive entry by entry through minizip. It either deflates data itself
 * or stores a caller's raw deflate stream under whatever size and CRC the caller claims, so tests
 * can build entries a normal packer would not. Every minizip open goes through the Win32 wide-name
 * I/O functions, so archive paths stay UTF-16. The builder must be closed before the archive is
 * read; its destructor closes it too.
 */
#include "tests/support/ZipTestSupport.h"

#include <zip.h>
#include <unzip.h>
#include <iowin32.h>

#include <atomic>
#include <stdexcept>
#include "base/FileSystem.h"

namespace ziptest {

ScratchFolder::ScratchFolder() {
    // The counter keeps several folders in one process apart and the process id keeps concurrent
    // test processes apart, e.g. tovel-zip-4242-0, then tovel-zip-4242-1.
    static std::atomic<int> s_counter{0};
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    wchar_t name[64];
    swprintf(name, 64, L"tovel-zip-%lu-%d", ::GetCurrentProcessId(), s_counter.fetch_add(1));
    m_path = std::wstring(temp) + name;
    // Removing first clears what an earlier run with the same process id may have left, so the
    // folder always starts empty.
    RemoveTree(m_path);
    ::CreateDirectoryW(m_path.c_str(), nullptr);
}

ScratchFolder::~ScratchFolder() { RemoveTree(m_path); }

void RemoveTree(const std::wstring& path) { tovel::RemoveTree(path); }

// Creates each ancestor in turn, since CreateDirectoryW makes one level only, and ignores failures
// for levels that already exist. For "C:\t\a" it tries "C:", then "C:\t", then the whole path.
void MakeFolders(const std::wstring& path) {
    size_t pos = 0;
    while ((pos = path.find(L'\\', pos + 1)) != std::wstring::npos)
        ::CreateDirectoryW(path.substr(0, pos).c_str(), nullptr);
    ::CreateDirectoryW(path.c_str(), nullptr);
}

void PutFile(const std::wstring& path, const std::string& bytes) {
    // Parent folders are made first; CREATE_ALWAYS then replaces any existing file of that name.
    MakeFolders(path.substr(0, path.find_last_of(L'\\')));
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create test file");
    DWORD put = 0;
    ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    ::CloseHandle(h);
}

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string GetFile(const std::wstring& path) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // A marker rather than an empty string, so a missing file never compares equal to an expected
    // empty one.
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    std::string out;
    char buf[65536];
    DWORD got = 0;
    while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    ::CloseHandle(h);
    return out;
}

// Depth first: each folder is listed with its trailing backslash before its own contents, in the
// order FindFirstFileW returns them.
static void ListInto(const std::wstring& root, const std::wstring& rel, std::vector<std::wstring>& out) {
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((root + L"\\" + rel + L"*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring n = fd.cFileName;
        if (n == L"." || n == L"..") continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            out.push_back(rel + n + L"\\");
            ListInto(root, rel + n + L"\\", out);
        } else {
            out.push_back(rel + n);
        }
    } while (::FindNextFileW(h, &fd));
    ::FindClose(h);
}

std::vector<std::wstring> ListTree(const std::wstring& folder) {
    std::vector<std::wstring> out;
    ListInto(folder, L"", out);
    return out;
}

std::vector<StoredEntry> ListArchive(const std::wstring& archive) {
    std::vector<StoredEntry> out;
    zlib_filefunc64_def io;
    fill_win32_filefunc64W(&io);
    unzFile uf = unzOpen2_64(archive.c_str(), &io);
    // A file that cannot be opened as an archive yields an empty list.
    if (!uf) return out;
    for (int err = unzGoToFirstFile(uf); err == UNZ_OK; err = unzGoToNextFile(uf)) {
        unz_file_info64 info{};
        char name[1024] = {};
        // One byte is held back so the zero-filled buffer keeps its terminator even for a
        // 1023-byte name.
        unzGetCurrentFileInfo64(uf, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0);
        out.push_back({name, info.flag, info.compression_method, info.uncompressed_size});
    }
    unzClose(uf);
    return out;
}

std::vector<std::pair<std::string, unsigned>> LocalHeaders(const std::wstring& archive) {
    const std::string bytes = GetFile(archive);
    auto u16 = [&](size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    std::vector<std::pair<std::string, unsigned>> out;
    size_t at = 0;
    // Walks only while a local-header signature sits at the current offset, so the walk stops at
    // the central directory or at bytes it does not recognise. The fixed 30-byte header has flags
    // at 6, compressed size at 18, name length at 26 and extra length at 28.
    while (at + 30 <= bytes.size() && bytes.compare(at, 4, "PK\x03\x04") == 0) {
        const unsigned flag = u16(at + 6), packed = u32(at + 18), nameLen = u16(at + 26), extraLen = u16(at + 28);
        out.emplace_back(bytes.substr(at + 30, nameLen), flag);
        // The next header follows the name, the extra field and the compressed data; with flag bit
        // 3 set, a 16-byte data descriptor (signature, CRC, two 32-bit sizes) follows the data as
        // well.
        at += 30 + nameLen + extraLen + packed + ((flag & 8) ? 16 : 0);
    }
    return out;
}

std::string Deflate(const std::string& data) {
    z_stream zs{};
    // Negative window bits give a raw deflate stream without zlib header or trailer, the form a
    // ZIP entry stores.
    deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound sizes the buffer for one Z_FINISH call; the unused tail is cut off afterwards.
    std::string out(deflateBound(&zs, data.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(out.size() - zs.avail_out);
    deflateEnd(&zs);
    return out;
}

ArchiveBuilder::ArchiveBuilder(const std::wstring& path) {
    zlib_filefunc64_def io;
    fill_win32_filefunc64W(&io);
    m_zf = zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &io);
    if (!m_zf) throw std::runtime_error("cannot create test archive");
}

ArchiveBuilder::~ArchiveBuilder() { Close(); }

void ArchiveBuilder::Add(const std::string& rawName, const std::string& data, bool utf8, const char* password) {
    zip_fileinfo zi{};
    unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    // The CRC goes in up front because minizip writes it into the encryption header when a
    // password is given. Flag bit 11 marks the name as UTF-8; with utf8 false, the raw name bytes
    // are stored without it.
    zipOpenNewFileInZip4_64(m_zf, rawName.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0, -MAX_WBITS,
                            8, Z_DEFAULT_STRATEGY, password, crc, 0, utf8 ? (1u << 11) : 0, 0);
    zipWriteInFileInZip(m_zf, data.data(), static_cast<unsigned>(data.size()));
    zipCloseFileInZip(m_zf);
}

void ArchiveBuilder::AddRaw(const std::string& rawName, const std::string& deflated, uint64_t size, unsigned long crc) {
    zip_fileinfo zi{};
    // raw = 1 makes minizip write the bytes as given, without compressing them. Zip64 is switched
    // on once the claimed size reaches 0xFFFFFFFF, which a 32-bit size field cannot hold.
    zipOpenNewFileInZip2_64(m_zf, rawName.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 1,
                            size >= 0xFFFFFFFFull ? 1 : 0);
    zipWriteInFileInZip(m_zf, deflated.data(), static_cast<unsigned>(deflated.size()));
    // The claimed size and CRC go into the headers without being checked against the data, so an
    // entry can claim other or more bytes than it holds.
    zipCloseFileInZipRaw64(m_zf, size, crc);
}

void ArchiveBuilder::Close() {
    // Clearing the handle makes a second Close do nothing, so an explicit Close and the
    // destructor's call can both run.
    if (m_zf) zipClose(m_zf, nullptr);
    m_zf = nullptr;
}

}  // namespace ziptest
