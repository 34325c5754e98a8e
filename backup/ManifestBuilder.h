#pragma once
// Collects, while a backup runs, what goes into its list of checksums: the
// files it wrote (hashed as they were copied) and the files it kept (hashed
// at the end, or taken from the previous list when the copy has not been
// written since that list was). Files changed in place after their copy (the
// databases, which SyncUser and the attachment pass write to) are noted as
// kept with no time, and so hashed at the end as they are then. Used on the
// worker thread only.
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
    // lists, and the user whose copy they describe; reads the list an
    // earlier backup of that user left there.
    void Begin(const std::wstring& toolFolder, uint32_t userId);
    bool Started() const { return !m_toolFolder.empty(); }
    const std::wstring& ToolFolder() const { return m_toolFolder; }
    std::wstring ManifestFile() const;
    std::wstring InfoFile() const;
    // The summary the earlier list came with (the earlier versions' single
    // one when that is what was read).
    const std::wstring& PreviousInfoFile() const { return m_previousInfo; }

    // A file this backup has just written, with its digest, size and last-write time.
    void NoteWritten(const std::wstring& fullPath, const std::string& sha256, uint64_t size, uint64_t lastWrite);
    // A file this backup found in the copy and kept. The earlier list may
    // vouch for it only when the copy has not been written since that list
    // was (its creation and change times, which the rename of a new copy
    // sets, are older); a last-write time of 0 asks for hashing anyway.
    void NoteKept(const std::wstring& fullPath, uint64_t size, uint64_t lastWrite);
    // A file a keeping pass found with its source's size and last-write time.
    // True when the copy may stay (noted as kept): the earlier list vouches
    // for it, or it was written since that list and still hashes to the
    // digest listed there, or the earlier list does not name it (hashed at
    // the end). False when it was written since and no longer holds what
    // the list vouched for, or cannot be read: the caller copies it again.
    bool KeepIfIntact(const std::wstring& fullPath, uint64_t size, uint64_t lastWrite, C_Sha256& hasher,
                      const std::function<bool()>& stop);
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
    };
    std::wstring m_toolFolder;
    uint32_t m_userId = 0;
    std::wstring m_previousInfo;
    bool m_previousLegacy = false;  // read from the earlier versions' single list
    std::map<std::string, Entry> m_entries;                   // by manifest path
    std::unordered_map<std::string, std::string> m_previous;  // path -> digest of the earlier list
    uint64_t m_previousWritten = 0;                           // the earlier list's last-write time
    // True when the copy at `fullPath` has not been written since the earlier list.
    bool UnwrittenSincePrevious(const std::wstring& fullPath) const;
};

// Size and last-write time (FILETIME as a number) of a file; false when there is none.
bool FileStamp(const std::wstring& path, uint64_t& size, uint64_t& lastWrite);
// The latest of a file's creation, change and last-write times (FILETIME as
// a number): when its content or name was last set. 0 when unknown.
uint64_t LastRewritten(const std::wstring& path);

}  // namespace tovel
