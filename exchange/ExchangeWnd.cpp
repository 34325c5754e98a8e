#include "exchange/ExchangeWnd.h"

#include <thread>

#include "host/HostCalls.h"
#include "host/Log.h"

C_ExchangeWnd::~C_ExchangeWnd() {
    if (m_link)
        m_link->Detach();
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

void C_ExchangeWnd::StartJob(std::function<void(I_ExchangeJobCallback*)> job, const char* label) {
    m_link = std::make_shared<C_JobLink>(m_hWnd, WM_EXCHANGE_JOB_DONE);
    try {
        std::thread([job, link = m_link]() { job(link.get()); }).detach();
    } catch (...) {
        YVO_LOG_AT(label, L"Can not start the job");
    }
}

LRESULT C_ExchangeWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    if (uMsg != WM_EXCHANGE_JOB_DONE)
        return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
    bHandled = TRUE;
    ShowOutcome(static_cast<ExchangeOutcome>(wParam), static_cast<int>(lParam));
    return 0;
}

void C_ExchangeWnd::OnFinalMessage(HWND hWnd) {
    if (m_link)
        m_link->Detach();
    UiLib::CPaintManagerUI::GetSkinChangedObserver().RemoveReceiver(this);
    WindowImplBase::OnFinalMessage(hWnd);
    delete this;
}
