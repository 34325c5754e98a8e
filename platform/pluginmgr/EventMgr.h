#pragma once
// The client's event manager behind "TRMO.YVOPluginMgr.EventMgr"; the thread
// protocol is described with I_YVOEventMgr.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/ClientInterfaces.h"

namespace tovel {

class C_EventMgr final : public I_YVOEventMgr {
public:
    C_EventMgr() = default;

    YVORESULT QueryInterface(const wchar_t* pctszIID, void** ppvObject) noexcept override;
    ULONG AddRef() noexcept override;
    ULONG Release() noexcept override;

    LONG RegisterEvent(UINT uEventId, PFN_YvoEventHandler pfnHandler, void* pContext) noexcept override;
    LONG UnregisterEvent(UINT uEventId, PFN_YvoEventHandler pfnHandler) noexcept override;
    LONG SendEvent(UINT uEventId, ULONG_PTR ulParameter) noexcept override;

private:
    struct Registration {
        UINT uEventId;
        PFN_YvoEventHandler pfnHandler;
        void* pContext;
        bool bActive = true;
        // Threads inside this handler right now (a handler may be re-entered).
        std::vector<std::thread::id> callers;
    };

    ~C_EventMgr() = default;

    std::atomic<ULONG> m_cRef{1};
    std::mutex m_lock;
    std::condition_variable m_callDone;
    std::vector<std::shared_ptr<Registration>> m_registrations;  // registration order
};

}  // namespace tovel
