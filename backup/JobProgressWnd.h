#pragma once
// What the backup and verify windows share: one job shown with a progress
// bar and a one-line label, "btn_ok" enabled at its end, "btn_cancel".
//
// How it works: the run (host/WindowJob.h) is the job and its relay; the
// window's 200 ms timer reads the job's progress under its lock. When the
// worker ends, the relay posts the window's "ended" message and OnJobEnded
// runs on the UI thread. Cancel (and any close while the job runs) sets the
// job's stop flag and releases the run once its worker has ended, on a thread
// of its own, so the window goes at once and the worker never touches it.
// The window object is deleted by the derived window's final message.
#include <memory>

#include "host/WindowJob.h"
#include "platform/ui/UiLib.h"

template <class Run>
class C_JobProgressWnd : public UiLib::WindowImplBase {
protected:
    C_JobProgressWnd(UINT timerId, UINT endedMessage) : m_uTimer(timerId), m_uEnded(endedMessage) {
        AddNotify(L"timer", L"", &C_JobProgressWnd::OnTimer);
        AddNotify(L"click", L"btn_ok", &C_JobProgressWnd::OnOk);
        AddNotify(L"click", L"btn_cancel", &C_JobProgressWnd::OnCancel);
    }
    ~C_JobProgressWnd() override { ReleaseWhenEnded(std::move(m_pRun)); }

    // Scales the fonts, finds "progress", "lbl_info" and "btn_ok" (long
    // paths shortened in the middle; OK disabled), clears the title and
    // starts the progress timer.
    void InitWindow() override {
        ScaleFontsToScreen();
        m_pProgress = static_cast<UiLib::CProgressUI*>(m_PaintManager.FindControl(L"progress"));
        if (m_pProgress && !m_pProgress->GetInterface(L"Progress")) m_pProgress = nullptr;
        m_pInfo = m_PaintManager.FindControl(L"lbl_info");
        m_pOk = m_PaintManager.FindControl(L"btn_ok");
        if (m_pInfo) m_pInfo->SetAttribute(L"pathellipsis", L"true");
        if (m_pOk) m_pOk->SetEnabled(false);
        m_PaintManager.SetTitle(L"");
        if (m_pProgress) m_PaintManager.SetTimer(m_pProgress, m_uTimer, kProgressPeriodMs);
    }

    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override {
        if (uMsg == m_uEnded) {
            if (m_pRun) OnJobEnded();
            bHandled = TRUE;
            return 0;
        }
        // Any close while the job runs is a cancel.
        if (uMsg == WM_CLOSE) CancelJob();
        return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
    }

    // Stops the timer and lets a running job go; the derived window then
    // deletes itself.
    void OnFinalMessage(HWND hWnd) override {
        if (m_pProgress) m_PaintManager.KillTimer(m_pProgress, m_uTimer);
        CancelJob();
        WindowImplBase::OnFinalMessage(hWnd);
    }

    // The job's end, on the UI thread after the worker's last action.
    virtual void OnJobEnded() = 0;
    // Each tick of the progress timer, before the progress is shown.
    virtual void OnProgressTick() {}

    bool JobRunning() const { return m_pRun && m_pRun->Running(); }

    // Sets the stop flag of a running job and lets it end without the window.
    void CancelJob() {
        if (!JobRunning()) return;
        m_pRun->job->Cancel();
        ReleaseWhenEnded(std::move(m_pRun));
    }

    void RefreshProgress() {
        if (!m_pRun || !m_pRun->job) return;
        const auto values = m_pRun->job->Progress().Snapshot();
        if (m_pProgress) m_pProgress->SetValue(values.percent);
        if (m_pInfo) m_pInfo->SetText((values.stageLabel + values.statusText).c_str());
    }

    std::unique_ptr<Run> m_pRun;  // the job and its relay; null while none runs
    UiLib::CProgressUI* m_pProgress = nullptr;
    UiLib::CControlUI* m_pInfo = nullptr;
    UiLib::CControlUI* m_pOk = nullptr;

private:
    static constexpr UINT kProgressPeriodMs = 200;

    void OnTimer(UiLib::TNotifyUI& msg) {
        if (msg.pSender != m_pProgress || msg.wParam != m_uTimer) return;
        OnProgressTick();
        RefreshProgress();
    }
    void OnOk(UiLib::TNotifyUI&) { Close(1); }
    void OnCancel(UiLib::TNotifyUI&) {
        CancelJob();
        Close(2);
    }

    const UINT m_uTimer;
    const UINT m_uEnded;
};
