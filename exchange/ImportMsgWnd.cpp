#include "exchange/ImportMsgWnd.h"

#include <thread>

#include "host/HostCalls.h"
#include "host/Log.h"

C_ImportMsg::C_ImportMsg() {
    AddNotify(L"click", L"btn_im_close", &C_ImportMsg::OnClose);
    void* pService = nullptr;
    if (YvoHostQueryInterface(YVO_IID_ENGINE_IMPORTMSG, &pService) == YVO_OK)
        m_pImportMgr = static_cast<I_YVOImportMsg*>(pService);
}

C_ImportMsg::C_ImportMsg(I_YVOImportMsg* pImportMgr) : m_pImportMgr(pImportMgr) {
    AddNotify(L"click", L"btn_im_close", &C_ImportMsg::OnClose);
    if (m_pImportMgr)
        m_pImportMgr->AddRef();
}

C_ImportMsg::~C_ImportMsg() {
    if (m_link)
        m_link->Detach();
    if (m_pImportMgr)
        m_pImportMgr->Release();
}

bool C_ImportMsg::InitData(const wchar_t* lpszFullPath) {
    if (!lpszFullPath) {
        YVO_LOG_AT("C_ImportMsg::InitData", L"Parameter lpszFullPath is NULL");
        return false;
    }
    m_strPath = lpszFullPath;
    return true;
}

// The texts of the selected style set; the skin's default-language texts
// until a language is selected (see C_ExportMsg::LoadTexts).
void C_ImportMsg::LoadTexts() {
    m_strBegin = m_PaintManager.GetStyleAttribute(L"lbl_im_begin", L"text");
    m_strSuc = m_PaintManager.GetStyleAttribute(L"lbl_im_db_suc", L"text");
    m_strFal = m_PaintManager.GetStyleAttribute(L"lbl_im_db_fal", L"text");
}

BOOL C_ImportMsg::Receive(UiLib::SkinChangedParam param) {
    if (param.language.empty())
        return FALSE;
    UiLib::CPaintManagerUI::SetCurStyles(param.language.c_str(), true);
    LoadTexts();
    UiLib::CPaintManagerUI::SetTitle(m_PaintManager.GetStyleAttribute(L"app_msgbox_title", L"text").c_str());
    return TRUE;
}

void C_ImportMsg::InitWindow() {
    ScaleFontsToScreen();
    m_pClose = m_PaintManager.FindControl(L"btn_im_close");
    m_pPrompt = m_PaintManager.FindControl(L"lbl_im_prompt");
    UiLib::CPaintManagerUI::GetSkinChangedObserver().AddReceiver(this);
    LoadTexts();
    const wchar_t* language = YvoHostGetLanguage(0);
    Receive(UiLib::SkinChangedParam{language ? language : L""});
    UiLib::CPaintManagerUI::SetTitle(L"");
    if (m_pPrompt)
        m_pPrompt->SetText(m_strBegin.c_str());

    // The job holds its own reference to the service: the window may be
    // closed (and release its reference) while the job still imports.
    ImportRequest request{m_strPath, m_pImportMgr};
    m_link = std::make_shared<C_JobLink>(m_hWnd, WM_EXCHANGE_JOB_DONE);
    if (request.pImportMgr)
        request.pImportMgr->AddRef();
    try {
        std::thread([request, link = m_link]() {
            RunImportJob(request, link.get());
            if (request.pImportMgr)
                request.pImportMgr->Release();
        }).detach();
    } catch (...) {
        YVO_LOG_AT("C_ImportMsg::ImportMsg", L"Can not start the import job");
        if (request.pImportMgr)
            request.pImportMgr->Release();
    }
}

LRESULT C_ImportMsg::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    if (uMsg != WM_EXCHANGE_JOB_DONE)
        return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
    bHandled = TRUE;
    const auto outcome = static_cast<ExchangeOutcome>(wParam);
    if (m_pPrompt && outcome == ExchangeOutcome::Imported)
        m_pPrompt->SetText(m_strSuc.c_str());
    else if (m_pPrompt && outcome == ExchangeOutcome::ImportFailed)
        m_pPrompt->SetText(m_strFal.c_str());
    return 0;
}

void C_ImportMsg::OnFinalMessage(HWND hWnd) {
    if (m_link)
        m_link->Detach();
    UiLib::CPaintManagerUI::GetSkinChangedObserver().RemoveReceiver(this);
    WindowImplBase::OnFinalMessage(hWnd);
    delete this;
}
