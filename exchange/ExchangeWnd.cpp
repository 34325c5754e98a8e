#include "exchange/ExchangeWnd.h"

#include <thread>

#include "host/DataSource.h"
#include "host/HostCalls.h"
#include "base/Log.h"

C_ExchangeWnd::~C_ExchangeWnd() {
    if (m_link)
        m_link->Detach();
    if (m_worker.joinable())
        m_worker.join();
}

BOOL C_ExchangeWnd::Receive(UiLib::SkinChangedParam param) {
    if (param.language.empty())
        return FALSE;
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

void C_ExchangeWnd::StartJob(std::function<void(I_ExchangeJobCallback*)> job, const char* label,
                             ExchangeOutcome refused) {
    m_link = std::make_shared<C_JobLink>(m_hWnd, WM_EXCHANGE_JOB_DONE);
    tovel::DataSourceLease lease = tovel::AcquireDataSource(tovel::SelectedDataSet(), L"export or import job");
    if (!lease) {
        m_link->OnJobFinished(refused, 0);
        return;
    }
    try {
        // The lease travels with the job and goes when the job has reported.
        auto held = std::make_shared<tovel::DataSourceLease>(std::move(lease));
        m_worker = std::thread([job, held, link = m_link]() {
            // A job that ends without reporting (it swallowed an error) still
            // ends the window's wait.
            struct Once final : I_ExchangeJobCallback {
                explicit Once(C_JobLink* p) : link(p) {}
                void OnJobFinished(ExchangeOutcome outcome, int count) noexcept override {
                    reported = true;
                    link->OnJobFinished(outcome, count);
                }
                C_JobLink* link;
                bool reported = false;
            } once(link.get());
            try {
                job(&once);
            } catch (...) {
            }
            held->Release();
            if (!once.reported)
                link->OnJobFinished(ExchangeOutcome::Nothing, 0);
        });
        m_bJobRunning = true;
    } catch (...) {
        YVO_LOG_AT(label, L"Can not start the job");
        m_link->OnJobFinished(refused, 0);
    }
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
    if (uMsg != WM_EXCHANGE_JOB_DONE)
        return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
    bHandled = TRUE;
    m_bJobRunning = false;
    if (m_worker.joinable())
        m_worker.join();  // it has reported: only the lease's release is left
    ShowOutcome(static_cast<ExchangeOutcome>(wParam), static_cast<int>(lParam));
    if (m_bCloseWhenDone)
        Close(m_uCloseCode);
    return 0;
}

void C_ExchangeWnd::OnFinalMessage(HWND hWnd) {
    if (m_worker.joinable())
        m_worker.join();  // a window destroyed from outside still waits for its job
    if (m_link)
        m_link->Detach();
    UiLib::CPaintManagerUI::GetSkinChangedObserver().RemoveReceiver(this);
    WindowImplBase::OnFinalMessage(hWnd);
    delete this;
}
