/*
 * Keeps the three window entry points in file-level function pointers and forwards the viewer's
 * export, import and web page export requests to them. The pointers start as the exchange windows
 * when TOVEL_WITH_EXCHANGE_WINDOWS is defined and as null otherwise, and the setters may replace
 * them at any time. Each Show function logs the path or folder and returns when its pointer is
 * null.
 */
#include "viewer/ExchangeSeam.h"

#include "base/Log.h"
#ifdef TOVEL_WITH_EXCHANGE_WINDOWS
#include "exchange/ExchangeWindows.h"
#include "exchange/HtmlExportWnd.h"
#endif

namespace {
#ifdef TOVEL_WITH_EXCHANGE_WINDOWS
PFN_ShowExportWindow s_pfnExport = ShowExportMsgWindow;
PFN_ShowImportWindow s_pfnImport = ShowImportMsgWindow;
PFN_ShowHtmlExportWindow s_pfnHtmlExport = ShowHtmlExportWindow;
#else
PFN_ShowExportWindow s_pfnExport = nullptr;
PFN_ShowImportWindow s_pfnImport = nullptr;
PFN_ShowHtmlExportWindow s_pfnHtmlExport = nullptr;
#endif
}  // namespace

// Both pointers are replaced together; passing null for one turns its command into a log entry.
void SetExchangeWindows(PFN_ShowExportWindow pfnExport, PFN_ShowImportWindow pfnImport) {
    s_pfnExport = pfnExport;
    s_pfnImport = pfnImport;
}

void ShowExportWindow(HWND owner, const std::wstring& path, I_YVOMsgMgr* pMsgMgr, uint64_t sessionId,
                      I_YVOSessionMgr* pSessionMgr) {
    if (!s_pfnExport) {
        YVO_LOG_AT("C_MsgMgrWnd::OnExport", L"The export window is not available (%s)", path.c_str());
        return;
    }
    s_pfnExport(owner, path, pMsgMgr, sessionId, pSessionMgr);
}

void ShowImportWindow(HWND owner, const std::wstring& path) {
    if (!s_pfnImport) {
        YVO_LOG_AT("C_MsgMgrWnd::OnImport", L"The import window is not available (%s)", path.c_str());
        return;
    }
    s_pfnImport(owner, path);
}

// Separate from SetExchangeWindows, so registering the export and import pair leaves the web page
// export as it was.
void SetHtmlExportWindow(PFN_ShowHtmlExportWindow pfn) { s_pfnHtmlExport = pfn; }

void ShowHtmlExport(HWND owner, const HtmlExportRequest& request) {
    if (!s_pfnHtmlExport) {
        YVO_LOG_AT("C_MsgMgrWnd::OnExportHtml", L"The web page export window is not available (%s)",
                   request.folder.c_str());
        return;
    }
    s_pfnHtmlExport(owner, request);
}
