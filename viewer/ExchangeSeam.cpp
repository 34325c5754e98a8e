#include "viewer/ExchangeSeam.h"

#include "host/Log.h"
#ifdef TOVEL_WITH_EXCHANGE_WINDOWS
#include "exchange/ExchangeWindows.h"
#endif

namespace {
#ifdef TOVEL_WITH_EXCHANGE_WINDOWS
PFN_ShowExportWindow s_pfnExport = ShowExportMsgWindow;
PFN_ShowImportWindow s_pfnImport = ShowImportMsgWindow;
#else
PFN_ShowExportWindow s_pfnExport = nullptr;
PFN_ShowImportWindow s_pfnImport = nullptr;
#endif
}  // namespace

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
