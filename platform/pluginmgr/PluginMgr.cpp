/*
 * Holds the plug-ins it has started and an optional default event manager, each with a reference
 * of its own. AddPlugin starts a plug-in with InitPlugin and keeps it only on success. ExitPlugin,
 * which the destructor also runs, shuts them down and drops those references. The exported factory
 * creates either this manager or an event manager, each starting with one reference.
 */
#include "platform/pluginmgr/PluginMgr.h"

#include <cwchar>
#include <new>

#include "platform/pluginmgr/EventMgr.h"

namespace tovel {

C_PluginMgr::~C_PluginMgr() {
    ExitPlugin();
    if (m_pEventMgr) m_pEventMgr->Release();
}

YVORESULT C_PluginMgr::QueryInterface(const wchar_t* pctszIID, void** ppvObject) noexcept {
    if (!ppvObject) return YVO_E_POINTER;
    *ppvObject = nullptr;
    if (!pctszIID) return YVO_E_INVALIDARG;
    if (std::wcscmp(pctszIID, YVO_IID_PLUGINMGR) != 0) return YVO_E_NOTIMPL;
    AddRef();
    *ppvObject = static_cast<I_YVOPluginMgr*>(this);
    return YVO_OK;
}

ULONG C_PluginMgr::AddRef() noexcept { return ++m_cRef; }

ULONG C_PluginMgr::Release() noexcept {
    ULONG n = --m_cRef;
    if (n == 0) delete this;
    return n;
}

BOOL C_PluginMgr::InitPlugin(I_YVOEventMgr* pEventMgr, void*) noexcept {
    std::lock_guard<std::mutex> lock(m_lock);
    // AddRef comes before releasing the old manager, so passing the one already held never drops
    // its count to zero in between; null clears it.
    if (pEventMgr) pEventMgr->AddRef();
    if (m_pEventMgr) m_pEventMgr->Release();
    m_pEventMgr = pEventMgr;
    return TRUE;
}

void C_PluginMgr::ExitPlugin() noexcept {
    std::vector<I_YVOPlugin*> plugins;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Swapping empties the list, so the destructor's second call finds nothing to shut down.
        plugins.swap(m_plugins);
    }
    // Outside the lock: a plug-in's shut-down may come back to this manager.
    for (auto it = plugins.rbegin(); it != plugins.rend(); ++it) {
        try {
            (*it)->ExitPlugin();
        } catch (...) {}
        (*it)->Release();
    }
}

LONG C_PluginMgr::AddPlugin(I_YVOPlugin* pPlugin, I_YVOEventMgr* pEventMgr) noexcept {
    if (!pPlugin) return 0;
    I_YVOEventMgr* pStartWith = pEventMgr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!pStartWith) pStartWith = m_pEventMgr;
        // The temporary reference keeps the manager alive while InitPlugin runs outside the lock,
        // even if this object's InitPlugin replaces m_pEventMgr meanwhile.
        if (pStartWith) pStartWith->AddRef();
    }
    BOOL started = FALSE;
    try {
        started = pPlugin->InitPlugin(pStartWith, nullptr);
    } catch (...) {
        started = FALSE;
    }
    if (pStartWith) pStartWith->Release();
    if (!started) return 0;
    try {
        std::lock_guard<std::mutex> lock(m_lock);
        m_plugins.push_back(pPlugin);
        // The same plug-in added twice gets two entries and two references, and is shut down
        // twice.
        pPlugin->AddRef();
        return 1;
    } catch (...) {
        // When the list cannot grow, the plug-in that was just started is shut down again and no
        // reference is kept.
        pPlugin->ExitPlugin();
        return 0;
    }
}

LONG C_PluginMgr::GetPluginCount() noexcept {
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<LONG>(m_plugins.size());
}

}  // namespace tovel

extern "C" __declspec(dllexport) YVORESULT YvoCreateInterface(const wchar_t* pctszIID, void** ppvObject) {
    if (!ppvObject) return YVO_E_POINTER;
    *ppvObject = nullptr;
    if (!pctszIID) return YVO_E_INVALIDARG;
    if (std::wcscmp(pctszIID, YVO_IID_PLUGINMGR) == 0) {
        auto* p = new (std::nothrow) tovel::C_PluginMgr();
        if (!p) return static_cast<YVORESULT>(0x8007000E);
        *ppvObject = static_cast<I_YVOPluginMgr*>(p);
        return YVO_OK;
    }
    if (std::wcscmp(pctszIID, YVO_IID_EVENTMGR) == 0) {
        auto* p = new (std::nothrow) tovel::C_EventMgr();
        if (!p) return static_cast<YVORESULT>(0x8007000E);
        *ppvObject = static_cast<I_YVOEventMgr*>(p);
        return YVO_OK;
    }
    return YVO_E_NOTIMPL;
}
