#pragma once
// Entry names inside an archive, both ways: the stored name of a file being
// packed, and the checked target path of an entry being extracted.
#include <string>

namespace yvozip {

// Decodes a stored entry name: UTF-8 when the entry's general-purpose flag
// has bit 11 set, else the ANSI code page. False when the bytes do not decode.
bool DecodeEntryName(const std::string& stored, bool utf8Flag, std::wstring& nameOut);

// Maps a decoded entry name onto a path below `folder` (a full path without a
// trailing separator). Refuses, with a reason, any name that could land
// elsewhere or alias a device: empty names, absolute and UNC paths, drive
// letters and streams (any ':'), ".." segments, reserved device names (CON,
// NUL, COM1...), characters Windows forbids in names, and segments ending in
// a dot or a space (Windows would drop those and make two names one).
// `isFolder` tells whether the entry is a folder (its name ends in '/').
bool MapEntryToTarget(const std::wstring& folder, const std::wstring& name, std::wstring& targetOut, bool& isFolder,
                      const wchar_t*& reasonOut);

}  // namespace yvozip
