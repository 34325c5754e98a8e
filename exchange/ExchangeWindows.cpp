#include "exchange/ExchangeWindows.h"

#include "exchange/ExportMsgWnd.h"
#include "exchange/ImportMsgWnd.h"
#include "host/HostCalls.h"
#include "base/Log.h"

namespace {
// Popup with caption and system menu, as the tool's other dialogs.
constexpr DWORD kDialogStyle = 0x10CF0000;
constexpr DWORD kDialogExStyle = 0x40000;
}  // namespace

void ShowExchangeDialog(UiLib::CWindowWnd* window, HWND owner, const wchar_t* name) {
    if (!window->Create(owner, name, kDialogStyle, kDialogExStyle, 0, 0, CW_USEDEFAULT, CW_USEDEFAULT)) {
        YVO_LOG_AT("ShowExchangeDialog", L"Create %s window failed", name);
        if (!UiLib::CWindowWnd::EndedWhileCreated()) delete window;  // else it deleted itself at its end
        return;
    }
    if (!YvoHostCenterWindow(window->GetHWND())) window->CenterWindow();
    window->ShowModal();  // the result is not used; the window deletes itself
}

void ShowExportMsgWindow(HWND owner, const std::wstring& path, I_YVOMsgMgr* pMsgMgr, uint64_t sessionId,
                         I_YVOSessionMgr* pSessionMgr) {
    auto* window = new C_ExportMsg;
    if (!window->SetExportData(path, pMsgMgr, sessionId, pSessionMgr)) {
        delete window;
        return;
    }
    ShowExchangeDialog(window, owner, L"Tovel_ExportMsg");
}

void ShowImportMsgWindow(HWND owner, const std::wstring& path) {
    auto* window = new C_ImportMsg;
    if (!window->InitData(path.c_str())) {
        delete window;
        return;
    }
    ShowExchangeDialog(window, owner, L"Tovel_ImportMsg");
}
