// Reference of the backup benches: copies every file below <from> into the
// same place below <to> with plain CopyFileW, creating the folders, and
// prints "<seconds> <peak working set MB> files=<n> bytes=<n>". Given the
// folder a backup wrote, it writes the same files (same sizes, same folders)
// the way the simplest program would.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>

namespace {

unsigned long long s_files = 0, s_bytes = 0, s_failed = 0;

void CopyTree(const std::wstring& from, const std::wstring& to) {
    CreateDirectoryW(to.c_str(), nullptr);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((from + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            CopyTree(from + name + L"\\", to + name + L"\\");
        } else if (CopyFileW((from + name).c_str(), (to + name).c_str(), FALSE)) {
            ++s_files;
            s_bytes += (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        } else {
            ++s_failed;
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        fwprintf(stderr, L"usage: copy_reference <from> <to>\n");
        return 2;
    }
    std::wstring from = argv[1], to = argv[2];
    if (from.back() != L'\\') from += L'\\';
    if (to.back() != L'\\') to += L'\\';
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t0);
    CopyTree(from, to);
    QueryPerformanceCounter(&t1);
    PROCESS_MEMORY_COUNTERS counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    printf("%.3f %.1f files=%llu bytes=%llu failed=%llu\n", static_cast<double>(t1.QuadPart - t0.QuadPart) / f.QuadPart,
           counters.PeakWorkingSetSize / 1048576.0, s_files, s_bytes, s_failed);
    return s_failed ? 1 : 0;
}
