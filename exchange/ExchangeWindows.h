#pragma once
// Opening the export and import windows modally over the viewer (the viewer's
// export and import commands).
#include <windows.h>

#include <cstdint>
#include <string>

#include "base/EngineInterfaces.h"
#include "platform/ui/UIWindow.h"

// Shows `window` (made with new; it deletes itself when it ends) as a dialog
// of class `name` over `owner`, centred, and returns once it is closed. A
// window that cannot be made is deleted, once.
void ShowExchangeDialog(UiLib::CWindowWnd* window, HWND owner, const wchar_t* name);

void ShowExportMsgWindow(HWND owner, const std::wstring& path, I_YVOMsgMgr* pMsgMgr, uint64_t sessionId,
                         I_YVOSessionMgr* pSessionMgr);
void ShowImportMsgWindow(HWND owner, const std::wstring& path);
