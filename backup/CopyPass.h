#pragma once
// The copy passes of a backup: list the files of one source folder, copy
// them into the destination folder, then bring the copied contact table up to
// date.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

class FetchContext;

struct CopyTask {
    std::wstring sourceRoot;          // ends with "\"
    std::wstring destinationRoot;     // ends with "\"
    std::vector<std::wstring> files;  // relative to both roots
    // Size and last-write time (FILETIME as a number) of each source file as
    // listed, in the order of `files`.
    struct Stamp {
        uint64_t size = 0;
        uint64_t lastWrite = 0;
    };
    std::vector<Stamp> stamps;
    // Folders FindFiles could not list (or list to the end), with the
    // system's error: their files are missing from `files`.
    struct ListingError {
        std::wstring folder;  // full path, ends with "\"
        unsigned long error = 0;
    };
    std::vector<ListingError> listingErrors;
};

// Appends the files below task.sourceRoot + subpath to task.files, going
// `depth` folder levels down; returns the number of entries in task.files.
// A folder that cannot be listed, the root included, goes to
// task.listingErrors.
size_t FindFiles(CopyTask& task, int depth, const std::wstring& subpath);

// Copies every listed file, reporting percent and status, and then runs
// SyncUser on the destination root. Without keepExisting (the databases)
// every file is copied and replaces the copy's, whose stale SQLite journals
// are removed first. With keepExisting (received files) a copy that already
// has the source's size and last-write time is left alone (counted as
// unchanged), a copy that differs is replaced, and a name an earlier pass of
// the same backup has placed is kept. Files that cannot be copied are
// recorded in the context and the pass goes on. Returns false when the stop
// flag ended it early.
bool CopyFiles(const CopyTask& task, bool keepExisting, FetchContext& context);

// Bytes the pass would write: without keepExisting every listed file; with
// it the files whose copy is missing or differs in size or time, skipping the
// names in `placed` (upper-cased full destination paths), which it extends
// so that the next pass's estimate skips this pass's names.
uint64_t BytesToCopy(const CopyTask& task, bool keepExisting, std::unordered_set<std::wstring>& placed);

// Whether a copy whose last-write time is `copy` (FILETIME as a number) still
// has its source's time `source` on a volume of the file system named
// `fileSystem` (as GetVolumeInformation gives it). NTFS and the others keep
// 100 ns; exFAT keeps 10 ms; FAT keeps 2 s in local time, so a copy made
// before a change to or from daylight saving time reads one hour off.
bool SameWriteTime(uint64_t source, uint64_t copy, const std::wstring& fileSystem);
// The file system name of the volume `folder` lies on (the folder need not
// exist yet); empty when it cannot be told.
std::wstring VolumeFileSystem(const std::wstring& folder);

// The SQLite companions of a database a new copy must not meet: a journal
// left by an interrupted write would be taken as hot and rolled back into it.
extern const wchar_t* const kDatabaseCompanions[3];  // "-journal", "-wal", "-shm"
// The failure recorded when the copied contact table could not be filled.
extern const wchar_t* const kSyncFailed;
