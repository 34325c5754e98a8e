#pragma once
// What the export, import and web page export windows share: the skin's
// texts for the current language, the job run behind the window
// (host/WindowJob.h), and the end of the window's life.
//
// The job never outlives its window: it holds the data source the viewer
// browses (a lease of its own, so the selection cannot change under it) and
// whatever else it needs by value, and a close asked for while it runs only
// shows that the window is ending; the window closes once the job has
// reported, and its final message waits for the worker.
#include <functional>
#include <memory>

#include "base/Handles.h"
#include "exchange/ExchangeJobs.h"
#include "host/WindowJob.h"
#include "platform/ui/UiLib.h"
#include "platform/ui/WindowImplBase.h"

// What an export or import job reported.
struct ExchangeReport {
    ExchangeOutcome outcome = ExchangeOutcome::Nothing;
    int count = 0;
};

// The job's callback: keeps the first report and tells the window.
class C_ExchangeRelay final : public C_JobRelay<I_ExchangeJobCallback, ExchangeReport> {
public:
    using C_JobRelay::C_JobRelay;
    void OnJobFinished(ExchangeOutcome outcome, int count) noexcept override {
        Deliver(ExchangeReport{outcome, count}, [] { return ExchangeReport{}; });
    }
};

using C_ExchangeRun = C_JobRun<C_ExchangeRelay, C_WorkerJob>;

class C_ExchangeWnd : public UiLib::WindowImplBase, public UiLib::SkinChangedReceiver {
public:
    ~C_ExchangeWnd() override;

    // A language named: selects its style set, reloads the texts and the title.
    BOOL Receive(UiLib::SkinChangedParam param) override;

protected:
    UiLib::CDuiString GetSkinFolder() override { return L"Skin\\"; }
    // Unregisters from skin changes, then deletes the window object.
    void OnFinalMessage(HWND hWnd) override;
    // A finished job's report goes to ShowOutcome.
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

    // Registers for skin changes and loads the texts: the skin's
    // default-language texts, then those of the host's language if it names one.
    void LoadLanguage();
    // Runs `job` on the window's worker thread, holding the data source that
    // is selected now (the viewer's) until it ends. The job reports through
    // the callback it is given (a job that reports nothing reports Nothing);
    // whatever it needs must be captured by value (services as Hold
    // references). When the data source cannot be held, or the thread cannot
    // start, the job does not run, `refused` is shown, and false is returned.
    bool StartJob(std::function<void(I_ExchangeJobCallback*)> job, const char* label, ExchangeOutcome refused);
    bool JobRunning() const { return m_bJobRunning; }

    virtual void LoadTexts() = 0;
    virtual void ShowOutcome(ExchangeOutcome outcome, int count) = 0;
    // A close was asked for while the job runs: show that the window ends
    // with it (and ask a job that can stop to stop).
    virtual void ShowEnding() = 0;

private:
    std::unique_ptr<C_ExchangeRun> m_pRun;  // the job and its relay, from StartJob on
    bool m_bJobRunning = false;
    bool m_bCloseWhenDone = false;
    UINT m_uCloseCode = 8;
};

// The prompt while a window waits for its job before it closes.
constexpr wchar_t kExchangeEndingText[] = L"正在完成当前操作，完成后窗口将自动关闭……";

// A reference of its own on a service for a job: AddRef now, Release when the
// last copy goes (null stays null).
template <class I>
tovel::ComPtr<I> Hold(I* p) {
    return tovel::ComPtr<I>::Share(p);
}
