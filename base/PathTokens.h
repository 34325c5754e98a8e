#pragma once
// Path tokens and the data-root variables.
//
// Configured paths carry tokens such as "$(Exe)" or "$(LoginId)"; they expand
// against the executable's folder, the client's data roots and the signed-in
// user. The variables "Yvo_Data" and "Yvo_Files" choose between the client's
// live folders and the tool's copy for every later lookup in the process.
#include <string>

// Folder named by `folderName` with a trailing "\" in `buffer`, created if needed.
// Returns its length, 0 on failure.
int YvoGetPath(const wchar_t* folderName, wchar_t* buffer, int bufferSize);
// Expands one folder token and one "$(LoginName)" in place; new length or 0 (cleared).
int YvoReplaceToken(std::wstring& path);
// Creates the folder part of `path` with all parents; 1 on success.
int YvoMakeDir(const wchar_t* path);

void SetLoginTokens(const wchar_t* loginName, unsigned long loginId);
unsigned long ParseNumberText(const wchar_t* text);

namespace tovel {
// Appends a component with a "\" between; returns the new length (0 on failure).
size_t AppendPath(std::wstring& path, const wchar_t* component);
// Splits "dir\name.ext" at the last "\" (else last "/"): folder keeps no separator.
void SplitPath(const std::wstring& path, std::wstring& folder, std::wstring& fileName);
// Splits a file name at its last ".": extension without the dot.
void SplitExtension(const std::wstring& fileName, std::wstring& name, std::wstring& extension);
// Convenience: YvoGetPath into a string ("" on failure).
std::wstring GetPath(const wchar_t* folderName);
// Convenience: a copy with the tokens expanded ("" on failure).
std::wstring ExpandTokens(const std::wstring& path);
// Test seam: "$(Exe)" and the folders below it resolve to `folder` instead of
// the executable's folder, so that test processes running side by side never
// share the build's bin folder. Empty goes back to the executable's folder.
void SetToolFolder(const std::wstring& folder);
}  // namespace tovel
