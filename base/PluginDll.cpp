/*
 * Implements the loader record. Load stores the path, loads the library only when none is held,
 * and looks up YvoCreateInterface only when no factory is stored. YvoCreateInterface forwards to
 * that factory, and Free drops both, so a later Load starts again. The module lives in a
 * tovel::UniqueModule whose release the destructor controls.
 */
#include "base/PluginDll.h"

#include <cwchar>

#include "base/Log.h"

namespace {
// Bounded copy that always terminates; longer texts are cut.
template <size_t N>
void CopyBounded(wchar_t (&dest)[N], const wchar_t* src) {
    if (!src) {
        dest[0] = 0;
        return;
    }
    // wcsncpy copies at most N-1 characters; the explicit terminator covers a source that long or
    // longer, keeping up to 64 characters of an interface id.
    wcsncpy(dest, src, N - 1);
    dest[N - 1] = 0;
}
}  // namespace

C_PluginDll::C_PluginDll(const wchar_t* pctszIID, bool bAutoRelease) noexcept : m_bAutoRelease(bAutoRelease) {
    CopyBounded(m_szInterfaceId, pctszIID);
}

C_PluginDll::~C_PluginDll() {
    // Without auto-release the library stays loaded until the process ends.
    if (!m_bAutoRelease) (void)m_module.Release();
}

bool C_PluginDll::Load(const wchar_t* pctszLibraryPath) noexcept {
    if (!pctszLibraryPath || !*pctszLibraryPath) return false;
    // A cut path would name another file: refuse it instead of loading that.
    if (wcslen(pctszLibraryPath) > kMaxLibraryPath) {
        YVO_LOG_AT("C_PluginDll::Load", L"Query YvoCreateInterface API failed of [%s]!", pctszLibraryPath);
        return false;
    }
    CopyBounded(m_szLibraryPath, pctszLibraryPath);
    // A later Load with another path keeps the library already held, yet stores the new path.
    if (!m_module) m_module.Reset(::LoadLibraryW(m_szLibraryPath));
    if (m_module && !m_pfnCreateInterface) {
        m_pfnCreateInterface = reinterpret_cast<PFN_YvoCreateInterface>(
            reinterpret_cast<void*>(::GetProcAddress(m_module.Get(), "YvoCreateInterface")));
    }
    if (!m_pfnCreateInterface) {
        YVO_LOG_AT("C_PluginDll::Load", L"Query YvoCreateInterface API failed of [%s]!", m_szLibraryPath);
        return false;
    }
    return true;
}

YVORESULT C_PluginDll::YvoCreateInterface(const wchar_t* pctszIID, void** ppvObject) noexcept {
    if (!ppvObject) return YVO_E_POINTER;
    *ppvObject = nullptr;
    // A null id falls back to the id given at construction.
    if (!pctszIID) pctszIID = m_szInterfaceId;
    if (!m_pfnCreateInterface) {
        YVO_LOG_AT("C_PluginDll::YvoCreateInterface",
                   L"Create interface [%s] failed that YvoCreateInterface is invalid", pctszIID);
        return YVO_E_NOFACTORY;
    }
    YVORESULT hr = m_pfnCreateInterface(pctszIID, ppvObject);
    // On failure the output is forced to null, whatever the factory wrote.
    if (hr < 0) *ppvObject = nullptr;
    YVO_LOG_AT("C_PluginDll::YvoCreateInterface", L"Create interface [%s] from [%s] %s", pctszIID, m_szLibraryPath,
               hr >= 0 ? L"succeed" : L"failed");
    return hr;
}

void C_PluginDll::Free() noexcept {
    m_module.Reset();
    m_pfnCreateInterface = nullptr;
}
