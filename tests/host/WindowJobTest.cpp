// A job run behind a window: one report and one message, the lease held
// while the job works, and a run let go only after its worker has ended,
// either waiting for it or on a release thread without waiting.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "host/DataSource.h"
#include "host/WindowJob.h"

namespace {

constexpr UINT kEnded = WM_APP + 7;

class I_NumberCallback {
public:
    virtual void OnNumber(int n) noexcept = 0;

protected:
    ~I_NumberCallback() = default;
};

int NoNumber() { return -1; }

class C_NumberRelay final : public C_JobRelay<I_NumberCallback, int> {
public:
    using C_JobRelay::C_JobRelay;
    void OnNumber(int n) noexcept override { Deliver(n, NoNumber); }
};

// Notes when a run has gone. Its body runs before the base lets the job go
// (which waits for the worker), so it waits first: counted, a run's worker
// has ended. A release thread may be deleting the run while its worker
// still works; only the count must wait for the worker.
std::atomic<int> s_runsGone{0};
struct C_NumberRun : C_JobRun<C_NumberRelay, C_WorkerJob> {
    using C_JobRun::C_JobRun;
    ~C_NumberRun() override {
        if (job) (void)job->Wait(INFINITE);
        ++s_runsGone;
    }
};

// The "ended" messages waiting for `hWnd`.
int EndedMessages(HWND hWnd) {
    int n = 0;
    MSG msg;
    while (PeekMessageW(&msg, hWnd, kEnded, kEnded, PM_REMOVE)) ++n;
    return n;
}

class WindowJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        tovel::SetDataSetSelector([](tovel::DataSet) {});  // the variables stay as they are
        m_hWnd = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, m_hWnd);
        m_gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        s_runsGone = 0;
    }
    void TearDown() override {
        SetEvent(m_gate);
        CloseHandle(m_gate);
        DestroyWindow(m_hWnd);
        EXPECT_EQ(0u, tovel::DataSourceHolderCount()) << "a lease left over";
        tovel::SetDataSetSelector(nullptr);
    }

    // A run whose job waits for the gate, then reports `n` (twice).
    std::unique_ptr<C_NumberRun> StartGated(int n) {
        auto run = std::make_unique<C_NumberRun>(m_hWnd, kEnded);
        run->job = std::make_unique<C_WorkerJob>();
        C_NumberRelay* relay = &run->relay;
        HANDLE gate = m_gate;
        const bool started = run->job->Start(
            [relay, gate, n] {
                WaitForSingleObject(gate, 60000);
                relay->OnNumber(n);
                relay->OnNumber(n + 1);  // only the first report counts
            },
            tovel::AcquireDataSource(tovel::DataSet::Copy, L"test job"));
        EXPECT_TRUE(started);
        return run;
    }

    HWND m_hWnd = nullptr;
    HANDLE m_gate = nullptr;
};

TEST_F(WindowJobTest, TheJobHoldsItsLeaseWhileItWorksAndReportsOnceWithOneMessage) {
    auto run = StartGated(42);
    EXPECT_TRUE(run->Running());
    EXPECT_EQ(1u, tovel::DataSourceHolderCount()) << "the job works without its lease";
    int result = 0;
    EXPECT_FALSE(run->relay.TakeResult(result));

    SetEvent(m_gate);
    ASSERT_TRUE(run->job->Wait(60000));
    EXPECT_FALSE(run->Running());
    EXPECT_EQ(0u, tovel::DataSourceHolderCount()) << "the ended job kept its lease";
    ASSERT_TRUE(run->relay.TakeResult(result));
    EXPECT_EQ(42, result);
    EXPECT_EQ(1, EndedMessages(m_hWnd));
}

TEST_F(WindowJobTest, AJobThatThrowsStillEndsAndLetsItsLeaseGo) {
    C_WorkerJob job;
    ASSERT_TRUE(job.Start([] { throw std::runtime_error("bad input"); },
                          tovel::AcquireDataSource(tovel::DataSet::Copy, L"test job")));
    EXPECT_FALSE(job.Start([] {})) << "a second start on a started job";
    ASSERT_TRUE(job.Wait(60000));
    EXPECT_EQ(0u, tovel::DataSourceHolderCount());
}

TEST_F(WindowJobTest, ReleaseWhenEndedGoesWithoutWaitingAndTheDetachedWindowHearsNothing) {
    auto run = StartGated(1);
    ReleaseWhenEnded(std::move(run));  // returns while the job still waits at the gate
    EXPECT_FALSE(EarlierReleaseEnded<C_NumberRun>());
    EXPECT_EQ(0, s_runsGone.load()) << "the run went before its worker ended";

    SetEvent(m_gate);
    const DWORD start = GetTickCount();
    while (!EarlierReleaseEnded<C_NumberRun>() && GetTickCount() - start < 60000) Sleep(10);
    ASSERT_TRUE(EarlierReleaseEnded<C_NumberRun>());
    EXPECT_EQ(1, s_runsGone.load());
    EXPECT_EQ(0u, tovel::DataSourceHolderCount());
    EXPECT_EQ(0, EndedMessages(m_hWnd)) << "a detached window still heard of its job";

    // An ended run goes at once, without a release thread.
    run = StartGated(2);
    ASSERT_TRUE(run->job->Wait(60000));
    ReleaseWhenEnded(std::move(run));
    EXPECT_EQ(2, s_runsGone.load());
    EXPECT_TRUE(EarlierReleaseEnded<C_NumberRun>());
}

// A check of the copy holds no lease, yet a backup must not start, nor the
// tool end, while one that was cancelled is still ending.
TEST_F(WindowJobTest, EarlierJobsEndedOnlyOnceEveryReleasedRunHasGone) {
    EXPECT_TRUE(EarlierJobsEnded());
    auto run = std::make_unique<C_NumberRun>(m_hWnd, kEnded);
    run->job = std::make_unique<C_WorkerJob>();
    HANDLE gate = m_gate;
    ASSERT_TRUE(run->job->Start([gate] { WaitForSingleObject(gate, 60000); }));  // no lease
    EXPECT_EQ(0u, tovel::DataSourceHolderCount());
    ReleaseWhenEnded(std::move(run));
    EXPECT_FALSE(EarlierJobsEnded()) << "a released job that still works was taken for ended";

    SetEvent(m_gate);
    const DWORD start = GetTickCount();
    while (!EarlierJobsEnded() && GetTickCount() - start < 60000) Sleep(10);
    EXPECT_TRUE(EarlierJobsEnded());
    EXPECT_EQ(1, s_runsGone.load()) << "counted as ended before the run went";

    // A job that holds the data source counts while it runs.
    ResetEvent(m_gate);
    auto held = StartGated(3);
    EXPECT_FALSE(EarlierJobsEnded());
    SetEvent(m_gate);
    ASSERT_TRUE(held->job->Wait(60000));
    EXPECT_TRUE(EarlierJobsEnded());
}

TEST_F(WindowJobTest, JoinRunWaitsForTheWorker) {
    std::atomic<bool> returned{false};
    auto run = std::make_unique<C_NumberRun>(m_hWnd, kEnded);
    run->job = std::make_unique<C_WorkerJob>();
    HANDLE gate = m_gate;
    ASSERT_TRUE(run->job->Start([gate, &returned] {
        WaitForSingleObject(gate, 60000);
        returned = true;
    }));
    std::thread opener([gate] {
        Sleep(50);  // the opener is already waiting when the job may return
        SetEvent(gate);
    });
    JoinRun(std::move(run));
    EXPECT_TRUE(returned) << "the run went before its job returned";
    EXPECT_EQ(1, s_runsGone.load());
    opener.join();
}

}  // namespace
