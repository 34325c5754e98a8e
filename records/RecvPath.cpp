/*
 * Places an attachment's recorded path inside the copy's files folder and vets the result:
 * MapRecvPath builds it, MappedPathRoot gives the folder it must stay within, and IsSafeMappedPath
 * strips that root and runs CheckSegment on each slash-separated piece.
 */
#include "records/RecvPath.h"

#include <cwctype>

namespace {

const wchar_t kFilesRootName[] = L"Yvo_Files";

// Takes a copy because it trims it; "Com1.log" becomes "COM1" and matches.
bool IsReservedDeviceName(std::wstring segment) {
    // Windows ignores an extension and trailing dots and spaces here: "nul.txt", "CON ."
    size_t dot = segment.find(L'.');
    if (dot != std::wstring::npos) segment.resize(dot);
    while (!segment.empty() && (segment.back() == L' ' || segment.back() == L'.')) segment.pop_back();
    for (wchar_t& c : segment) c = static_cast<wchar_t>(towupper(c));
    static const wchar_t* const kNames[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$"};
    for (const wchar_t* name : kNames)
        if (segment == name) return true;
    // Any single digit counts, so "COM0" and "LPT9" are both reserved.
    return segment.size() == 4 && (segment.compare(0, 3, L"COM") == 0 || segment.compare(0, 3, L"LPT") == 0) &&
           segment[3] >= L'0' && segment[3] <= L'9';
}

// Rules are checked in a fixed order and the first failure sets `reason`.
bool CheckSegment(const std::wstring& segment, std::wstring& reason) {
    if (segment.empty()) {
        reason = L"路径中有空段";
        return false;
    }
    // Catches ".", "..", "..." and mixes with spaces, which Windows treats as relative or empty.
    if (segment.find_first_not_of(L". ") == std::wstring::npos) {
        reason = L"相对路径段 \"" + segment + L"\"";
        return false;
    }
    for (wchar_t c : segment) {
        if (c < 0x20 || wcschr(L"<>:\"|?*", c)) {
            reason = L"\"" + segment + L"\" 中有不允许的字符";
            return false;
        }
    }
    if (IsReservedDeviceName(segment)) {
        reason = L"设备名 \"" + segment + L"\"";
        return false;
    }
    return true;
}

}  // namespace

std::wstring MapRecvPath(const std::wstring& oldPath, const std::wstring& filesFolder) {
    size_t i = oldPath.find(kFilesRootName);
    if (i != std::wstring::npos && i > 0) {
        std::wstring tail = oldPath.substr(i);
        size_t j = filesFolder.find(kFilesRootName);
        return (j != std::wstring::npos && j > 0) ? filesFolder.substr(0, j) + tail : filesFolder + tail;
    }
    // "D:\x\pic.png" becomes filesFolder + "FileRecv\pic.png"; with no slash, the whole oldPath is
    // the name.
    size_t cut = oldPath.find_last_of(L"\\/");
    return filesFolder + L"FileRecv\\" + (cut == std::wstring::npos ? oldPath : oldPath.substr(cut + 1));
}

std::wstring MappedPathRoot(const std::wstring& filesFolder) {
    size_t j = filesFolder.find(kFilesRootName);
    if (j != std::wstring::npos && j > 0) return filesFolder.substr(0, j) + kFilesRootName + L"\\";
    return filesFolder;
}

bool IsSafeMappedPath(const std::wstring& mappedPath, const std::wstring& filesFolder, std::wstring& reason) {
    const std::wstring root = MappedPathRoot(filesFolder);
    // The path must be strictly longer than the root, so the root itself is refused; the prefix
    // comparison is case-sensitive.
    if (root.empty() || mappedPath.size() <= root.size() || mappedPath.compare(0, root.size(), root) != 0) {
        reason = L"不在 " + root + L" 之内";
        return false;
    }
    const std::wstring rest = mappedPath.substr(root.size());
    size_t start = 0;
    for (;;) {
        // A doubled or trailing slash yields an empty segment, which CheckSegment rejects.
        size_t end = rest.find_first_of(L"\\/", start);
        if (!CheckSegment(rest.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start), reason))
            return false;
        if (end == std::wstring::npos) return true;
        start = end + 1;
    }
}
