#include "base/FileSystem.h"

#include <windows.h>

#include "base/Handles.h"

namespace tovel {

bool RemoveTree(const std::wstring& folder) {
    if (folder.empty()) return false;
    std::wstring root = folder;
    if (root.back() != L'\\' && root.back() != L'/') root += L'\\';

    WIN32_FIND_DATAW data;
    UniqueFind find(::FindFirstFileW((root + L"*").c_str(), &data));
    if (find) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = root + name;
            const bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            const bool isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            if (isFolder && !isLink) {
                RemoveTree(path);
            } else if (isFolder) {
                ::RemoveDirectoryW(path.c_str());
            } else {
                ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileW(path.c_str());
            }
        } while (::FindNextFileW(find.Get(), &data));
    }
    find.Reset();
    return ::RemoveDirectoryW(root.c_str()) != FALSE;
}

}  // namespace tovel
