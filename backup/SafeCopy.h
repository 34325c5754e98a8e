#pragma once
// File operations of the backup that must never leave a half-written file
// under its final name and must work for paths beyond 260 characters and for
// names Windows' ordinary path rules would alter (trailing dots or spaces).
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/FileSystem.h"

namespace tovel {

class C_Sha256;

enum class CopyOutcome {
    Copied,   // the destination now holds a complete copy
    Kept,     // keepExisting and the destination already existed; nothing written
    Failed,   // nothing written under the destination's name; see `error`
    Stopped,  // the stop flag was seen between two chunks; nothing written
    Changed,  // the source changed while it was read, twice; nothing written
};

// The temporary name a copy is written under before it is renamed.
std::wstring PartialCopyName(const std::wstring& destination);

// Small folders that hold partial copies, one inside each destination folder
// a pass writes to: under Wine, creating a name that does not exist yet scans
// the whole folder it goes into, so a partial created beside its target in a
// folder of thousands of files costs one such scan more than one created in a
// folder of its own (the rename into place pays its scan either way). The
// folders are removed, when empty, by the destructor.
class C_StagingFolders {
public:
    C_StagingFolders() = default;
    C_StagingFolders(const C_StagingFolders&) = delete;
    C_StagingFolders& operator=(const C_StagingFolders&) = delete;
    ~C_StagingFolders();
    // The staging folder (ending with "\") inside the folder of `destination`,
    // created on first use; empty when it cannot be made (copy beside then).
    std::wstring For(const std::wstring& destination);

private:
    std::wstring m_lastFolder, m_lastStaging;
    std::vector<std::wstring> m_made;
};

struct CopyOptions {
    bool keepExisting = false;            // never replace an existing destination
    bool lookFirst = true;                // with keepExisting: skip the copy when the destination exists
                                          // (without it an existing one is still never replaced)
    bool flushToDisk = false;             // flush the data before the rename (files that matter)
    std::function<bool()> stopRequested;  // asked between chunks
    std::wstring stagingFolder;           // where the partial copy goes (same volume); empty: beside the destination
    // Given every chunk as it is copied (restarted first): after Copied its
    // Finish gives the copy's SHA-256 without reading the file again.
    C_Sha256* hasher = nullptr;
    // Called once the complete copy waits under its temporary name, right
    // before it replaces the destination; false (with a system error) keeps
    // the destination as it is and fails the copy. afterReplace then says
    // whether the copy took the destination's place.
    std::function<bool(DWORD& error)> beforeReplace;
    std::function<void(bool replaced)> afterReplace;
};

// Copies `source` to a temporary name beside `destination`, then renames it
// into place, so the destination is either untouched or complete. The last
// write time is carried over. A source whose size or last-write time moved
// while it was read is read once more; moving again, it is Changed.
// `error` receives the system error on failure.
CopyOutcome CopyFileSafely(const std::wstring& source, const std::wstring& destination, const CopyOptions& options,
                           DWORD& error);

// Why a Changed copy is not in the backup.
constexpr const wchar_t* kChangedWhileCopied = L"复制期间文件仍在被修改（大小或修改时间有变），重试一次后仍未复制";

// Short readable text for a system error code ("拒绝访问。" etc. from the system,
// or "错误 0x%08X" when it has none).
std::wstring SystemErrorText(DWORD error);

}  // namespace tovel
