#pragma once
// The copy passes of a backup: list the files of one source folder, copy
// them into the destination folder, then bring the copied contact table up to
// date.
#include <string>
#include <vector>

class FetchContext;

struct CopyTask {
    std::wstring sourceRoot;       // ends with "\"
    std::wstring destinationRoot;  // ends with "\"
    std::vector<std::wstring> files;  // relative to both roots
};

// Appends the files below task.sourceRoot + subpath to task.files, going
// `depth` folder levels down; returns the number of entries in task.files.
size_t FindFiles(CopyTask& task, int depth, const std::wstring& subpath);

// Copies every listed file (existing destinations are replaced, or kept when
// keepExisting), reporting percent and status, and then runs SyncUser on the
// destination root. Files that cannot be copied are recorded in the context
// and the pass goes on. Returns false when the stop flag ended it early.
bool CopyFiles(const CopyTask& task, bool keepExisting, FetchContext& context);
