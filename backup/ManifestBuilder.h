#pragma once
// Collects, while a backup runs, what goes into its list of checksums: the
// files it wrote (hashed as they were copied) and the files it kept (hashed
// at the end, or taken from the previous list when the file has not changed
// since that list was written). Files changed in place after their copy (the
// databases, which SyncUser and the attachment pass write to) are hashed
// again at the end. Used on the worker thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>

#include "backup/Manifest.h"

namespace tovel {

class C_Sha256;

class C_ManifestBuilder {
public:
    // The tool's folder (ending with "\") whose Yvo_Data folder holds the
    // lists; reads the list an earlier backup left there.
    void Begin(const std::wstring& toolFolder);
    bool Started() const { return !m_toolFolder.empty(); }
    const std::wstring& ToolFolder() const { return m_toolFolder; }
    std::wstring ManifestFile() const;
    std::wstring InfoFile() const;

    // A file this backup has just written, with its digest, size and last-write time.
    void NoteWritten(const std::wstring& fullPath, const std::string& sha256, uint64_t size, uint64_t lastWrite,
                     bool mayChangeLater = false);
    // A file this backup found in the copy and kept; its last-write time
    // decides whether the earlier list may vouch for it (0: hash it).
    void NoteKept(const std::wstring& fullPath, uint64_t size, uint64_t lastWrite);
    // Keeps every file of the earlier list that is still there (a retry
    // adds to the backup it repairs); files written since are hashed again.
    void KeepPrevious();
    // True when this backup has already written or kept the file.
    bool Holds(const std::wstring& fullPath) const;

    // Hashes what still needs it and writes both files. Files that cannot be
    // read are left out and reported through `failed`. False when the lists
    // could not be written (`error`) or `stop` asked to stop.
    bool Finish(C_Sha256& hasher, BackupInfo info, const std::function<bool()>& stop,
                const std::function<void(const std::wstring& path, const std::wstring& reason)>& failed,
                unsigned long& error);
    // Entries as they stand (after Finish: as written).
    size_t Count() const { return m_entries.size(); }
    uint64_t Bytes() const;

private:
    struct Entry {
        std::string sha256;  // empty: hash at the end
        uint64_t size = 0;
        uint64_t lastWrite = 0;
        bool checkChanged = false;  // hash again when size or time moved
    };
    std::wstring m_toolFolder;
    std::map<std::string, Entry> m_entries;                   // by manifest path
    std::unordered_map<std::string, std::string> m_previous;  // path -> digest of the earlier list
    uint64_t m_previousWritten = 0;                           // the earlier list's last-write time
};

// Size and last-write time (FILETIME as a number) of a file; false when there is none.
bool FileStamp(const std::wstring& path, uint64_t& size, uint64_t& lastWrite);

}  // namespace tovel
