#pragma once
// What a backup job carries through its passes: where it reports progress,
// the stop flag it checks, the failures it has met, the services it uses and
// the settings it needs. One per job, used only on the worker thread (apart
// from the stop flag, which the UI thread sets).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backup/FetchProgress.h"
#include "host/Handles.h"
#include "host/ServiceInterfaces.h"

class C_PluginDll;

// One thing the backup could not place in the copy, with the reason.
struct FetchFailure {
    std::wstring path;
    std::wstring reason;
};

struct FetchResult {
    bool cancelled = false;
    uint64_t filesCopied = 0;        // files written by the copy passes and the attachment pass
    uint64_t messagesRewritten = 0;  // messages whose attachment path was changed
    bool archiveWritten = false;
    std::vector<FetchFailure> failures;
};

// How a job tells its owner that it has ended. Called exactly once, on the
// worker thread, as the job's last action; the owner moves to its own thread
// from there (a posted message) before it touches any window.
class I_FetchCallback {
public:
    virtual ~I_FetchCallback() = default;
    virtual void OnFetchFinished(const FetchResult& result) noexcept = 0;
};

// A service object together with the library it came from. The object is
// released before the library is unloaded.
template <typename T>
class ServiceRef {
public:
    ServiceRef() = default;
    ServiceRef(std::shared_ptr<C_PluginDll> library, T* object) : m_library(std::move(library)), m_object(object) {}
    ServiceRef(ServiceRef&&) = default;
    ServiceRef& operator=(ServiceRef&& o) noexcept {
        m_object.Reset();
        m_object = std::move(o.m_object);
        m_library = std::move(o.m_library);
        return *this;
    }
    ~ServiceRef() { m_object.Reset(); }
    T* operator->() const { return m_object.Get(); }
    T* Get() const { return m_object.Get(); }
    explicit operator bool() const { return static_cast<bool>(m_object); }

private:
    std::shared_ptr<C_PluginDll> m_library;  // declared first: destroyed last
    tovel::ComPtr<T> m_object;
};

// Where the job gets its database and archive services. The defaults load
// "SQLite3.dll" and "YvoZip.dll" from the tool's folder for each use.
struct FetchServices {
    std::function<ServiceRef<I_YVODatabase>()> createDatabase;
    std::function<ServiceRef<I_YVOZip>()> createZip;
    static FetchServices FromToolFolder();
};

// The signed-in user as the contact table of the copy should show it.
struct SyncIdentity {
    uint32_t userId = 0;
    std::wstring loginName;
    std::wstring displayName;
    int sex = 0;
};

class FetchContext {
public:
    FetchContext(FetchProgress& progress, FetchServices services, std::string databaseKey,
                 SyncIdentity identity = {});

    FetchProgress& Progress() { return m_progress; }
    const FetchServices& Services() const { return m_services; }
    const std::string& DatabaseKey() const { return m_databaseKey; }
    const SyncIdentity& Identity() const { return m_identity; }

    // The stop flag: set from any thread, checked by the passes between files,
    // between chunks of a large file and between passes.
    void RequestStop() { m_stop.store(true, std::memory_order_relaxed); }
    bool StopRequested() const { return m_stop.load(std::memory_order_relaxed); }

    // Records and logs something that could not be placed in the copy.
    void AddFailure(const std::wstring& path, const std::wstring& reason);
    void CountCopied() { ++m_result.filesCopied; }
    void CountRewritten() { ++m_result.messagesRewritten; }
    FetchResult& Result() { return m_result; }

    // The stage label the copy passes log with.
    const std::wstring& StageLabel() const { return m_stageLabel; }
    void SetStage(const std::wstring& stageLabel, const std::wstring& statusText);

private:
    FetchProgress& m_progress;
    FetchServices m_services;
    std::string m_databaseKey;
    SyncIdentity m_identity;
    std::atomic<bool> m_stop{false};
    FetchResult m_result;
    std::wstring m_stageLabel;
};
