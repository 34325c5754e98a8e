// Packs one folder with YvoZip.dll the way the backup does and prints the
// seconds the Zip call took and the processor seconds the process used
// (all threads): zipbench.exe <archive> <folder>
// With -x first it unpacks the archive into the folder instead.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "base/ServiceUse.h"

int wmain(int argc, wchar_t** argv) {
    const bool extract = argc == 4 && wcscmp(argv[1], L"-x") == 0;
    if (extract) ++argv, --argc;
    if (argc != 3) {
        fwprintf(stderr, L"usage: zipbench [-x] <archive> <folder>\n");
        return 2;
    }
    tovel::ComPtr<I_YVOZip> zip = tovel::LoadService<I_YVOZip>(tovel::kZipLibrary, YVO_IID_ZIP);
    if (!zip) {
        fwprintf(stderr, L"YvoZip.dll not available\n");
        return 1;
    }
    LARGE_INTEGER freq, t0, t1;
    ::QueryPerformanceFrequency(&freq);
    ::QueryPerformanceCounter(&t0);
    int rc = extract ? zip->Unzip(argv[1], argv[2], 0, nullptr, 0)
                     : zip->Zip(argv[1], kZipSourceFolder, argv[2], kZipModeNew, nullptr, nullptr);
    ::QueryPerformanceCounter(&t1);
    if (rc != 0) {
        fwprintf(stderr, L"%s failed: %d\n", extract ? L"Unzip" : L"Zip", rc);
        return 1;
    }
    FILETIME created, exited, kernel, user;
    double cpu = 0;
    if (::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        auto secs = [](const FILETIME& ft) {
            return static_cast<double>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) / 1e7;
        };
        cpu = secs(kernel) + secs(user);
    }
    printf("%.3f %.3f\n", static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(freq.QuadPart), cpu);
    return 0;
}
