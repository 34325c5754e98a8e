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
#include <unordered_set>
#include <vector>

#include "backup/FetchProgress.h"
#include "base/FlushQueue.h"
#include "backup/ManifestBuilder.h"
#include "backup/Sha256.h"
#include "base/Handles.h"
#include "base/ServiceInterfaces.h"

// What running one failed item again needs: a file of a copy pass, or a
// message of the attachment pass. Empty for failures that are not of one item.
struct RetryItem {
    std::wstring sourceRoot, destinationRoot, relative;  // a copy pass's file
    bool keepExisting = false;
    int64_t msgId = 0;  // an attachment pass's message
    bool Empty() const { return relative.empty() && msgId == 0; }
};

// One thing the backup could not place in the copy, with the reason.
struct FetchFailure {
    std::wstring path;
    std::wstring reason;
    RetryItem item;
};

struct FetchResult {
    bool cancelled = false;
    uint64_t filesCopied = 0;        // files written by the copy passes and the attachment pass
    uint64_t messagesRewritten = 0;  // messages whose attachment path was changed
    uint64_t filesUnchanged = 0;     // received files the copy already held with the same size and time
    bool archiveWritten = false;
    bool manifestWritten = false;  // the user's list of checksums and summary describe this backup
    // Not started for want of space: what it would write (with the margin)
    // and what the tool's volume has free.
    bool notEnoughSpace = false;
    uint64_t bytesNeeded = 0;
    uint64_t bytesFree = 0;
    // Set when the job ended before its passes had run (the backup folders
    // unknown, an unexpected error): why. What it wrote is no whole backup.
    std::wstring abortReason;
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

// Where the job gets its database and archive services. The defaults load
// "SQLite3.dll" and "YvoZip.dll" from the tool's folder for each use; the
// owner handed back holds the library until the object is released.
struct FetchServices {
    std::function<tovel::ComPtr<I_YVODatabase>()> createDatabase;
    std::function<tovel::ComPtr<I_YVOZip>()> createZip;
    // Free bytes on the volume of `folder` for this user; false when unknown.
    std::function<bool(const std::wstring& folder, uint64_t& freeBytes)> freeSpace;
    // Makes sure a file the backup wrote is on the disk, not only in the
    // system's cache; false with the system error. Unset: FlushFileToDisk.
    std::function<bool(const std::wstring& path, unsigned long& error)> flushFile;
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
    FetchContext(FetchProgress& progress, FetchServices services, std::string databaseKey, SyncIdentity identity = {});

    FetchProgress& Progress() { return m_progress; }
    const FetchServices& Services() const { return m_services; }
    const std::string& DatabaseKey() const { return m_databaseKey; }
    const SyncIdentity& Identity() const { return m_identity; }

    // The stop flag: set from any thread, checked by the passes between files,
    // between chunks of a large file and between passes.
    void RequestStop() { m_stop.store(true, std::memory_order_relaxed); }
    bool StopRequested() const { return m_stop.load(std::memory_order_relaxed); }

    // Records and logs something that could not be placed in the copy; it is
    // tied to the item the passes say they are working on.
    void AddFailure(const std::wstring& path, const std::wstring& reason);
    void SetCurrentItem(RetryItem item) { m_currentItem = std::move(item); }
    void ClearCurrentItem() { m_currentItem = RetryItem(); }
    const RetryItem& CurrentItem() const { return m_currentItem; }
    void CountCopied() { ++m_result.filesCopied; }
    void CountRewritten() { ++m_result.messagesRewritten; }
    void CountUnchanged() { ++m_result.filesUnchanged; }
    // Destination files a pass of this backup has written or kept: a later
    // keeping pass leaves them as they are.
    void MarkPlaced(const std::wstring& destination);
    bool Placed(const std::wstring& destination) const;
    // Files written without being flushed (received files, attachments, the
    // archive): flushed from threads of their own while the passes go on.
    // FlushWritten waits until they are all on the disk, before a list of
    // checksums vouches for them, recording those it could not put there.
    // False when stopped.
    void NoteUnflushed(const std::wstring& path) { m_flush.Add(path); }
    bool FlushWritten();
    // Drops the files FlushWritten was not called for; returns once no flush runs.
    void AbandonFlushes() { m_flush.Abandon(); }
    // Destination files found damaged or missing in the copy: a keeping pass
    // copies them again even when size and time agree with the source.
    void MustReplace(const std::wstring& destination);
    bool MustBeReplaced(const std::wstring& destination) const;
    FetchResult& Result() { return m_result; }
    // The list of checksums this backup builds, and the hasher the copy
    // passes feed as they copy.
    tovel::C_ManifestBuilder& Manifest() { return m_manifest; }
    tovel::C_Sha256& Hasher() { return m_hasher; }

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
    tovel::C_ManifestBuilder m_manifest;
    std::unordered_set<std::wstring> m_placed;   // upper-cased
    std::unordered_set<std::wstring> m_replace;  // upper-cased
    RetryItem m_currentItem;
    tovel::C_Sha256 m_hasher;
    tovel::C_FlushQueue m_flush;  // after what its threads' flushes use
};
