/*
 * Caches one directory listing per folder, keyed by the folder path upper-cased with slashes
 * turned into backslashes. After the first sweep, a repeated lookup of a full path costs one map
 * search. FolderOf splits a path, lists its folder the first time it is seen and returns that
 * folder's map. Lookup reads this map and Note writes into it, so a Note into a folder not yet
 * seen also triggers its sweep. UpperCaseName gives the case folding used for both the folder keys
 * and the names.
 */
#include "backup/FolderListing.h"

#include <windows.h>

#include "backup/SafeCopy.h"
#include "base/Handles.h"

namespace tovel {

std::wstring UpperCaseName(const std::wstring& text) {
    if (text.empty()) return text;
    // Plain ASCII, the usual case, without a call into the locale tables.
    bool ascii = true;
    for (wchar_t c : text) ascii = ascii && c < 0x80;
    if (ascii) {
        std::wstring upper(text);
        for (wchar_t& c : upper)
            if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
        return upper;
    }
    std::wstring upper(text.size(), L'\0');
    const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(), static_cast<int>(text.size()),
                                &upper[0], static_cast<int>(upper.size()), nullptr, nullptr, 0);
    // The output buffer is exactly as long as the input; if the mapping fails, including when
    // upper case would need more units, the name is used as given.
    if (n <= 0) return text;
    upper.resize(static_cast<size_t>(n));
    return upper;
}

C_FolderListing::Entries& C_FolderListing::FolderOf(const std::wstring& path, std::wstring& upperName) {
    const size_t cut = path.find_last_of(L"\\/");
    std::wstring folder = cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
    // Example: "C:\A/b.txt" gives the folder key "C:\A\" and the name "B.TXT"; a path without a
    // separator gives an empty folder and a search pattern of just "*".
    upperName = UpperCaseName(cut == std::wstring::npos ? path : path.substr(cut + 1));
    for (wchar_t& c : folder)
        if (c == L'/') c = L'\\';
    auto inserted = m_folders.try_emplace(UpperCaseName(folder));
    Entries& entries = inserted.first->second;
    // A folder already in the map is never swept again, even one whose listing failed and stayed
    // empty; from then on only Note changes what it holds.
    if (!inserted.second) return entries;

    WIN32_FIND_DATAW data;
    UniqueFind find(FindFirstFileExW(ToLongPath(folder + L"*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find) return entries;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        Entry& entry = entries[UpperCaseName(name)];
        // Folders get kFolder instead of a size; for files the two 32-bit halves are joined into
        // one 64-bit size, and the last-write FILETIME is joined the same way.
        entry.size = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                         ? kFolder
                         : static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
        entry.lastWrite =
            (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    } while (FindNextFileW(find.Get(), &data));
    return entries;
}

int64_t C_FolderListing::Lookup(const std::wstring& path) {
    uint64_t lastWrite = 0;
    return Lookup(path, lastWrite);
}

int64_t C_FolderListing::Lookup(const std::wstring& path, uint64_t& lastWrite) {
    std::wstring name;
    Entries& entries = FolderOf(path, name);
    auto found = entries.find(name);
    lastWrite = found == entries.end() ? 0 : found->second.lastWrite;
    return found == entries.end() ? kNoFile : found->second.size;
}

void C_FolderListing::Note(const std::wstring& path, int64_t size, uint64_t lastWrite) {
    std::wstring name;
    FolderOf(path, name)[name] = Entry{size, lastWrite};
}

}  // namespace tovel
