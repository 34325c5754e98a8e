/*
 * Turns paths into the "\\?\" long form and runs the existence, size and folder-creation tests on
 * that form. ToLongPath swaps "/" for "\", splits off a drive or server-and-share root and has
 * CollapseSegments resolve the rest. CreateFolderTree recurses on each missing parent before
 * creating a folder. RemoveTree instead lists the path as given, recursing into real subfolders,
 * unlinking linked folders and deleting files, then removes the emptied folder.
 */
#include "base/FileSystem.h"

#include <windows.h>

#include <cwchar>
#include <vector>

#include "base/Handles.h"

namespace tovel {
namespace {

// Only "X:\..." counts; "C:" or "C:name" depend on the drive's current folder and fall through to
// be returned unchanged.
bool IsDriveAbsolute(const std::wstring& p) { return p.size() >= 3 && iswalpha(p[0]) && p[1] == L':' && p[2] == L'\\'; }

// Resolves "." and ".." segments and drops empty ones after the root, as the
// ordinary path rules would; the long form takes every segment literally.
std::wstring CollapseSegments(const std::wstring& root, const std::wstring& rest) {
    // Example: root "\\?\C:\" with rest "a\.\b\..\c\" keeps segments a and c, giving
    // "\\?\C:\a\c\"; a ".." with nothing to pop is dropped, so the result never climbs above the
    // root.
    std::vector<std::wstring> segments;
    size_t start = 0;
    // The bound is inclusive so the text after the last separator is read as a segment, even when
    // it is empty.
    while (start <= rest.size()) {
        size_t end = rest.find(L'\\', start);
        if (end == std::wstring::npos) end = rest.size();
        std::wstring segment = rest.substr(start, end - start);
        if (segment == L"..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!segment.empty() && segment != L".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::wstring result = root;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i) result += L'\\';
        result += segments[i];
    }
    // A trailing separator survives only when a segment follows the root, so a bare root gets no
    // second one.
    if (!rest.empty() && rest.back() == L'\\' && !segments.empty()) result += L'\\';
    return result;
}

}  // namespace

std::wstring ToLongPath(const std::wstring& path) {
    std::wstring p(path);
    for (wchar_t& c : p)
        if (c == L'/') c = L'\\';
    if (p.compare(0, 4, L"\\\\?\\") == 0 || p.compare(0, 4, L"\\\\.\\") == 0) return p;
    if (IsDriveAbsolute(p)) return CollapseSegments(L"\\\\?\\" + p.substr(0, 3), p.substr(3));
    // Example: "\\srv\sh\a\..\b" finds server at 5 and share at 8, so the root is
    // "\\?\UNC\srv\sh\" and the result "\\?\UNC\srv\sh\b".
    if (p.size() > 2 && p[0] == L'\\' && p[1] == L'\\') {
        // \\server\share\rest: the server and share are the root.
        size_t server = p.find(L'\\', 2);
        size_t share = server == std::wstring::npos ? std::wstring::npos : p.find(L'\\', server + 1);
        if (share == std::wstring::npos) return L"\\\\?\\UNC\\" + p.substr(2);
        return CollapseSegments(L"\\\\?\\UNC\\" + p.substr(2, share - 1), p.substr(share + 1));
    }
    return p;
}

bool FileExists(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(ToLongPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool GetFileSize64(const std::wstring& path, uint64_t& size) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(ToLongPath(path).c_str(), GetFileExInfoStandard, &data)) return false;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    // Joins the two 32-bit halves; high 1 and low 0 give 4294967296.
    size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

bool FolderExists(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(ToLongPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool CreateFolderTree(const std::wstring& folder) {
    std::wstring path = ToLongPath(folder);
    while (!path.empty() && (path.back() == L'\\')) path.pop_back();
    if (path.empty()) return false;
    if (FolderExists(path)) return true;
    // Parents first: everything before the last separator (never above the
    // root of the long form, whose "\\?\C:" is a drive).
    size_t cut = path.find_last_of(L'\\');
    if (cut != std::wstring::npos && cut > 0) {
        std::wstring parent = path.substr(0, cut);
        // The parent "\\?\C:" is six characters long, so the recursion stops at the drive instead
        // of trying to create it.
        bool isRoot = parent.size() <= 6 && parent.compare(0, 4, L"\\\\?\\") == 0;
        if (!isRoot && parent.size() > 2 && !FolderExists(parent) && !CreateFolderTree(parent)) return false;
    }
    if (CreateDirectoryW(path.c_str(), nullptr)) return true;
    // Another process may have made it meanwhile; a file of that name is no folder.
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS && FolderExists(path)) return true;
    // FolderExists may overwrite the last error, so the error from CreateDirectoryW is put back
    // for the caller.
    SetLastError(error);
    return false;
}

bool RemoveTree(const std::wstring& folder) {
    if (folder.empty()) return false;
    std::wstring root = folder;
    if (root.back() != L'\\' && root.back() != L'/') root += L'\\';

    WIN32_FIND_DATAW data;
    // The pattern "root*" lists every entry; when the folder cannot be listed, only the final
    // removal below is tried.
    UniqueFind find(::FindFirstFileW((root + L"*").c_str(), &data));
    if (find) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = root + name;
            const bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            const bool isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            if (isFolder && !isLink) {
                // A failure inside the subtree is not reported here; it shows as the failure of
                // the final RemoveDirectoryW, which needs an empty folder.
                RemoveTree(path);
            } else if (isFolder) {
                ::RemoveDirectoryW(path.c_str());
            } else {
                // Only a read-only file needs its attributes cleared first (a
                // call per file costs as much as the delete under Wine).
                if (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
                    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileW(path.c_str());
            }
        } while (::FindNextFileW(find.Get(), &data));
    }
    // Closes the search handle first, so no handle of ours stays open on the folder being removed.
    find.Reset();
    return ::RemoveDirectoryW(root.c_str()) != FALSE;
}

}  // namespace tovel
