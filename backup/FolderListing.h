#pragma once
// What a few destination folders hold, read once with one directory sweep
// each and kept up to date by the caller as it writes.
//
// Under Wine every lookup of a name that does not exist scans the whole folder
// (names are matched without regard to case), so probing a large folder name
// by name costs milliseconds per missing name; one sweep costs about as much
// as a few dozen such probes. Names are compared the way the file system
// compares them: without regard to case.
#include <cstdint>
#include <string>
#include <unordered_map>

namespace tovel {

class C_FolderListing {
public:
    static constexpr int64_t kNoFile = -1;
    static constexpr int64_t kFolder = -2;

    // Size of the file at `path` (a full path), kFolder for a folder, kNoFile
    // when nothing of that name is there. The first look into a folder lists
    // it; a folder that cannot be listed counts as empty.
    int64_t Lookup(const std::wstring& path);
    // Records that the caller has just written a file of `size` bytes at `path`
    // (or found one there that the listing missed).
    void Note(const std::wstring& path, int64_t size, uint64_t lastWrite = 0);
    // Lookup with the file's last-write time (FILETIME as a number; 0 when
    // the listing does not know it).
    int64_t Lookup(const std::wstring& path, uint64_t& lastWrite);

private:
    struct Entry {
        int64_t size = kNoFile;
        uint64_t lastWrite = 0;
    };
    using Entries = std::unordered_map<std::wstring, Entry>;
    Entries& FolderOf(const std::wstring& path, std::wstring& upperName);

    std::unordered_map<std::wstring, Entries> m_folders;  // by upper-cased folder path
};

// `text` in upper case as names are compared by the file system.
std::wstring UpperCaseName(const std::wstring& text);

}  // namespace tovel
