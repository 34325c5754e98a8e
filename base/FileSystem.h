#pragma once
// Files and folders: the long form of a path, existence tests, folder
// creation and removal. Every test and creation goes through the "\\?\" form
// of an absolute path, so paths beyond 260 characters and names the ordinary
// path rules would alter (trailing dots or spaces) work.
#include <cstdint>
#include <string>

namespace tovel {

// The "\\?\" form of an absolute path ("\\?\UNC\..." for a share), with "/"
// turned into "\" and "." and ".." segments resolved as the ordinary rules
// would. Relative or already prefixed paths come back unchanged (apart from
// the separators).
std::wstring ToLongPath(const std::wstring& path);

// True when a file (not a folder) exists at `path`.
bool FileExists(const std::wstring& path);
// Size of the file (not a folder) at `path`; false when there is no such file.
bool GetFileSize64(const std::wstring& path, uint64_t& size);
// True when a folder exists at `path` (with or without a trailing separator).
bool FolderExists(const std::wstring& path);
// Creates the folder and its missing parents; true when it exists afterwards.
bool CreateFolderTree(const std::wstring& folder);

// Removes `folder` (with or without a trailing separator) and everything below
// it. Read-only files are made writable first; a linked folder inside the tree
// is unlinked, never entered, so nothing outside the tree is touched.
// Returns true when the folder itself is gone.
bool RemoveTree(const std::wstring& folder);

}  // namespace tovel
