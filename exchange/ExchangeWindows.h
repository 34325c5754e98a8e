#pragma once
// Opening the export and import windows modally over the viewer (the viewer's
// export and import commands).
#include <windows.h>

#include <cstdint>
#include <string>

#include "base/EngineInterfaces.h"

void ShowExportMsgWindow(HWND owner, const std::wstring& path, I_YVOMsgMgr* pMsgMgr, uint64_t sessionId,
                         I_YVOSessionMgr* pSessionMgr);
void ShowImportMsgWindow(HWND owner, const std::wstring& path);
