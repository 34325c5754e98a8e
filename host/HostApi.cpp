// The ten host functions the client's libraries look up by name in the
// executable. No exception leaves them.
#include "host/HostApi.h"

#include <cwchar>
#include <mutex>

#include "config/XmlConfiger.h"
#include "host/EngineBootstrap.h"
#include "base/Log.h"

// extern "C" keeps each name unmangled, so the libraries' GetProcAddress lookups by plain name
// find them, and __declspec(dllexport) puts them in the executable's export table.
#define YVO_HOST_EXPORT extern "C" __declspec(dllexport)

YVO_HOST_EXPORT YVORESULT YvoQueryInterface(const wchar_t* pctszIID, void** ppvIObject) {
    if (!pctszIID) {
        YVO_LOG(L"Parameter pctszIID is NULL");
        return YVO_E_INVALIDARG;
    }
    if (!ppvIObject) {
        YVO_LOG(L"Parameter ppvIObject is NULL");
        return YVO_E_INVALIDARG;
    }
    try {
        I_YVOLogger* pLogger = tovel::ServiceLogger();
        // The services are asked in this order and the first whose QueryInterface gives a
        // non-negative result wins. The plug-in manager is not asked, and a service that is null
        // while the engine is stopped is skipped.
        I_YVOUnknown* candidates[] = {pLogger, tovel::ServiceEventMgr(), tovel::ServiceEngine()};
        for (I_YVOUnknown* p : candidates) {
            if (p && p->QueryInterface(pctszIID, ppvIObject) >= 0) return YVO_OK;
        }
        // __func__ is a narrow string, hence %S; without a logger a failed query goes unlogged.
        if (pLogger) pLogger->WriteFormat(L"(%S L%06d) Query Interface [%s] failed!", __func__, __LINE__, pctszIID);
    } catch (...) {}
    return YVO_E_NOTIMPL;
}

// Both pointer parameters are ignored.
YVO_HOST_EXPORT I_YVOLogger* YvoUIGetLogger(void*, void*) {
    I_YVOLogger* pLogger = tovel::ServiceLogger();
    if (!pLogger) {
        YVO_LOG(L"Parameter s_pILogger is NULL");
        return nullptr;
    }
    // The added reference belongs to the caller, who must release it.
    pLogger->AddRef();
    return pLogger;
}

YVO_HOST_EXPORT LONG YvoSendEvent(UINT uEventId, ULONG_PTR ulParameter) {
    I_YVOEventMgr* pEventMgr = tovel::ServiceEventMgr();
    // While the engine is stopped there is no event manager, so the event is dropped and 0
    // returned. The register and unregister functions below do the same.
    if (!pEventMgr) {
        YVO_LOG(L"Parameter s_pIEventMgr is NULL");
        return 0;
    }
    return pEventMgr->SendEvent(uEventId, ulParameter);
}

YVO_HOST_EXPORT LONG YvoRegisterEvent(UINT uEventId, PFN_YvoEventHandler pfnHandler, void* pContext) {
    I_YVOEventMgr* pEventMgr = tovel::ServiceEventMgr();
    if (!pEventMgr) {
        YVO_LOG(L"Parameter s_pIEventMgr is NULL");
        return 0;
    }
    return pEventMgr->RegisterEvent(uEventId, pfnHandler, pContext);
}

YVO_HOST_EXPORT LONG YvoUnregisterEvent(UINT uEventId, PFN_YvoEventHandler pfnHandler) {
    I_YVOEventMgr* pEventMgr = tovel::ServiceEventMgr();
    if (!pEventMgr) {
        YVO_LOG(L"Parameter s_pIEventMgr is NULL");
        return 0;
    }
    return pEventMgr->UnregisterEvent(uEventId, pfnHandler);
}

YVO_HOST_EXPORT int YvoUIGetAttributeStr(const wchar_t* pctszPath, const wchar_t* pctszName, wchar_t* pszBuffer,
                                         int nBufferChars, BOOL bPreferRedirect) {
    try {
        // The lock is held across the whole read. Because it is recursive, a thread that already
        // holds it can call in again without deadlock.
        std::lock_guard<std::recursive_mutex> lock(tovel::AppConfigLock());
        return tovel::AppConfig().GetAttributeStr(pctszPath, pctszName, pszBuffer, nBufferChars,
                                                  bPreferRedirect != FALSE);
    } catch (...) {
        return 0;
    }
}

YVO_HOST_EXPORT BOOL YvoUISetAttributeStr(const wchar_t* pctszPath, const wchar_t* pctszName,
                                          const wchar_t* pctszValue) {
    // A null path or name fails before locking. A null value is stored as an empty string.
    if (!pctszPath || !pctszName) return FALSE;
    try {
        std::lock_guard<std::recursive_mutex> lock(tovel::AppConfigLock());
        C_XmlConfiger& config = tovel::AppConfig();
        // A store that never opened refuses the write.
        if (!config.IsOpen()) return FALSE;
        return config.SetAttributeStr(pctszPath, pctszName, pctszValue ? pctszValue : L"") ? TRUE : FALSE;
    } catch (...) {
        return FALSE;
    }
}

YVO_HOST_EXPORT int YvoUIGetAttributeInt(const wchar_t* pctszPath, const wchar_t* pctszName, int nDefault,
                                         BOOL bPreferRedirect) {
    // This tool reports the client's cloud-disk feature as off, whatever the
    // configuration says.
    if (pctszPath && std::wcscmp(pctszPath, L"YvoApp\\Function\\CloudDisk_Mersa") == 0) return 0;
    try {
        std::lock_guard<std::recursive_mutex> lock(tovel::AppConfigLock());
        return tovel::AppConfig().GetAttributeInt(pctszPath, pctszName, nDefault, bPreferRedirect != FALSE);
    } catch (...) {
        return 0;
    }
}

YVO_HOST_EXPORT BOOL YvoUISetAttributeInt(const wchar_t* pctszPath, const wchar_t* pctszName, int nValue) {
    try {
        std::lock_guard<std::recursive_mutex> lock(tovel::AppConfigLock());
        return tovel::AppConfig().SetAttributeInt(pctszPath, pctszName, nValue);
    } catch (...) {
        return FALSE;
    }
}

YVO_HOST_EXPORT BOOL YvoCenterWindow(HWND hWnd) {
    RECT rc = {};
    GetClientRect(hWnd, &rc);
    // The client rectangle's right and bottom are its width and height. For example, a
    // 1080-pixel-high screen and a 1200-pixel-high client area give y = -60, which becomes 10; x
    // is not clamped.
    int x = (GetSystemMetrics(SM_CXSCREEN) - rc.right) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - rc.bottom) / 2;
    if (y < 0) y = 10;
    // SWP_NOSIZE and SWP_NOZORDER make the zero size and null insert-after arguments ignored, and
    // the window is not activated.
    return SetWindowPos(hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
