#pragma once
// Timing and memory helpers shared by the benchmark programs.
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/EngineInterfaces.h"

namespace bench {

// Milliseconds from the performance counter.
inline double NowMs() {
    static const LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart * 1000.0 / frequency.QuadPart;
}

// Seconds from the performance counter.
inline double NowSeconds() { return NowMs() / 1000.0; }

// `path` ending with "\".
inline std::wstring WithSlash(std::wstring path) {
    if (!path.empty() && path.back() != L'\\') path += L'\\';
    return path;
}

// Median time of `rounds` runs of work, after one untimed run that opens the
// databases and fills the caches.
inline double Median(int rounds, const std::function<void()>& work) {
    work();
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        double start = NowMs();
        work();
        times.push_back(NowMs() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The process's peak working set in MB.
inline double PeakWorkingSetMb() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters.PeakWorkingSetSize / 1048576.0;
}

// The engine root of YvoEngine.dll beside this program, for the user whose
// databases lie below dataRoot (set as "Yvo_Data"); null when unusable. The
// library stays loaded for the life of the process.
inline I_YVOEngine* OpenEngine(const std::wstring& dataRoot, uint32_t userId) {
    SetEnvironmentVariableW(L"Yvo_Data", dataRoot.c_str());
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring folder(exe);
    folder = folder.substr(0, folder.find_last_of(L'\\') + 1);
    HMODULE module = LoadLibraryW((folder + L"YvoEngine.dll").c_str());
    auto pfnCreate = module ? reinterpret_cast<PFN_YvoCreateInterface>(
                                  reinterpret_cast<void*>(GetProcAddress(module, "YvoCreateInterface")))
                            : nullptr;
    I_YVOEngine* root = nullptr;
    if (!pfnCreate || pfnCreate(YVO_IID_ENGINE, reinterpret_cast<void**>(&root)) != YVO_OK) return nullptr;
    root->SetAttributeInt(L"$(LoginId)", static_cast<int>(userId));
    return root;
}

}  // namespace bench
