#pragma once
// Timing and memory helpers shared by the benchmark programs.
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <functional>
#include <vector>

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

}  // namespace bench
