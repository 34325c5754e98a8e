#include "exchange/ExchangeWnd.h"

#include "host/DataSource.h"
#include "host/HostCalls.h"
#include "base/Log.h"

namespace {

// Message of a job that has reported.
constexpr UINT WM_EXCHANGE_JOB_DONE = WM_APP + 0x361;

}  // namespace

C_ExchangeWnd::~C_ExchangeWnd() { JoinRun(std::move(m_pRun)); }

BOOL C_ExchangeWnd::Receive(UiLib::SkinChangedParam param) {
    if (param.language.empty()) return FALSE;
    UiLib::CPaintManagerUI::SetCurStyles(param.language.c_str(), true);
    LoadTexts();
    UiLib::CPaintManagerUI::SetTitle(m_PaintManager.GetStyleAttribute(L"app_msgbox_title", L"text").c_str());
    return TRUE;
}

// Before any language is selected the styles hold the skin's default-language
// texts, so the window never shows an empty prompt when the host names no
// language.
void C_ExchangeWnd::LoadLanguage() {
    UiLib::CPaintManagerUI::GetSkinChangedObserver().AddReceiver(this);
    LoadTexts();
    const wchar_t* language = YvoHostGetLanguage(0);
    Receive(UiLib::SkinChangedParam{language ? language : L""});
    UiLib::CPaintManagerUI::SetTitle(L"");
}

bool C_ExchangeWnd::StartJob(std::function<void(I_ExchangeJobCallback*)> job, const char* label,
                             ExchangeOutcome refused) {
    if (m_pRun) return false;
    m_pRun = std::make_unique<C_ExchangeRun>(m_hWnd, WM_EXCHANGE_JOB_DONE);
    C_ExchangeRelay* relay = &m_pRun->relay;
    tovel::DataSourceLease lease = tovel::AcquireDataSource(tovel::SelectedDataSet(), L"export or import job");
    if (!lease) {
        relay->OnJobFinished(refused, 0);
        return false;
    }
    try {
        m_pRun->job = std::make_unique<C_WorkerJob>();
        // The lease travels with the job and goes when the job has returned.
        if (m_pRun->job->Start(
                [job = std::move(job), relay] {
                    try {
                        job(relay);
                    } catch (...) {}
                    // A job that ended without reporting (it swallowed an
                    // error) still ends the window's wait.
                    relay->OnJobFinished(ExchangeOutcome::Nothing, 0);
                },
                std::move(lease))) {
            m_bJobRunning = true;
            return true;
        }
    } catch (...) {}
    YVO_LOG_AT(label, L"Can not start the job");
    relay->OnJobFinished(refused, 0);
    return false;
}

LRESULT C_ExchangeWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    if (uMsg == WM_CLOSE && m_bJobRunning) {
        // The window goes when the job has ended, never before.
        bHandled = TRUE;
        if (!m_bCloseWhenDone) {
            m_bCloseWhenDone = true;
            m_uCloseCode = lParam == UiLib::kToolkitCloseMark ? static_cast<UINT>(wParam) : 8;
            ShowEnding();
        }
        return 0;
    }
    if (uMsg != WM_EXCHANGE_JOB_DONE) return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
    bHandled = TRUE;
    ExchangeReport report;
    if (!m_pRun || !m_pRun->relay.TakeResult(report)) return 0;
    m_bJobRunning = false;
    if (m_pRun->job) (void)m_pRun->job->Wait(INFINITE);  // it has reported: only the lease's release is left
    ShowOutcome(report.outcome, report.count);
    if (m_bCloseWhenDone) Close(m_uCloseCode);
    return 0;
}

void C_ExchangeWnd::OnFinalMessage(HWND hWnd) {
    JoinRun(std::move(m_pRun));  // a window destroyed from outside still waits for its job
    UiLib::CPaintManagerUI::GetSkinChangedObserver().RemoveReceiver(this);
    WindowImplBase::OnFinalMessage(hWnd);
    delete this;
}
