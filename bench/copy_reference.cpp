// Reference of the backup benches: copies every file below <from> into the
// same place below <to>, creating the folders, and hashes every byte it
// copies with SHA-256 through the same CNG calls the backup makes
// (BCryptOpenAlgorithmProvider once, then BCryptCreateHash, BCryptHashData per
// 1 MB read, BCryptFinishHash per file). Prints "<seconds> <peak working set
// MB> files=<n> bytes=<n> failed=<n>". Given the folder a backup wrote, it
// writes and hashes the same files (same sizes, same folders) the way the
// simplest program would: read a chunk, hash it, write it. With a third
// argument "flush" each copy is also flushed to disk (FlushFileBuffers) before
// it is closed, as a backup must before its checksum list vouches for it.
#include <windows.h>
#include <bcrypt.h>
#include <psapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

unsigned long long s_files = 0, s_bytes = 0, s_failed = 0;
BCRYPT_ALG_HANDLE s_sha256 = nullptr;
bool s_flush = false;
std::vector<char> s_buffer(1 << 20);

bool CopyAndHash(const std::wstring& from, const std::wstring& to) {
    HANDLE in = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in == INVALID_HANDLE_VALUE) return false;
    HANDLE out = CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        CloseHandle(in);
        return false;
    }
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = BCryptCreateHash(s_sha256, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
    for (;;) {
        DWORD got = 0, put = 0;
        if (!ok || !ReadFile(in, s_buffer.data(), static_cast<DWORD>(s_buffer.size()), &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        ok = BCryptHashData(hash, reinterpret_cast<PUCHAR>(s_buffer.data()), got, 0) >= 0 &&
             WriteFile(out, s_buffer.data(), got, &put, nullptr) && put == got;
        s_bytes += got;
    }
    unsigned char digest[32];
    ok = ok && BCryptFinishHash(hash, digest, sizeof digest, 0) >= 0;
    if (hash) BCryptDestroyHash(hash);
    ok = ok && (!s_flush || FlushFileBuffers(out));
    CloseHandle(out);
    CloseHandle(in);
    return ok;
}

void CopyTree(const std::wstring& from, const std::wstring& to) {
    CreateDirectoryW(to.c_str(), nullptr);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((from + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            CopyTree(from + name + L"\\", to + name + L"\\");
        else if (CopyAndHash(from + name, to + name))
            ++s_files;
        else
            ++s_failed;
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        fwprintf(stderr, L"usage: copy_reference <from> <to> [flush]\n");
        return 2;
    }
    std::wstring from = argv[1], to = argv[2];
    s_flush = argc > 3 && wcscmp(argv[3], L"flush") == 0;
    if (from.back() != L'\\') from += L'\\';
    if (to.back() != L'\\') to += L'\\';
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t0);
    if (BCryptOpenAlgorithmProvider(&s_sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) {
        fwprintf(stderr, L"copy_reference: no SHA-256 provider\n");
        return 3;
    }
    CopyTree(from, to);
    BCryptCloseAlgorithmProvider(s_sha256, 0);
    QueryPerformanceCounter(&t1);
    PROCESS_MEMORY_COUNTERS counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    printf("%.3f %.1f files=%llu bytes=%llu failed=%llu\n", static_cast<double>(t1.QuadPart - t0.QuadPart) / f.QuadPart,
           counters.PeakWorkingSetSize / 1048576.0, s_files, s_bytes, s_failed);
    return s_failed ? 1 : 0;
}
