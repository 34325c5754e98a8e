#include "backup/CopyPass.h"

#include <windows.h>

#include "backup/FetchContext.h"
#include "backup/FolderListing.h"
#include "backup/ManifestBuilder.h"
#include "backup/SafeCopy.h"
#include "backup/SyncUser.h"
#include "base/Handles.h"
#include "base/Log.h"

size_t FindFiles(CopyTask& task, int depth, const std::wstring& subpath) {
    const std::wstring pattern = tovel::ToLongPath(task.sourceRoot + subpath + L"*");
    WIN32_FIND_DATAW data;
    tovel::UniqueFind find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                            FIND_FIRST_EX_LARGE_FETCH));
    if (!find) return task.files.size();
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
    return task.files.size();
}

const wchar_t* const kDatabaseCompanions[3] = {L"-journal", L"-wal", L"-shm"};

namespace {

CopyTask::Stamp SourceStamp(const CopyTask& task, size_t index) {
    if (index < task.stamps.size()) return task.stamps[index];
    CopyTask::Stamp stamp;
    (void)tovel::FileStamp(task.sourceRoot + task.files[index], stamp.size, stamp.lastWrite);
    return stamp;
}

// Removes the copy's companions of `destination` that the pass does not bring
// itself; false (with the failure recorded) when one stays.
bool RemoveStaleCompanions(const CopyTask& task, const std::wstring& relative, const std::wstring& source,
                           FetchContext& context) {
    for (const wchar_t* suffix : kDatabaseCompanions) {
        const std::wstring companion = relative + suffix;
        bool listed = false;
        for (const std::wstring& file : task.files)
            listed = listed || tovel::UpperCaseName(file) == tovel::UpperCaseName(companion);
        if (listed) continue;
        const std::wstring stale = tovel::ToLongPath(task.destinationRoot + companion);
        if (GetFileAttributesW(stale.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
        YVO_LOG_AT("C_FeatchWnd::CopyFiles", L"Removing the stale %s", companion.c_str());
        if (!DeleteFileW(stale.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
            context.AddFailure(source,
                               L"无法删除副本中残留的 " + companion + L"：" + tovel::SystemErrorText(GetLastError()));
            return false;
        }
    }
    return true;
}

}  // namespace

uint64_t BytesToCopy(const CopyTask& task, bool keepExisting, std::unordered_set<std::wstring>& placed) {
    uint64_t bytes = 0;
    tovel::C_FolderListing present;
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
            if (existing == static_cast<int64_t>(stamp.size) && lastWrite == stamp.lastWrite) continue;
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
    options.hasher = listing ? &context.Hasher() : nullptr;
    // A keeping pass learns what the destination holds from one listing per
    // folder instead of looking for each name (see C_FolderListing).
    options.lookFirst = false;
    tovel::C_FolderListing present;
    tovel::C_StagingFolders staging;  // the databases' pass writes beside its few files
    std::wstring createdFolder;
    for (size_t i = 1; i <= task.files.size(); ++i) {
        if (context.StopRequested()) return false;
        const std::wstring& relative = task.files[i - 1];
        const CopyTask::Stamp stamp = SourceStamp(task, i - 1);
        context.Progress().SetPercentAndStatus(static_cast<int>(static_cast<double>(i) / n * 100.0), relative);
        YVO_LOG_AT("C_FeatchWnd::CopyFiles", L"%s%s", context.StageLabel().c_str(), relative.c_str());

        const std::wstring source = task.sourceRoot + relative;
        const std::wstring destination = task.destinationRoot + relative;
        const std::wstring folder = destination.substr(0, destination.find_last_of(L'\\') + 1);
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
                if (existing == static_cast<int64_t>(stamp.size) && lastWrite == stamp.lastWrite &&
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
        } else if (!RemoveStaleCompanions(task, relative, source, context)) {
            continue;
        }
        DWORD error = 0;
        switch (tovel::CopyFileSafely(source, destination, options, error)) {
        case tovel::CopyOutcome::Copied: {
            context.CountCopied();
            context.MarkPlaced(destination);
            if (keepExisting) present.Note(destination, static_cast<int64_t>(stamp.size), stamp.lastWrite);
            std::string sha256;
            if (listing && context.Hasher().Finish(sha256))
                context.Manifest().NoteWritten(destination, sha256, stamp.size, stamp.lastWrite, !keepExisting);
            else if (listing)
                context.Manifest().NoteKept(destination, stamp.size, 0);  // hashed at the end
            break;
        }
        case tovel::CopyOutcome::Kept: {
            context.MarkPlaced(destination);
            uint64_t size = 0, lastWrite = 0;
            if (listing && tovel::FileStamp(destination, size, lastWrite))
                context.Manifest().NoteKept(destination, size, 0);
            break;
        }
        case tovel::CopyOutcome::Stopped: context.ClearCurrentItem(); return false;
        case tovel::CopyOutcome::Failed: context.AddFailure(source, tovel::SystemErrorText(error)); break;
        }
    }
    context.ClearCurrentItem();
    (void)SyncUser(task.destinationRoot + L"Contacts.db", task.destinationRoot + L"Cache.db", context);
    return !context.StopRequested();
}
