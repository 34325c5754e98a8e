#include "exchange/ExportMsgWnd.h"

#include <thread>

#include "host/HostCalls.h"
#include "host/Log.h"

C_ExportMsg::C_ExportMsg() {
    AddNotify(L"click", L"btn_close", &C_ExportMsg::OnClose);
    AddNotify(L"click", L"btn_cancel", &C_ExportMsg::OnClose);
}

C_ExportMsg::~C_ExportMsg() {
    if (m_link)
        m_link->Detach();
}

int C_ExportMsg::SetExportData(const std::wstring& path, I_YVOMsgMgr* msgMgr, uint64_t sessionId,
                               I_YVOSessionMgr* sessionMgr) {
    if (!msgMgr || path.empty())
        return 0;
    m_strPath = path;
    m_pMsgMgr = msgMgr;
    m_sessionId = sessionId;
    m_pSessionMgr = sessionMgr;
    return 1;
}

// The texts of the selected style set. Before any language is selected these
// are the skin's default-language texts, so the window never shows an empty
// prompt when the host names no language.
void C_ExportMsg::LoadTexts() {
    m_strBegin = m_PaintManager.GetStyleAttribute(L"lbl_begin", L"text");
    m_strEnd = m_PaintManager.GetStyleAttribute(L"lbl_end", L"text");
    m_strHeader = m_PaintManager.GetStyleAttribute(L"rtx_header", L"text");
    m_strDbSuc = m_PaintManager.GetStyleAttribute(L"lbl_db_suc", L"text");
    m_strDbFal = m_PaintManager.GetStyleAttribute(L"lbl_db_fal", L"text");
}

BOOL C_ExportMsg::Receive(UiLib::SkinChangedParam param) {
    if (param.language.empty())
        return FALSE;
    UiLib::CPaintManagerUI::SetCurStyles(param.language.c_str(), true);
    LoadTexts();
    UiLib::CPaintManagerUI::SetTitle(m_PaintManager.GetStyleAttribute(L"app_msgbox_title", L"text").c_str());
    return TRUE;
}

void C_ExportMsg::InitWindow() {
    ScaleFontsToScreen();
    m_pPrompt = m_PaintManager.FindControl(L"lbl_prompt");
    m_pCancel = m_PaintManager.FindControl(L"btn_cancel");
    m_pClose = m_PaintManager.FindControl(L"btn_close");
    UiLib::CPaintManagerUI::GetSkinChangedObserver().AddReceiver(this);
    LoadTexts();
    const wchar_t* language = YvoHostGetLanguage(0);
    Receive(UiLib::SkinChangedParam{language ? language : L""});
    UiLib::CPaintManagerUI::SetTitle(L"");
    if (m_pPrompt)
        m_pPrompt->SetText(m_strBegin.c_str());

    // The job gets copies and its own references: it may outlive this window.
    ExportRequest request;
    request.path = m_strPath;
    request.pMsgMgr = m_pMsgMgr;
    request.sessionId = m_sessionId;
    request.pSessionMgr = m_pSessionMgr;
    request.mode = YvoHostGetFunctionSwitch(L"ExportMsgMode");
    request.headerFormat = m_strHeader;
    m_link = std::make_shared<C_JobLink>(m_hWnd, WM_EXCHANGE_JOB_DONE);
    if (request.pMsgMgr)
        request.pMsgMgr->AddRef();
    if (request.pSessionMgr)
        request.pSessionMgr->AddRef();
    try {
        std::thread([request, link = m_link]() {
            RunExportJob(request, link.get());
            if (request.pSessionMgr)
                request.pSessionMgr->Release();
            if (request.pMsgMgr)
                request.pMsgMgr->Release();
        }).detach();
    } catch (...) {
        YVO_LOG_AT("C_ExportMsg::InitWindow", L"Can not start the export job");
        if (request.pSessionMgr)
            request.pSessionMgr->Release();
        if (request.pMsgMgr)
            request.pMsgMgr->Release();
    }
}

LRESULT C_ExportMsg::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    if (uMsg != WM_EXCHANGE_JOB_DONE)
        return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
    bHandled = TRUE;
    const auto outcome = static_cast<ExchangeOutcome>(wParam);
    std::wstring text;
    switch (outcome) {
    case ExchangeOutcome::RtfWritten: text = tovel::FormatWithNumber(m_strEnd, static_cast<int>(lParam)); break;
    case ExchangeOutcome::PackageWritten: text = m_strDbSuc; break;
    case ExchangeOutcome::PackageFailed: text = m_strDbFal; break;
    default: return 0;  // nothing exported: the window stays as it is
    }
    if (m_pPrompt)
        m_pPrompt->SetText(text.c_str());
    if (m_pClose)
        m_pClose->SetVisible(true);
    if (m_pCancel)
        m_pCancel->SetVisible(false);
    return 0;
}

void C_ExportMsg::OnFinalMessage(HWND hWnd) {
    if (m_link)
        m_link->Detach();
    UiLib::CPaintManagerUI::GetSkinChangedObserver().RemoveReceiver(this);
    WindowImplBase::OnFinalMessage(hWnd);
    delete this;
}
