/*
 * Builds the import window and hands the import itself to a worker job, then maps the job's
 * outcome onto one of the prompt texts read from the style set. InitData has to come before
 * InitWindow, since InitWindow copies the stored path into the job's request; the request also
 * carries the import service, the database key and the package folder.
 */
#include "exchange/ImportMsgWnd.h"

#include "config/ToolSettings.h"
#include "host/HostCalls.h"
#include "base/Log.h"

C_ImportMsg::C_ImportMsg() {
    AddNotify(L"click", L"btn_im_close", &C_ImportMsg::OnClose);
    void* pService = nullptr;
    // Without YVO_OK the pointer stays null, and the request built later passes that null on to
    // the job.
    if (YvoHostQueryInterface(YVO_IID_ENGINE_IMPORTMSG, &pService) == YVO_OK)
        m_pImportMgr = tovel::ComPtr<I_YVOImportMsg>(static_cast<I_YVOImportMsg*>(pService));
}

C_ImportMsg::C_ImportMsg(I_YVOImportMsg* pImportMgr) : m_pImportMgr(tovel::ComPtr<I_YVOImportMsg>::Share(pImportMgr)) {
    AddNotify(L"click", L"btn_im_close", &C_ImportMsg::OnClose);
}

bool C_ImportMsg::InitData(const wchar_t* lpszFullPath) {
    if (!lpszFullPath) {
        YVO_LOG_AT("C_ImportMsg::InitData", L"Parameter lpszFullPath is NULL");
        return false;
    }
    m_strPath = lpszFullPath;
    return true;
}

// The texts of the selected style set (see C_ExchangeWnd::LoadLanguage).
void C_ImportMsg::LoadTexts() {
    m_strBegin = m_PaintManager.GetStyleAttribute(L"lbl_im_begin", L"text");
    m_strSuc = m_PaintManager.GetStyleAttribute(L"lbl_im_db_suc", L"text");
    m_strFal = m_PaintManager.GetStyleAttribute(L"lbl_im_db_fal", L"text");
    m_strContactsOnly = m_PaintManager.GetStyleAttribute(L"lbl_im_contacts_only", L"text");
    m_strNoService = m_PaintManager.GetStyleAttribute(L"lbl_im_no_service", L"text");
}

void C_ImportMsg::InitWindow() {
    ScaleFontsToScreen();
    m_pClose = m_PaintManager.FindControl(L"btn_im_close");
    m_pPrompt = m_PaintManager.FindControl(L"lbl_im_prompt");
    LoadLanguage();
    if (m_pPrompt) m_pPrompt->SetText(m_strBegin.c_str());

    // The job holds its own reference to the service: the window may be
    // closed (and release its reference) while the job still imports.
    ImportRequest request{m_strPath, m_pImportMgr.Get(), tovel::GetDatabaseKey(), PackageFolder()};
    // The importMgr capture keeps the service alive; the request itself carries only the raw
    // pointer.
    StartJob([request, importMgr = m_pImportMgr](I_ExchangeJobCallback* link) { RunImportJob(request, link); },
             "C_ImportMsg::ImportMsg", ExchangeOutcome::ImportFailed);
}

void C_ImportMsg::ShowEnding() {
    if (m_pPrompt) m_pPrompt->SetText(kExchangeEndingText);
    // The close button stays disabled while the window waits for the job to end.
    if (m_pClose) m_pClose->SetEnabled(false);
}

// Every ending says what happened: no job ends on the begin prompt.
void C_ImportMsg::ShowOutcome(ExchangeOutcome outcome, int) {
    if (!m_pPrompt) return;
    // The count is not used; any outcome not listed, ImportFailed included, shows the failure
    // text.
    switch (outcome) {
    case ExchangeOutcome::Imported: m_pPrompt->SetText(m_strSuc.c_str()); break;
    case ExchangeOutcome::ImportedContactsOnly: m_pPrompt->SetText(m_strContactsOnly.c_str()); break;
    case ExchangeOutcome::Nothing: m_pPrompt->SetText(m_strNoService.c_str()); break;
    default: m_pPrompt->SetText(m_strFal.c_str()); break;
    }
}
