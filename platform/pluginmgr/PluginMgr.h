#pragma once
// The client's plug-in manager behind "TRMO.YVOPluginMgr.PluginMgr".
#include <atomic>
#include <mutex>
#include <vector>

#include "base/ClientInterfaces.h"

namespace tovel {

class C_PluginMgr final : public I_YVOPluginMgr {
public:
    C_PluginMgr() = default;

    YVORESULT QueryInterface(const wchar_t* pctszIID, void** ppvObject) noexcept override;
    ULONG AddRef() noexcept override;
    ULONG Release() noexcept override;

    BOOL InitPlugin(I_YVOEventMgr* pEventMgr, void* pReserved) noexcept override;
    // Shuts the added plug-ins down, the last added first, and releases them.
    void ExitPlugin() noexcept override;

    LONG AddPlugin(I_YVOPlugin* pPlugin, I_YVOEventMgr* pEventMgr) noexcept override;
    LONG GetPluginCount() noexcept override;

private:
    ~C_PluginMgr();

    std::atomic<ULONG> m_cRef{1};
    std::mutex m_lock;
    I_YVOEventMgr* m_pEventMgr = nullptr;  // holds a reference
    std::vector<I_YVOPlugin*> m_plugins;   // each holds a reference
};

}  // namespace tovel
