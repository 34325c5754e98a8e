#pragma once
// Scratch folders and archive inspection for the archive service tests.
#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ziptest {

// A fresh folder under %TEMP%, removed with everything in it at the end.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    const std::wstring& Path() const { return m_path; }
    std::wstring operator/(const std::wstring& rel) const { return m_path + L"\\" + rel; }

private:
    std::wstring m_path;
};

void RemoveTree(const std::wstring& path);
void MakeFolders(const std::wstring& path);
void PutFile(const std::wstring& path, const std::string& bytes);
bool Exists(const std::wstring& path);
std::string GetFile(const std::wstring& path);
// Every file and folder below `folder`, relative, '\' separated, folders end in '\'.
std::vector<std::wstring> ListTree(const std::wstring& folder);

struct StoredEntry {
    std::string rawName;  // bytes as stored
    unsigned long flag = 0;
    unsigned long method = 0;
    uint64_t size = 0;
};
std::vector<StoredEntry> ListArchive(const std::wstring& archive);

// Name bytes and general-purpose flags read straight from the local headers
// (walking them one after the other; entries below 4 GiB).
std::vector<std::pair<std::string, unsigned>> LocalHeaders(const std::wstring& archive);

// Raw deflate stream of `data`.
std::string Deflate(const std::string& data);

// Builds archives entry by entry, including ones no honest packer makes.
class ArchiveBuilder {
public:
    explicit ArchiveBuilder(const std::wstring& path);
    ~ArchiveBuilder();
    // Stores `data` deflated under the raw name bytes; flag bit 11 when utf8.
    void Add(const std::string& rawName, const std::string& data, bool utf8 = true, const char* password = nullptr);
    // Adds an already deflated stream claiming `size` bytes with `crc`.
    void AddRaw(const std::string& rawName, const std::string& deflated, uint64_t size, unsigned long crc);
    void Close();

private:
    void* m_zf;
};

}  // namespace ziptest
