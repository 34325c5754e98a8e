#pragma once
// The one way a window runs a job behind it: the backup and verify windows,
// the export and import windows and the web page export window.
//
// How it works:
// - The job runs on a worker thread and reports once, through a relay
//   (C_JobRelay) that is its callback: the relay keeps the result under a
//   lock and posts the window's "ended" message, as long as the window still
//   wants to hear of it (Detach). The window takes the result on its UI
//   thread (TakeResult); nothing in the job ever touches a control.
// - Progress lives in a struct of the job's that locks itself; the window
//   reads it on its timer.
// - A run (C_JobRun) is the relay and the job together; the relay outlives
//   the job, whose destructor waits for its worker. A job is anything with
//   Wait(milliseconds) (true once its worker has ended); C_WorkerJob runs a
//   function on a thread of its own, holding a data-source lease until the
//   function has returned.
// - A run goes only after its worker has ended: JoinRun waits for it (a
//   window whose job uses its opener's engine goes after its job), and
//   ReleaseWhenEnded hands a still-working run to a release thread of its
//   own (a window that goes at once, its job cancelled and detached from it).
//   EarlierReleaseEnded tells, without waiting, whether every run of a kind
//   handed to a release thread has gone; EarlierJobsEnded, whether any job of
//   any kind is still at work (commands that use the copy, and the exit,
//   wait for it).
// Runs are started, released and asked about on the UI thread only.
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "host/DataSource.h"

// What a window says while its job waits for an earlier one to end.
constexpr wchar_t kWaitingForEarlierJobText[] = L"上一个任务仍在结束，结束后将自动继续……";

template <class Callback, class Result>
class C_JobRelay : public Callback {
public:
    C_JobRelay(HWND hWnd, UINT endedMessage) : m_hWnd(hWnd), m_uEnded(endedMessage) {}

    // The window no longer hears of the job (it is going).
    void Detach() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_hWnd = nullptr;
    }
    // The result once the job has reported; false before.
    bool TakeResult(Result& result) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_bEnded) return false;
        result = std::move(m_result);
        return true;
    }
    bool Ended() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_bEnded;
    }

    // Keeps the result (or `fallback()` when it cannot be copied) and tells
    // the window. Only the first report counts.
    void Deliver(const Result& result, Result (*fallback)()) noexcept {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_bEnded) return;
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
    virtual ~C_JobRun() = default;
    Relay relay;  // declared first, so it goes after the job
    std::unique_ptr<Job> job;

    // True while a started job's worker has not ended.
    bool Running() { return job && !job->Wait(0); }
};

// A job that runs one function on a worker thread of its own. The function
// gets everything by value; the lease (the data source the job works on) is
// let go on the worker right after the function has returned, before the
// thread ends. Whatever the function throws ends it quietly.
class C_WorkerJob {
public:
    C_WorkerJob() = default;
    ~C_WorkerJob() {
        (void)Wait(INFINITE);
        if (m_hThread) ::CloseHandle(m_hThread);
    }
    C_WorkerJob(const C_WorkerJob&) = delete;
    C_WorkerJob& operator=(const C_WorkerJob&) = delete;

    // False (nothing runs, the lease goes) when a job was started already or
    // the thread cannot be created.
    [[nodiscard]] bool Start(std::function<void()> body, tovel::DataSourceLease lease = {}) {
        if (m_hThread) return false;
        Work* work = nullptr;
        try {
            work = new Work{std::move(body), std::move(lease)};
        } catch (...) {
            return false;
        }
        m_hThread = ::CreateThread(nullptr, 0, &C_WorkerJob::ThreadProc, work, 0, nullptr);
        if (!m_hThread) {
            delete work;
            return false;
        }
        return true;
    }
    // Waits until the worker has ended. True when none runs (or none started).
    bool Wait(DWORD milliseconds = INFINITE) {
        return !m_hThread || ::WaitForSingleObject(m_hThread, milliseconds) == WAIT_OBJECT_0;
    }

private:
    struct Work {
        std::function<void()> body;
        tovel::DataSourceLease lease;
    };
    static DWORD WINAPI ThreadProc(LPVOID param) {
        Work* work = static_cast<Work*>(param);
        try {
            work->body();
        } catch (...) {}
        work->lease.Release();
        delete work;
        return 0;
    }

    HANDLE m_hThread = nullptr;
};

namespace job_release {

// Runs of every kind handed to a release thread that have not gone yet.
inline std::atomic<int> s_pending{0};

// The release threads of one kind of run still at work.
template <class Run>
std::vector<HANDLE>& Threads() {
    static std::vector<HANDLE> threads;
    return threads;
}

template <class Run>
DWORD WINAPI DeleteRun(LPVOID param) {
    delete static_cast<Run*>(param);
    --s_pending;
    return 0;
}

}  // namespace job_release

// True when every run of this kind handed to a release thread has gone.
// Never waits.
template <class Run>
bool EarlierReleaseEnded() {
    std::vector<HANDLE>& threads = job_release::Threads<Run>();
    for (auto it = threads.begin(); it != threads.end();) {
        if (::WaitForSingleObject(*it, 0) == WAIT_OBJECT_0) {
            ::CloseHandle(*it);
            it = threads.erase(it);
        } else {
            ++it;
        }
    }
    return threads.empty();
}

// True when no job of any window is still at work: every run handed to a
// release thread has gone (a cancelled backup, retry or verify that is still
// ending, with or without a data-source lease) and nobody holds the data
// source. Never waits.
inline bool EarlierJobsEnded() { return job_release::s_pending.load() == 0 && tovel::DataSourceHolderCount() == 0; }

// Lets a run go without waiting for it: the window hears nothing more of it,
// an ended one goes at once, one whose worker still works goes on a release
// thread once the worker has ended.
template <class Run>
void ReleaseWhenEnded(std::unique_ptr<Run> run) {
    if (!run) return;
    run->relay.Detach();
    if (!run->Running()) return;
    (void)EarlierReleaseEnded<Run>();  // closes the handles of the ended ones
    Run* raw = run.release();
    ++job_release::s_pending;
    HANDLE thread = ::CreateThread(nullptr, 0, job_release::DeleteRun<Run>, raw, 0, nullptr);
    if (!thread) {
        delete raw;  // waits here for the worker's current step
        --job_release::s_pending;
        return;
    }
    try {
        job_release::Threads<Run>().push_back(thread);
    } catch (...) {
        ::WaitForSingleObject(thread, INFINITE);
        ::CloseHandle(thread);
    }
}

// Lets a run go after its worker has ended, waiting for it here: the job
// never outlives the caller.
template <class Run>
void JoinRun(std::unique_ptr<Run> run) {
    if (!run) return;
    run->relay.Detach();
    run.reset();  // the job's destructor waits for its worker
}
