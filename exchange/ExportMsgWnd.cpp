/*
 * The export window: SetExportData stores the request, and InitWindow later copies it into an
 * ExportRequest, so it must be called before the window is shown. InitWindow loads the texts,
 * shows the begin prompt and hands the job to StartJob. ShowEnding and ShowOutcome only change the
 * prompt and the buttons. Both buttons close with 8.
 */
#include "exchange/ExportMsgWnd.h"

#include "host/HostCalls.h"
#include "base/Log.h"

C_ExportMsg::C_ExportMsg() {
    AddNotify(L"click", L"btn_close", &C_ExportMsg::OnClose);
    AddNotify(L"click", L"btn_cancel", &C_ExportMsg::OnClose);
}

int C_ExportMsg::SetExportData(const std::wstring& path, I_YVOMsgMgr* msgMgr, uint64_t sessionId,
                               I_YVOSessionMgr* sessionMgr) {
    // Returns before storing anything, so a refused call leaves earlier data in place.
    if (!msgMgr || path.empty()) return 0;
    m_strPath = path;
    m_pMsgMgr = msgMgr;
    m_sessionId = sessionId;
    m_pSessionMgr = sessionMgr;
    return 1;
}

// The texts of the selected style set (see C_ExchangeWnd::LoadLanguage).
void C_ExportMsg::LoadTexts() {
    m_strBegin = m_PaintManager.GetStyleAttribute(L"lbl_begin", L"text");
    m_strEnd = m_PaintManager.GetStyleAttribute(L"lbl_end", L"text");
    m_strHeader = m_PaintManager.GetStyleAttribute(L"rtx_header", L"text");
    m_strDbSuc = m_PaintManager.GetStyleAttribute(L"lbl_db_suc", L"text");
    m_strDbFal = m_PaintManager.GetStyleAttribute(L"lbl_db_fal", L"text");
    m_strEmpty = m_PaintManager.GetStyleAttribute(L"lbl_empty", L"text");
}

void C_ExportMsg::InitWindow() {
    ScaleFontsToScreen();
    m_pPrompt = m_PaintManager.FindControl(L"lbl_prompt");
    m_pCancel = m_PaintManager.FindControl(L"btn_cancel");
    m_pClose = m_PaintManager.FindControl(L"btn_close");
    // LoadLanguage fills m_strBegin and the other texts through LoadTexts, so it must come before
    // the prompt is set.
    LoadLanguage();
    if (m_pPrompt) m_pPrompt->SetText(m_strBegin.c_str());

    // The job gets copies and its own references; the window waits for it.
    ExportRequest request;
    request.path = m_strPath;
    request.pMsgMgr = m_pMsgMgr;
    request.sessionId = m_sessionId;
    request.pSessionMgr = m_pSessionMgr;
    request.mode = YvoHostGetFunctionSwitch(L"ExportMsgMode");
    request.headerFormat = m_strHeader;
    // Only a non-RTF mode gets a package folder; RTF mode leaves it unset.
    if (request.mode != kExportModeRtf) request.packageFolder = PackageFolder();
    // The request holds raw pointers, and the Hold copies keep both services referenced for as
    // long as the job lives. The refused outcome follows the mode, so a job that cannot start
    // still shows the matching failure text.
    StartJob([request, msgMgr = Hold(m_pMsgMgr),
              sessionMgr = Hold(m_pSessionMgr)](I_ExchangeJobCallback* link) { RunExportJob(request, link); },
             "C_ExportMsg::InitWindow",
             request.mode == kExportModeRtf ? ExchangeOutcome::RtfFailed : ExchangeOutcome::PackageFailed);
}

void C_ExportMsg::ShowEnding() {
    if (m_pPrompt) m_pPrompt->SetText(kExchangeEndingText);
    if (m_pCancel) m_pCancel->SetEnabled(false);
    if (m_pClose) m_pClose->SetEnabled(false);
}

void C_ExportMsg::ShowOutcome(ExchangeOutcome outcome, int count) {
    std::wstring text;
    switch (outcome) {
    case ExchangeOutcome::RtfWritten: text = tovel::FormatWithNumber(m_strEnd, count); break;
    case ExchangeOutcome::PackageWritten: text = m_strDbSuc; break;
    case ExchangeOutcome::PackageFailed:
    case ExchangeOutcome::RtfFailed: text = m_strDbFal; break;
    // This covers Nothing and any outcome not listed above.
    default: text = m_strEmpty; break;  // the session holds no message: no file was made
    }
    if (m_pPrompt) m_pPrompt->SetText(text.c_str());
    // Once there is a result, only the close button stays.
    if (m_pClose) m_pClose->SetVisible(true);
    if (m_pCancel) m_pCancel->SetVisible(false);
}
