// YvoPluginMgr.dll: the event manager's dispatch and thread protocol, and the
// plug-in manager's start and shut-down of its plug-ins.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/ClientInterfaces.h"
#include "base/Handles.h"
#include "base/PluginDll.h"

namespace {

// The DLL is loaded on first use and shared by every test in the process; the static initialiser
// runs Load once, and every later call still records a failure if that load failed.
C_PluginDll& Library() {
    static C_PluginDll s_dll(YVO_IID_PLUGINMGR, false);
    static bool s_loaded = s_dll.Load(L"YvoPluginMgr.dll");
    EXPECT_TRUE(s_loaded);
    return s_dll;
}

template <typename T>
tovel::ComPtr<T> Create(const wchar_t* iid) {
    tovel::ComPtr<T> p;
    EXPECT_EQ(Library().YvoCreateInterface(iid, p.PutVoid()), YVO_OK) << "create";
    return p;
}

// What the handlers saw, as "context:event:parameter".
struct Journal {
    std::mutex lock;
    std::vector<std::string> entries;
    // Handlers may run on several threads, so appends are serialised by the mutex.
    void Add(const std::string& e) {
        std::lock_guard<std::mutex> g(lock);
        entries.push_back(e);
    }
};
// A global because handlers receive only their context pointer, which carries the label; each test
// sets it for its own run and clears it afterwards.
Journal* g_journal = nullptr;

void HandlerA(UINT id, ULONG_PTR p, void* ctx) {
    // For example, context "c", event 572 and parameter 0x8001 are recorded as "c:572:32769".
    g_journal->Add(std::string(static_cast<const char*>(ctx)) + ":" + std::to_string(id) + ":" + std::to_string(p));
}
// A second function address, so one event can hold two distinct handlers.
void HandlerB(UINT id, ULONG_PTR p, void* ctx) { HandlerA(id, p, ctx); }

TEST(EventMgr, DispatchesByIdInRegistrationOrder) {
    Journal journal;
    g_journal = &journal;
    auto events = Create<I_YVOEventMgr>(YVO_IID_EVENTMGR);
    char a[] = "a", b[] = "b", c[] = "c";
    // RegisterEvent returns 1 when the handler is added. Registering HandlerA again for 578 fails
    // even with another context, so duplicates are judged by event and handler, and a null handler
    // is refused.
    EXPECT_EQ(events->RegisterEvent(578, &HandlerB, b), 1);
    EXPECT_EQ(events->RegisterEvent(578, &HandlerA, a), 1);
    EXPECT_EQ(events->RegisterEvent(572, &HandlerA, c), 1);
    EXPECT_EQ(events->RegisterEvent(578, &HandlerA, c), 0);  // the pair is already registered
    EXPECT_EQ(events->RegisterEvent(578, nullptr, a), 0);

    // SendEvent returns the number of handlers it called: 2 for 578 (b, then a, in registration
    // order), 1 for 572, and 0 for an event with no handlers.
    EXPECT_EQ(events->SendEvent(578, 0), 2);
    EXPECT_EQ(events->SendEvent(572, 0x8001), 1);
    EXPECT_EQ(events->SendEvent(1, 0), 0);
    // UnregisterEvent returns 1 when it removed a registration and 0 when none matched.
    EXPECT_EQ(events->UnregisterEvent(578, &HandlerB), 1);
    EXPECT_EQ(events->UnregisterEvent(578, &HandlerB), 0);
    EXPECT_EQ(events->SendEvent(578, 9), 1);
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"b:578:0", "a:578:0", "c:572:32769", "a:578:9"}));
    g_journal = nullptr;
}

// A handler that takes itself and the next handler off during dispatch.
I_YVOEventMgr* g_events = nullptr;
std::atomic<int> g_secondCalls{0};
void SecondHandler(UINT, ULONG_PTR, void*) { ++g_secondCalls; }
// Removes itself and the next handler from inside dispatch; this must not deadlock, and the
// removed handler must not run in the same send.
void SelfRemovingHandler(UINT id, ULONG_PTR, void*) {
    g_events->UnregisterEvent(id, &SelfRemovingHandler);
    g_events->UnregisterEvent(id, &SecondHandler);
}

TEST(EventMgr, HandlerMayUnregisterDuringDispatchWithoutDeadlock) {
    auto events = Create<I_YVOEventMgr>(YVO_IID_EVENTMGR);
    g_events = events.Get();
    g_secondCalls = 0;
    events->RegisterEvent(7, &SelfRemovingHandler, nullptr);
    events->RegisterEvent(7, &SecondHandler, nullptr);
    EXPECT_EQ(events->SendEvent(7, 0), 1);  // the second was removed before its turn
    // Both handlers are gone, so the second send calls nobody.
    EXPECT_EQ(events->SendEvent(7, 0), 0);
    EXPECT_EQ(g_secondCalls, 0);
    g_events = nullptr;
}

// Unregister must not return while another thread is still inside the
// handler: the caller frees the handler's context right after.
struct SlowContext {
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
};
// The sleep keeps the call running long enough for the main thread to reach UnregisterEvent during
// it; finished is set only at the very end.
void SlowHandler(UINT, ULONG_PTR, void* ctx) {
    auto* c = static_cast<SlowContext*>(ctx);
    c->entered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    c->finished = true;
}

TEST(EventMgr, UnregisterWaitsForACallInProgressOnAnotherThread) {
    auto events = Create<I_YVOEventMgr>(YVO_IID_EVENTMGR);
    SlowContext context;
    events->RegisterEvent(9, &SlowHandler, &context);
    std::thread sender([&] { events->SendEvent(9, 0); });
    while (!context.entered) std::this_thread::yield();
    EXPECT_EQ(events->UnregisterEvent(9, &SlowHandler), 1);
    // finished can only be true here if UnregisterEvent waited for the 150 ms call to end.
    EXPECT_TRUE(context.finished);
    sender.join();
}

std::atomic<int> g_counted{0};
void CountingHandler(UINT, ULONG_PTR, void*) { ++g_counted; }
void OtherHandler(UINT, ULONG_PTR, void*) {}

TEST(EventMgr, ConcurrentSendsAndRegistrationsLoseNoCall) {
    auto events = Create<I_YVOEventMgr>(YVO_IID_EVENTMGR);
    g_counted = 0;
    events->RegisterEvent(5, &CountingHandler, nullptr);
    constexpr int kSenders = 4, kSends = 2000;
    std::atomic<bool> stop{false};
    // Keeps adding and removing a second handler on the same event, so senders dispatch while the
    // handler list is changing.
    std::thread churn([&] {
        while (!stop) {
            events->RegisterEvent(5, &OtherHandler, nullptr);
            events->UnregisterEvent(5, &OtherHandler);
        }
    });
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&] {
            for (int i = 0; i < kSends; ++i) events->SendEvent(5, i);
        });
    for (auto& t : senders) t.join();
    stop = true;
    churn.join();
    // CountingHandler stays registered throughout, so each of the 4 × 2000 sends must call it
    // once, 8000 calls in all.
    EXPECT_EQ(g_counted, kSenders * kSends);
}

// A plug-in that records its start and stop into a shared list.
class FakePlugin final : public I_YVOPlugin {
public:
    // The journal is held by reference and must outlive the plug-in; the plug-ins live on the
    // test's stack, so Release never deletes them.
    FakePlugin(const char* name, bool startsOk, std::vector<std::string>& journal)
        : m_name(name), m_startsOk(startsOk), m_journal(journal) {}
    YVORESULT QueryInterface(const wchar_t*, void**) override { return YVO_E_NOTIMPL; }
    ULONG AddRef() override { return ++m_cRef; }
    ULONG Release() override { return --m_cRef; }  // owned by the test
    BOOL InitPlugin(I_YVOEventMgr* pEventMgr, void*) override {
        // Records whether an event manager was passed in, so the test can see what the manager
        // hands to its plug-ins.
        m_journal.push_back(m_name + (pEventMgr ? ":init+events" : ":init"));
        return m_startsOk;
    }
    void ExitPlugin() override { m_journal.push_back(m_name + ":exit"); }
    ULONG Refs() const { return m_cRef; }

private:
    std::string m_name;
    bool m_startsOk;
    std::vector<std::string>& m_journal;
    // Starts at 1 for the test's own reference; Refs shows how many references the manager added.
    ULONG m_cRef = 1;
};

TEST(PluginMgr, ExitShutsTheStartedPluginsDownInReverseAndReleasesThem) {
    auto manager = Create<I_YVOPluginMgr>(YVO_IID_PLUGINMGR);
    auto events = Create<I_YVOEventMgr>(YVO_IID_EVENTMGR);
    // The bootstrap tells the managers apart from other objects by run-time type.
    EXPECT_NE(dynamic_cast<I_YVOPlugin*>(static_cast<I_YVOUnknown*>(manager.Get())), nullptr);
    EXPECT_EQ(dynamic_cast<I_YVOPlugin*>(static_cast<I_YVOUnknown*>(events.Get())), nullptr);

    std::vector<std::string> journal;
    FakePlugin first("first", true, journal), failing("failing", false, journal), second("second", true, journal);
    // The manager is started with the event manager first; the plug-in added with nullptr still
    // gets one, as "first:init+events" shows.
    EXPECT_TRUE(manager->InitPlugin(events.Get(), nullptr));
    EXPECT_EQ(manager->AddPlugin(&first, nullptr), 1);    // started with the manager's event manager
    EXPECT_EQ(manager->AddPlugin(&failing, nullptr), 0);  // not kept
    EXPECT_EQ(manager->AddPlugin(nullptr, nullptr), 0);
    EXPECT_EQ(manager->AddPlugin(&second, events.Get()), 1);
    EXPECT_EQ(manager->GetPluginCount(), 2);
    // The manager holds one reference to each plug-in it keeps, giving a count of 2. The failing
    // plug-in is started but not kept, so its count stays at 1.
    EXPECT_EQ(first.Refs(), 2u);
    EXPECT_EQ(failing.Refs(), 1u);

    // Exit stops the kept plug-ins in reverse order of adding (second, then first) and releases
    // them back to a count of 1. The failing plug-in gets no exit.
    manager->ExitPlugin();
    manager->ExitPlugin();  // nothing left to stop
    EXPECT_EQ(journal, (std::vector<std::string>{"first:init+events", "failing:init+events", "second:init+events",
                                                 "second:exit", "first:exit"}));
    EXPECT_EQ(manager->GetPluginCount(), 0);
    EXPECT_EQ(first.Refs(), 1u);
    EXPECT_EQ(second.Refs(), 1u);
}

TEST(PluginMgr, FactoryKnowsOnlyItsTwoIds) {
    // Preset to 1 so that the factory clearing the out pointer for an id it does not know can be
    // checked.
    void* pv = reinterpret_cast<void*>(1);
    EXPECT_LT(Library().YvoCreateInterface(YVO_IID_LOGGER, &pv), 0);
    EXPECT_EQ(pv, nullptr);
}

}  // namespace
