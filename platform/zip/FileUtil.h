#pragma once
// Small file-system helpers shared by packing and extracting.
#include <windows.h>

#include <cstdint>
#include <string>

namespace yvozip {

// Full path without a trailing separator ("C:\" stays as it is); empty on failure.
std::wstring FullPathOf(const std::wstring& path);
// Creates the folder and any missing parents. True when it exists afterwards.
bool EnsureFolder(const std::wstring& folder);
// Name of a temporary file beside `target` that no other file uses yet.
std::wstring TempPathBeside(const std::wstring& target);
// Replaces `target` by `temp` (same folder), flushing it to disk first.
bool ReplaceWithTemp(const std::wstring& temp, const std::wstring& target);
// Local DOS date/time of a file time, as stored in zip headers.
uint32_t DosDateOf(const FILETIME& ft);
FILETIME FileTimeOfDos(uint32_t dosDate);
// Text in the ANSI code page of the calling thread ('?' for what it lacks).
std::string ToThreadAnsi(const std::wstring& wide);

}  // namespace yvozip
