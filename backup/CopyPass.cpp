#include "backup/CopyPass.h"

#include <windows.h>

#include "backup/FetchContext.h"
#include "backup/FolderListing.h"
#include "backup/SafeCopy.h"
#include "backup/SyncUser.h"
#include "host/Handles.h"
#include "host/Log.h"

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
        }
    } while (FindNextFileW(find.Get(), &data));
    return task.files.size();
}

bool CopyFiles(const CopyTask& task, bool keepExisting, FetchContext& context) {
    const size_t n = task.files.empty() ? 1 : task.files.size();
    context.Progress().SetPercent(0);
    tovel::CopyOptions options;
    options.keepExisting = keepExisting;
    // Overwritten files are the databases: make sure a replaced copy is on disk.
    options.flushToDisk = !keepExisting;
    options.stopRequested = [&context] { return context.StopRequested(); };
    // A keeping pass learns what the destination holds from one listing per
    // folder instead of looking for each name (see C_FolderListing).
    options.lookFirst = false;
    tovel::C_FolderListing present;
    tovel::C_StagingFolders staging;  // the databases' pass writes beside its few files
    std::wstring createdFolder;
    for (size_t i = 1; i <= task.files.size(); ++i) {
        if (context.StopRequested()) return false;
        const std::wstring& relative = task.files[i - 1];
        context.Progress().SetPercentAndStatus(static_cast<int>(static_cast<double>(i) / n * 100.0), relative);
        YVO_LOG_AT("C_FeatchWnd::CopyFiles", L"%s%s", context.StageLabel().c_str(), relative.c_str());

        const std::wstring source = task.sourceRoot + relative;
        const std::wstring destination = task.destinationRoot + relative;
        const std::wstring folder = destination.substr(0, destination.find_last_of(L'\\') + 1);
        if (folder != createdFolder) {
            if (!tovel::CreateFolderTree(folder)) {
                context.AddFailure(source, L"cannot create folder " + folder + L": " +
                                               tovel::SystemErrorText(GetLastError()));
                continue;
            }
            createdFolder = folder;
        }
        if (keepExisting) {
            const int64_t existing = present.Lookup(destination);
            if (existing == tovel::C_FolderListing::kFolder) {
                context.AddFailure(source, L"a folder of the copy has its name: " + destination);
                continue;
            }
            if (existing != tovel::C_FolderListing::kNoFile) continue;  // kept
            options.stagingFolder = staging.For(destination);
        }
        DWORD error = 0;
        switch (tovel::CopyFileSafely(source, destination, options, error)) {
            case tovel::CopyOutcome::Copied:
                context.CountCopied();
                if (keepExisting) present.Note(destination, 0);
                break;
            case tovel::CopyOutcome::Kept: break;
            case tovel::CopyOutcome::Stopped: return false;
            case tovel::CopyOutcome::Failed: context.AddFailure(source, tovel::SystemErrorText(error)); break;
        }
    }
    (void)SyncUser(task.destinationRoot + L"Contacts.db", task.destinationRoot + L"Cache.db", context);
    return !context.StopRequested();
}
