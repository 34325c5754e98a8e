#pragma once
// The one way from an export or import job back to its window.
//
// How it works: the window makes a link holding its HWND and gives the worker
// thread a shared reference. When the job ends it calls OnJobFinished, which
// posts one message to the window under the link's lock. The window's final
// message detaches the link under the same lock, so a job that outlives its
// window posts nothing, and nothing in the job ever touches a control.
#include <windows.h>

#include <mutex>

#include "exchange/ExchangeJobs.h"

class C_JobLink final : public I_ExchangeJobCallback {
public:
    C_JobLink(HWND hWnd, UINT uMsg) : m_hWnd(hWnd), m_uMsg(uMsg) {}

    // wParam = ExchangeOutcome, lParam = count.
    void OnJobFinished(ExchangeOutcome outcome, int count) noexcept override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_hWnd)
            PostMessageW(m_hWnd, m_uMsg, static_cast<WPARAM>(outcome), static_cast<LPARAM>(count));
    }
    void Detach() noexcept {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hWnd = nullptr;
    }

private:
    std::mutex m_mutex;
    HWND m_hWnd;
    UINT m_uMsg;
};

// Message of a finished job.
constexpr UINT WM_EXCHANGE_JOB_DONE = WM_APP + 0x361;
