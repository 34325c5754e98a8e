#pragma once
// Where a received file named in a message lies inside a files folder of the
// copy. The backup's attachment pass puts files there; the record viewer and
// the web page export look for a message's file there.
#include <string>

// The path an attachment gets inside filesFolder (which ends with "\"): the
// part of oldPath from its first "Yvo_Files" on, placed where filesFolder has
// its own "Yvo_Files"; without such a part, filesFolder + "FileRecv\" + the
// file name of oldPath.
std::wstring MapRecvPath(const std::wstring& oldPath, const std::wstring& filesFolder);

// The folder that mapped paths must stay inside: filesFolder up to and
// including its "Yvo_Files\", or filesFolder itself when it has none.
std::wstring MappedPathRoot(const std::wstring& filesFolder);

// True when `mappedPath` (from MapRecvPath) names a plain file inside
// MappedPathRoot(filesFolder): no ".", ".." or empty segments, no drive or
// stream colons, no reserved device names, no characters Windows forbids in
// names. `reason` says why not.
bool IsSafeMappedPath(const std::wstring& mappedPath, const std::wstring& filesFolder, std::wstring& reason);
