#include "backup/CopyPass.h"

#include <windows.h>

#include <algorithm>
#include <deque>

#include "backup/CopyPool.h"
#include "backup/FetchContext.h"
#include "backup/FolderListing.h"
#include "backup/ManifestBuilder.h"
#include "backup/SafeCopy.h"
#include "backup/SyncUser.h"
#include "base/Convert.h"
#include "base/Handles.h"
#include "base/Log.h"

size_t FindFiles(CopyTask& task, int depth, const std::wstring& subpath) {
    const std::wstring pattern = tovel::ToLongPath(task.sourceRoot + subpath + L"*");
    WIN32_FIND_DATAW data;
    tovel::UniqueFind find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                            FIND_FIRST_EX_LARGE_FETCH));
    if (!find) {
        task.listingErrors.push_back(CopyTask::ListingError{task.sourceRoot + subpath, GetLastError()});
        return task.files.size();
    }
    do {
        const std::wstring name = data.cFileName;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (name == L"." || name == L"..") continue;
            if (depth >= 1) FindFiles(task, depth - 1, subpath + name + L"\\");
        } else {
            task.files.push_back(subpath + name);
            task.stamps.push_back(CopyTask::Stamp{(static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                                                  (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                                      data.ftLastWriteTime.dwLowDateTime});
        }
    } while (FindNextFileW(find.Get(), &data));
    const DWORD ended = GetLastError();
    if (ended != ERROR_NO_MORE_FILES)
        task.listingErrors.push_back(CopyTask::ListingError{task.sourceRoot + subpath, ended});
    return task.files.size();
}

bool SameWriteTime(uint64_t source, uint64_t copy, const std::wstring& fileSystem) {
    constexpr uint64_t kMillisecond = 10000;  // FILETIME counts 100 ns
    constexpr uint64_t kHour = 3600ull * 1000 * kMillisecond;
    const uint64_t apart = source > copy ? source - copy : copy - source;
    const std::wstring name = tovel::UpperCaseName(fileSystem);
    if (name.compare(0, 3, L"FAT") == 0) {  // FAT, FAT12, FAT16, FAT32
        constexpr uint64_t kTick = 2000 * kMillisecond;
        return apart < kTick || (apart > kHour - kTick && apart < kHour + kTick);
    }
    if (name == L"EXFAT") return apart < 10 * kMillisecond;
    return apart == 0;
}

std::wstring VolumeFileSystem(const std::wstring& folder) {
    std::wstring path = folder;
    while (!path.empty() && !tovel::FolderExists(path)) {
        while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
        const size_t cut = path.find_last_of(L"\\/");
        path.resize(cut == std::wstring::npos ? 0 : cut + 1);
    }
    wchar_t volume[MAX_PATH + 1] = {};
    wchar_t name[MAX_PATH + 1] = {};
    if (path.empty() || !GetVolumePathNameW(path.c_str(), volume, MAX_PATH + 1) ||
        !GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1))
        return std::wstring();
    return name;
}

const wchar_t* const kDatabaseCompanions[3] = {L"-journal", L"-wal", L"-shm"};
const wchar_t* const kSyncFailed = L"副本的联系人表未能从缓存数据库更新，副本中可能缺少同事的姓名";

namespace {

CopyTask::Stamp SourceStamp(const CopyTask& task, size_t index) {
    if (index < task.stamps.size()) return task.stamps[index];
    CopyTask::Stamp stamp;
    (void)tovel::FileStamp(task.sourceRoot + task.files[index], stamp.size, stamp.lastWrite);
    return stamp;
}

// Whether `relative` names the journal, log or shared-memory file of another
// file of the pass (the database it belongs to goes in `database`).
bool IsCompanionOf(const CopyTask& task, const std::wstring& relative, std::wstring& database) {
    const std::wstring upper = tovel::UpperCaseName(relative);
    for (const wchar_t* suffix : kDatabaseCompanions) {
        const std::wstring tail = tovel::UpperCaseName(suffix);
        if (upper.size() <= tail.size() || upper.compare(upper.size() - tail.size(), tail.size(), tail) != 0) continue;
        const std::wstring base = upper.substr(0, upper.size() - tail.size());
        for (const std::wstring& file : task.files) {
            if (tovel::UpperCaseName(file) != base) continue;
            database = file;
            return true;
        }
    }
    return false;
}

// The journal files an earlier copy of one database left beside it: a new
// copy must not meet them (SQLite would take a journal for a hot one and
// "roll it back" into the new copy), and the old copy must keep them until
// the new one has replaced it (without its journal an interrupted write of
// the old copy stays half done). They are put aside while the complete new
// copy moves in, then dropped, or put back when it does not move in.
class C_StaleCompanions {
public:
    explicit C_StaleCompanions(std::wstring destination) : m_destination(std::move(destination)) {}
    bool PutAside(DWORD& error) {
        for (const wchar_t* suffix : kDatabaseCompanions) {
            const std::wstring companion = tovel::ToLongPath(m_destination + suffix);
            if (GetFileAttributesW(companion.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
            if (!MoveFileExW(companion.c_str(), (companion + kAside).c_str(), MOVEFILE_REPLACE_EXISTING)) {
                error = GetLastError();
                m_failed = m_destination + suffix;
                Finish(false);
                return false;
            }
            m_aside.push_back(companion);
        }
        return true;
    }
    void Finish(bool replaced) {
        for (const std::wstring& companion : m_aside) {
            const std::wstring aside = companion + kAside;
            if (replaced ? DeleteFileW(aside.c_str())
                         : MoveFileExW(aside.c_str(), companion.c_str(), MOVEFILE_REPLACE_EXISTING))
                continue;
            YVO_LOG_AT("C_FeatchWnd::CopyFiles", L"%s %s: error %lu", replaced ? L"Cannot remove" : L"Cannot restore",
                       aside.c_str(), GetLastError());
        }
        m_aside.clear();
    }
    // The companion that could not be put aside, empty when none failed.
    const std::wstring& Failed() const { return m_failed; }

private:
    static constexpr const wchar_t* kAside = L".tovel-stale";
    std::wstring m_destination;
    std::vector<std::wstring> m_aside;
    std::wstring m_failed;
};

// Brings a copied database whose copied journal is hot (the client was
// killed inside a write) to a consistent state: the first read through the
// database service rolls the journal back (or a log forward) and, once the
// database is closed, SQLite removes the journal files it no longer needs.
void SettleJournal(const std::wstring& database, FetchContext& context) {
    if (!context.Services().createDatabase) return;
    tovel::ComPtr<I_YVODatabase> db = context.Services().createDatabase();
    const std::string& key = context.DatabaseKey();
    if (!db || db->Open(tovel::ToUtf8(database).c_str(), kSqliteOpenFlags) != 0 ||
        db->Key(key.data(), static_cast<int>(key.size())) != 0) {
        YVO_LOG_AT("C_FeatchWnd::CopyFiles", L"Cannot open %s to settle its journal", database.c_str());
        return;
    }
    tovel::ComPtr<I_YVOStatement> read =
        db.AdoptFromSameLibrary(db->Query("SELECT count(*) FROM sqlite_master;", nullptr, nullptr));
    if (!read || read->Step() != kSqliteRow)
        YVO_LOG_AT("C_FeatchWnd::CopyFiles", L"Cannot read %s to settle its journal: %S", database.c_str(),
                   db->ErrorMessage() ? db->ErrorMessage() : "");
}
}  // namespace

uint64_t BytesToCopy(const CopyTask& task, bool keepExisting, std::unordered_set<std::wstring>& placed) {
    uint64_t bytes = 0;
    tovel::C_FolderListing present;
    const std::wstring fileSystem = keepExisting ? VolumeFileSystem(task.destinationRoot) : std::wstring();
    for (size_t i = 0; i < task.files.size(); ++i) {
        const CopyTask::Stamp stamp = SourceStamp(task, i);
        if (keepExisting) {
            const std::wstring destination = task.destinationRoot + task.files[i];
            const std::wstring key = tovel::UpperCaseName(destination);
            if (placed.count(key)) continue;
            placed.insert(key);
            uint64_t lastWrite = 0;
            const int64_t existing = present.Lookup(destination, lastWrite);
            if (existing == tovel::C_FolderListing::kFolder) continue;
            if (existing == static_cast<int64_t>(stamp.size) && SameWriteTime(stamp.lastWrite, lastWrite, fileSystem))
                continue;
            bytes += stamp.size;
            continue;
        }
        bytes += stamp.size;
    }
    return bytes;
}

bool CopyFiles(const CopyTask& task, bool keepExisting, FetchContext& context) {
    const size_t n = task.files.empty() ? 1 : task.files.size();
    context.Progress().SetPercent(0);
    const bool listing = context.Manifest().Started();
    tovel::CopyOptions options;
    options.keepExisting = keepExisting;
    // Overwritten files are the databases: make sure a replaced copy is on disk.
    options.flushToDisk = !keepExisting;
    options.stopRequested = [&context] { return context.StopRequested(); };
    // Received files are hashed as they are copied, by the pool's threads.
    // The databases are not: SyncUser and the attachment pass write to them
    // afterwards, so the list hashes them at the end, once, as they are then.
    const bool hash = listing && keepExisting;
    // A keeping pass learns what the destination holds from one listing per
    // folder instead of looking for each name (see C_FolderListing).
    options.lookFirst = false;
    tovel::C_FolderListing present;
    const std::wstring fileSystem = keepExisting ? VolumeFileSystem(task.destinationRoot) : std::wstring();
    tovel::C_StagingFolders staging;  // the databases' pass writes beside its few files
    std::wstring createdFolder;
    // A database's journal files go after the database, so that an old copy
    // never meets a new journal.
    std::vector<size_t> order;
    std::vector<size_t> companions;
    for (size_t k = 0; k < task.files.size(); ++k) {
        std::wstring database;
        (!keepExisting && IsCompanionOf(task, task.files[k], database) ? companions : order).push_back(k);
    }
    order.insert(order.end(), companions.begin(), companions.end());
    std::vector<std::wstring> journaled;         // databases copied with their journal
    std::vector<std::wstring> copiedCompanions;  // listed once the databases have settled

    // One file's copy, from the decision to copy it until its result is noted.
    struct Placing {
        std::wstring relative, source, destination;
        CopyTask::Stamp stamp;
        bool companion = false;
        std::wstring database;  // of a companion
    };
    // Records what became of a copy; false when it was stopped.
    auto note = [&](const Placing& file, const tovel::C_CopyPool::Result& copy, const std::wstring& staleFailed) {
        context.SetCurrentItem(RetryItem{task.sourceRoot, task.destinationRoot, file.relative, keepExisting, 0});
        switch (copy.outcome) {
        case tovel::CopyOutcome::Copied:
            context.CountCopied();
            context.MarkPlaced(file.destination);
            if (!options.flushToDisk) context.NoteUnflushed(file.destination);
            if (keepExisting)
                present.Note(file.destination, static_cast<int64_t>(file.stamp.size), file.stamp.lastWrite);
            if (file.companion) {
                copiedCompanions.push_back(file.destination);
                const std::wstring upper = tovel::UpperCaseName(file.relative);
                if (upper.compare(upper.size() - 4, 4, L"-SHM") != 0 &&
                    std::find(journaled.begin(), journaled.end(), file.database) == journaled.end())
                    journaled.push_back(file.database);
                break;
            }
            if (copy.hashed)
                context.Manifest().NoteWritten(file.destination, copy.sha256, file.stamp.size, file.stamp.lastWrite);
            else if (listing)
                context.Manifest().NoteKept(file.destination, file.stamp.size, 0);  // hashed at the end
            break;
        case tovel::CopyOutcome::Kept: {
            context.MarkPlaced(file.destination);
            uint64_t size = 0, lastWrite = 0;
            if (listing && tovel::FileStamp(file.destination, size, lastWrite))
                context.Manifest().NoteKept(file.destination, size, 0);
            break;
        }
        case tovel::CopyOutcome::Stopped: return false;
        case tovel::CopyOutcome::Changed: context.AddFailure(file.source, tovel::kChangedWhileCopied); break;
        case tovel::CopyOutcome::Failed:
            context.AddFailure(file.source, staleFailed.empty() ? tovel::SystemErrorText(copy.error)
                                                                : L"无法移开副本中残留的 " + staleFailed + L"：" +
                                                                      tovel::SystemErrorText(copy.error));
            break;
        }
        return true;
    };
    // Received files are copied on the pool's threads while this one decides
    // what comes next; their results are noted here, oldest first, so the
    // pass records the same things in the same order as one copying alone.
    // The databases (few, with their journals' order) are copied here.
    std::deque<Placing> inFlight;                 // the pool's copies, oldest first
    std::unordered_set<std::wstring> inFlightTo;  // their destinations, upper-cased
    tovel::C_CopyPool pool;                       // after `staging`: its copies end first
    bool stopped = false;
    auto noteOldest = [&] {
        const Placing file = std::move(inFlight.front());
        inFlight.pop_front();
        inFlightTo.erase(tovel::UpperCaseName(file.destination));
        if (!note(file, pool.TakeOldest(), std::wstring())) stopped = true;
    };
    auto noteAll = [&] {
        while (!inFlight.empty()) noteOldest();
    };

    for (size_t i = 1; i <= order.size() && !stopped; ++i) {
        if (context.StopRequested()) {
            stopped = true;
            break;
        }
        const std::wstring& relative = task.files[order[i - 1]];
        const CopyTask::Stamp stamp = SourceStamp(task, order[i - 1]);
        context.Progress().SetPercentAndStatus(static_cast<int>(static_cast<double>(i) / n * 100.0), relative);
        YVO_LOG_AT("C_FeatchWnd::CopyFiles", L"%s%s", context.StageLabel().c_str(), relative.c_str());

        Placing file{relative, task.sourceRoot + relative, task.destinationRoot + relative, stamp};
        const std::wstring& source = file.source;
        const std::wstring& destination = file.destination;
        const std::wstring folder = destination.substr(0, destination.find_last_of(L'\\') + 1);
        // A name whose copy is still under way (two names that differ only in
        // case, where the source's file system tells them apart) waits for it.
        if (!inFlight.empty() && inFlightTo.count(tovel::UpperCaseName(destination))) noteAll();
        context.SetCurrentItem(RetryItem{task.sourceRoot, task.destinationRoot, relative, keepExisting, 0});
        if (folder != createdFolder) {
            if (!tovel::CreateFolderTree(folder)) {
                context.AddFailure(source,
                                   L"无法创建文件夹 " + folder + L"：" + tovel::SystemErrorText(GetLastError()));
                continue;
            }
            createdFolder = folder;
        }
        options.keepExisting = keepExisting;
        if (keepExisting) {
            uint64_t lastWrite = 0;
            const int64_t existing = present.Lookup(destination, lastWrite);
            if (existing == tovel::C_FolderListing::kFolder) {
                context.AddFailure(source, L"副本中有同名文件夹：" + destination);
                continue;
            }
            if (existing != tovel::C_FolderListing::kNoFile) {
                // Placed by an earlier pass of this backup: that one wins.
                if (context.Placed(destination)) continue;
                // A copy Verify found damaged, or one written since the last
                // list that no longer holds what that list vouched for, is
                // copied again although it looks unchanged.
                if (existing == static_cast<int64_t>(stamp.size) && SameWriteTime(stamp.lastWrite, lastWrite, fileSystem) &&
                    !context.MustBeReplaced(destination) &&
                    (!listing || context.Manifest().KeepIfIntact(destination, stamp.size, lastWrite,
                                                                 context.Hasher(), options.stopRequested))) {
                    context.CountUnchanged();
                    context.MarkPlaced(destination);
                    continue;
                }
                options.keepExisting = false;  // changed since the earlier backup: replace
            }
            options.stagingFolder = staging.For(destination);
            if (pool.Full()) noteOldest();
            inFlightTo.insert(tovel::UpperCaseName(destination));
            inFlight.push_back(file);
            pool.Add(tovel::C_CopyPool::Copy{source, destination, options, hash});
            continue;
        }
        C_StaleCompanions stale(destination);
        options.beforeReplace = [&stale](DWORD& error) { return stale.PutAside(error); };
        options.afterReplace = [&stale](bool replaced) { stale.Finish(replaced); };
        file.companion = IsCompanionOf(task, relative, file.database);
        tovel::C_CopyPool::Result copy;
        copy.outcome = tovel::CopyFileSafely(source, destination, options, copy.error);
        if (!note(file, copy, stale.Failed())) stopped = true;
    }
    noteAll();
    if (stopped) {
        context.ClearCurrentItem();
        return false;
    }
    context.ClearCurrentItem();
    // A journal copied from a client killed inside a write is hot: it is
    // rolled back in the copy now, before the archive, the contact table and
    // the list of checksums see the database. What is left of the journals
    // is listed like any other file.
    for (const std::wstring& database : journaled) SettleJournal(task.destinationRoot + database, context);
    for (const std::wstring& left : copiedCompanions) {
        uint64_t size = 0, lastWrite = 0;
        if (listing && tovel::FileStamp(left, size, lastWrite)) context.Manifest().NoteKept(left, size, 0);
    }
    // A pass whose destination holds the two databases (the databases' pass)
    // must leave the copy's contact table filled; a retry of the contact
    // database runs this again.
    const std::wstring contacts = task.destinationRoot + L"Contacts.db", cache = task.destinationRoot + L"Cache.db";
    if (SyncUser(contacts, cache, context) == 0 && tovel::FileExists(contacts) && tovel::FileExists(cache) &&
        !context.StopRequested()) {
        for (const std::wstring& file : task.files)
            if (tovel::UpperCaseName(file) == L"CONTACTS.DB")
                context.SetCurrentItem(RetryItem{task.sourceRoot, task.destinationRoot, file, keepExisting, 0});
        context.AddFailure(contacts, kSyncFailed);
        context.ClearCurrentItem();
    }
    return !context.StopRequested();
}
