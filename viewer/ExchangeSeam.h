#pragma once
// Hand-off from the viewer to the export and import windows. The viewer
// chooses the file; the export and import windows run the job. They are the
// default when the build has them (TOVEL_WITH_EXCHANGE_WINDOWS); tests may
// register others. Without any the commands only log.
#include <windows.h>

#include <cstdint>
#include <string>

#include "exchange/HtmlExportRequest.h"
#include "base/EngineInterfaces.h"

// Shows the export window modally over `owner` for one session.
using PFN_ShowExportWindow = void (*)(HWND owner, const std::wstring& path, I_YVOMsgMgr* pMsgMgr, uint64_t sessionId,
                                      I_YVOSessionMgr* pSessionMgr);
// Shows the import window modally over `owner` for a package.
using PFN_ShowImportWindow = void (*)(HWND owner, const std::wstring& path);

void SetExchangeWindows(PFN_ShowExportWindow pfnExport, PFN_ShowImportWindow pfnImport);
void ShowExportWindow(HWND owner, const std::wstring& path, I_YVOMsgMgr* pMsgMgr, uint64_t sessionId,
                      I_YVOSessionMgr* pSessionMgr);
void ShowImportWindow(HWND owner, const std::wstring& path);

// Shows the web page export window modally over `owner`.
using PFN_ShowHtmlExportWindow = void (*)(HWND owner, const HtmlExportRequest& request);
void SetHtmlExportWindow(PFN_ShowHtmlExportWindow pfn);
void ShowHtmlExport(HWND owner, const HtmlExportRequest& request);
