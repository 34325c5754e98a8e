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
};

// Appends the files below task.sourceRoot + subpath to task.files, going
// `depth` folder levels down; returns the number of entries in task.files.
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

// The SQLite companions of a database a new copy must not meet: a journal
// left by an interrupted write would be taken as hot and rolled back into it.
extern const wchar_t* const kDatabaseCompanions[3];  // "-journal", "-wal", "-shm"
