/*
 * Implements the lookup-once wrappers. Each wrapper has one HostCall holder whose call_once
 * resolves its export by name from the running executable. The wrapper then calls through the
 * stored pointer or, when it is null, logs and returns its fallback.
 */
#include "host/HostCalls.h"

#include <mutex>

#include "host/HostApi.h"
#include "base/Log.h"

namespace {

template <typename Fn>
Fn LookUpExport(const char* name) {
    // A null module handle names the executable itself. Going through void* turns the FARPROC into
    // the wanted pointer type.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), name)));
}

// Each pointer is looked up once, by whichever thread asks first.
template <typename Fn>
struct HostCall {
    std::once_flag once;
    Fn pfn = nullptr;
    Fn Get(const char* name) {
        // When several threads ask at once, the others block until the first lookup is stored; a
        // null result is kept as well.
        std::call_once(once, [&] { pfn = LookUpExport<Fn>(name); });
        return pfn;
    }
};

HostCall<PFN_YvoQueryInterface> s_pfnQueryInterface;
HostCall<PFN_YvoUIGetAttributeInt> s_pfnUIGetAttributeInt;
HostCall<PFN_YvoCenterWindow> s_pfnCenterWindow;
HostCall<PFN_YvoGetLanguage> s_pfnGetLanguage;
HostCall<PFN_YvoGetErrorLangInfo> s_pfnGetErrorLangInfo;

}  // namespace

YVORESULT YvoHostQueryInterface(const wchar_t* pctszIID, void** ppvObject) {
    auto pfn = s_pfnQueryInterface.Get("YvoQueryInterface");
    if (!pfn) {
        YVO_LOG(L"Parameter s_pfnQueryInterface is NULL");
        return YVO_E_NOTIMPL;
    }
    return pfn(pctszIID, ppvObject);
}

int YvoHostGetFunctionSwitch(const wchar_t* pctszFeature) {
    auto pfn = s_pfnUIGetAttributeInt.Get("YvoUIGetAttributeInt");
    if (!pfn) {
        YVO_LOG(L"Parameter s_pfnUIGetAttributeInt is NULL");
        return 0;
    }
    return pfn(L"YvoApp\\Function", pctszFeature, 0, TRUE);
}

BOOL YvoHostCenterWindow(HWND hWnd) {
    auto pfn = s_pfnCenterWindow.Get("YvoCenterWindow");
    if (!pfn) {
        YVO_LOG(L"Parameter s_pfnCenterWindow is NULL");
        return FALSE;
    }
    return pfn(hWnd);
}

const wchar_t* YvoHostGetLanguage(int nKind) {
    auto pfn = s_pfnGetLanguage.Get("YvoGetLanguage");
    if (!pfn) {
        YVO_LOG(L"Parameter s_pfnGetLanguage is NULL");
        return nullptr;
    }
    // -1 is always passed as the language argument; the caller chooses only the kind.
    return pfn(-1, nKind);
}

const wchar_t* YvoHostGetErrorLangInfo(unsigned long ulCode, const wchar_t* pctszDefault) {
    auto pfn = s_pfnGetErrorLangInfo.Get("YvoGetErrorLangInfo");
    if (!pfn) {
        YVO_LOG(L"Parameter s_pfnGetErrorLangInfo is NULL");
        return pctszDefault;
    }
    return pfn(ulCode, pctszDefault);
}
