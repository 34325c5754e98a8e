#pragma once
// How a window hears of its background job's end, and how a job still running
// when its window goes is let go without holding the window up.
//
// How it works: the job reports once, on its worker thread, through a relay
// that keeps the result under a lock and posts the window's "ended" message,
// as long as the window still wants to hear of it (Detach). The window takes
// the result on the UI thread. A run is the relay and the job together; the
// relay outlives the job, whose destructor waits for its worker. A run whose
// job still works when its window lets go is deleted on a release thread of
// its own (one at a time for each kind of run).
#include <windows.h>

#include <memory>
#include <mutex>

template <class Callback, class Result>
class C_JobRelay : public Callback {
public:
    C_JobRelay(HWND hWnd, UINT endedMessage) : m_hWnd(hWnd), m_uEnded(endedMessage) {}

    void Detach() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_hWnd = nullptr;
    }
    bool TakeResult(Result& result) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_bEnded) return false;
        result = std::move(m_result);
        return true;
    }

protected:
    // Keeps the result (or `fallback()` when it cannot be copied) and tells the window.
    void Deliver(const Result& result, Result (*fallback)()) noexcept {
        std::lock_guard<std::mutex> lock(m_lock);
        try {
            m_result = result;
        } catch (...) {
            m_result = fallback();
        }
        m_bEnded = true;
        if (m_hWnd) ::PostMessageW(m_hWnd, m_uEnded, 0, 0);
    }

private:
    std::mutex m_lock;
    HWND m_hWnd;
    const UINT m_uEnded;
    bool m_bEnded = false;
    Result m_result;
};

template <class Relay, class Job>
struct C_JobRun {
    C_JobRun(HWND hWnd, UINT endedMessage) : relay(hWnd, endedMessage) {}
    Relay relay;  // declared first, so it goes after the job
    std::unique_ptr<Job> job;
};

namespace job_release {

template <class Run>
struct Slot {
    static inline HANDLE thread = nullptr;
};

template <class Run>
DWORD WINAPI DeleteRun(LPVOID param) {
    delete static_cast<Run*>(param);
    return 0;
}

}  // namespace job_release

// Waits until an earlier run of this kind handed to the release thread has gone.
template <class Run>
void WaitForEarlierRelease() {
    HANDLE& thread = job_release::Slot<Run>::thread;
    if (!thread) return;
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    thread = nullptr;
}

// Lets a run whose job still works end in the background; an ended one goes at once.
template <class Run>
void ReleaseWhenEnded(std::unique_ptr<Run> run) {
    if (!run) return;
    run->relay.Detach();
    if (!run->job || run->job->Wait(0)) return;
    WaitForEarlierRelease<Run>();
    Run* raw = run.release();
    job_release::Slot<Run>::thread = ::CreateThread(nullptr, 0, job_release::DeleteRun<Run>, raw, 0, nullptr);
    if (!job_release::Slot<Run>::thread) delete raw;  // waits here for the worker's current step
}
