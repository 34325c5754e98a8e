/*
 * Keeps a list of event handlers and calls the matching ones for each sent event. Registrations
 * are shared_ptr objects so SendEvent can work on a snapshot while UnregisterEvent erases them.
 * bActive and the callers list, both guarded by m_lock, let an unregistered handler be skipped and
 * let UnregisterEvent wait on m_callDone until other threads have left it. Handlers run with no
 * lock held, so they may register, unregister or send events themselves.
 */
#include "platform/pluginmgr/EventMgr.h"

#include <algorithm>
#include <cwchar>

namespace tovel {

YVORESULT C_EventMgr::QueryInterface(const wchar_t* pctszIID, void** ppvObject) noexcept {
    if (!ppvObject) return YVO_E_POINTER;
    *ppvObject = nullptr;
    if (!pctszIID) return YVO_E_INVALIDARG;
    if (std::wcscmp(pctszIID, YVO_IID_EVENTMGR) != 0) return YVO_E_NOTIMPL;
    AddRef();
    *ppvObject = static_cast<I_YVOEventMgr*>(this);
    return YVO_OK;
}

ULONG C_EventMgr::AddRef() noexcept { return ++m_cRef; }

ULONG C_EventMgr::Release() noexcept {
    ULONG n = --m_cRef;
    if (n == 0) delete this;
    return n;
}

LONG C_EventMgr::RegisterEvent(UINT uEventId, PFN_YvoEventHandler pfnHandler, void* pContext) noexcept {
    if (!pfnHandler) return 0;
    try {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& r : m_registrations) {
            // A pair already registered is refused whatever its context, so the list holds at most
            // one entry per event and handler.
            if (r->uEventId == uEventId && r->pfnHandler == pfnHandler) return 0;
        }
        auto r = std::make_shared<Registration>();
        r->uEventId = uEventId;
        r->pfnHandler = pfnHandler;
        r->pContext = pContext;
        m_registrations.push_back(std::move(r));
        return 1;
    } catch (...) {
        return 0;
    }
}

LONG C_EventMgr::UnregisterEvent(UINT uEventId, PFN_YvoEventHandler pfnHandler) noexcept {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(m_lock);
    std::vector<std::shared_ptr<Registration>> removed;
    for (auto it = m_registrations.begin(); it != m_registrations.end();) {
        if ((*it)->uEventId == uEventId && (*it)->pfnHandler == pfnHandler) {
            (*it)->bActive = false;
            removed.push_back(std::move(*it));
            it = m_registrations.erase(it);
        } else {
            ++it;
        }
    }
    // Wait for other threads still inside a removed handler; a handler that
    // unregisters itself does not wait for its own call.
    m_callDone.wait(lock, [&] {
        // Example: thread T runs the handler and unregisters it from inside; callers holds only T,
        // so the wait ends at once.
        for (const auto& r : removed) {
            for (const auto& id : r->callers) {
                if (id != self) return false;
            }
        }
        return true;
    });
    // Because RegisterEvent refuses duplicates, this is 0 or 1.
    return static_cast<LONG>(removed.size());
}

LONG C_EventMgr::SendEvent(UINT uEventId, ULONG_PTR ulParameter) noexcept {
    const std::thread::id self = std::this_thread::get_id();
    std::vector<std::shared_ptr<Registration>> targets;
    try {
        // Handlers registered while this send runs are not in the snapshot and are not called this
        // time.
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& r : m_registrations) {
            if (r->uEventId == uEventId) targets.push_back(r);
        }
    } catch (...) {
        return 0;
    }
    LONG called = 0;
    for (const auto& r : targets) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Unregistered by an earlier handler of this same event.
            if (!r->bActive) continue;
            try {
                // One entry per active call, so a re-entered handler is listed once per nesting
                // level.
                r->callers.push_back(self);
            } catch (...) {
                continue;
            }
        }
        try {
            r->pfnHandler(uEventId, ulParameter, r->pContext);
        } catch (...) {
            // A handler's failure stays with the handler.
        }
        // A handler that threw is still counted.
        ++called;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Removes a single entry for this thread, keeping those of outer nested calls.
            auto it = std::find(r->callers.begin(), r->callers.end(), self);
            if (it != r->callers.end()) r->callers.erase(it);
        }
        // Wakes any UnregisterEvent waiting for this registration to be left.
        m_callDone.notify_all();
    }
    return called;
}

}  // namespace tovel
