#pragma once
// Import window: unpacks and imports a package at once on a worker thread,
// shows the begin prompt and then the success or failure text. The close
// button closes it with 8; while the job runs the window first shows that it
// ends with the job, and closes once the job has ended.
#include <string>

#include "exchange/ExchangeWnd.h"
#include "base/EngineInterfaces.h"
#include "base/Handles.h"

class C_ImportMsg : public C_ExchangeWnd {
public:
    // Obtains the engine's import service through the host (null when absent).
    C_ImportMsg();
    // For tests and callers that hold the service already (AddRef'd here).
    explicit C_ImportMsg(I_YVOImportMsg* pImportMgr);

    // Stores the package path; false (logged) for a null path.
    bool InitData(const wchar_t* lpszFullPath);

protected:
    LPCTSTR GetWindowClassName() const override { return L"Tovel_ImportMsg"; }
    UiLib::CDuiString GetSkinFile() override { return L"Tovel_MsgMgrImportWnd.xml"; }
    void InitWindow() override;
    void LoadTexts() override;
    void ShowOutcome(ExchangeOutcome outcome, int count) override;
    void ShowEnding() override;

private:
    void OnClose(UiLib::TNotifyUI&) { Close(8); }

    tovel::ComPtr<I_YVOImportMsg> m_pImportMgr;  // released with the window
    std::wstring m_strBegin, m_strSuc, m_strFal;
    std::wstring m_strContactsOnly;  // the contacts went in, the messages did not
    std::wstring m_strNoService;     // the engine offers no import
    UiLib::CControlUI* m_pClose = nullptr;
    UiLib::CControlUI* m_pPrompt = nullptr;
    std::wstring m_strPath;
};
