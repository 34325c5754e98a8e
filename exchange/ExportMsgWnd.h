#pragma once
// Export window: runs the export job for one session at once, shows the begin
// prompt while it runs and the result when it ends. Either button closes it
// with 8; while the job runs the window first shows that it ends with the
// job, and closes once the job has ended.
#include <cstdint>
#include <memory>
#include <string>

#include "exchange/ExchangeWnd.h"
#include "exchange/MsgToRtf.h"
#include "base/EngineInterfaces.h"

class TiXmlElement;

class C_ExportMsg : public C_ExchangeWnd {
public:
    C_ExportMsg();

    // 0 (storing nothing) when msgMgr is null or path empty; else 1.
    int SetExportData(const std::wstring& path, I_YVOMsgMgr* msgMgr, uint64_t sessionId, I_YVOSessionMgr* sessionMgr);

    static int AddExportXmlText(const char* pszXml, C_RtfWriter* rtfWriter) {
        return ::AddExportXmlText(pszXml, rtfWriter);
    }
    static void ProcessExportMsgNode(const TiXmlElement* pElement, C_RtfWriter* rtfWriter) {
        ::ProcessExportMsgNode(pElement, rtfWriter);
    }

protected:
    LPCTSTR GetWindowClassName() const override { return L"Tovel_ExportMsg"; }
    UiLib::CDuiString GetSkinFile() override { return L"Tovel_MsgMgrExportWnd.xml"; }
    void InitWindow() override;
    void LoadTexts() override;
    void ShowOutcome(ExchangeOutcome outcome, int count) override;
    void ShowEnding() override;

private:
    void OnClose(UiLib::TNotifyUI&) { Close(8); }

    std::wstring m_strBegin, m_strEnd, m_strHeader, m_strDbSuc, m_strDbFal;
    std::wstring m_strEmpty;  // a transcript of a session without messages: no file
    UiLib::CControlUI* m_pPrompt = nullptr;
    UiLib::CControlUI* m_pCancel = nullptr;
    UiLib::CControlUI* m_pClose = nullptr;

    std::wstring m_strPath;
    I_YVOMsgMgr* m_pMsgMgr = nullptr;
    uint64_t m_sessionId = 0;
    I_YVOSessionMgr* m_pSessionMgr = nullptr;
};
