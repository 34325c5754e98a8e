/*
 * Turns archive entry names into target paths. DecodeEntryName converts the stored bytes to
 * UTF-16. MapEntryToTarget screens the whole name, then splits it into segments that are checked
 * one by one with HasForbiddenChar and IsReservedDeviceName. It joins the kept segments below the
 * folder and resolves the result, refusing it unless it still lies below the folder and passes
 * through no existing reparse point. Every refusal sets a short reason text for the caller's log.
 */
#include "platform/zip/EntryName.h"

#include <windows.h>

#include <cwctype>
#include <vector>

namespace yvozip {

namespace {

// Only the part before the first dot counts, with trailing spaces cut and letters upper-cased.
// "nul .txt" gives NUL and "COM1.log" gives COM1, so both are refused, while COM10 has five
// letters and passes.
bool IsReservedDeviceName(const std::wstring& segment) {
    // Windows resolves these names in any folder and with any extension.
    std::wstring base = segment.substr(0, segment.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    for (auto& c : base) c = static_cast<wchar_t>(towupper(c));
    static const wchar_t* const kNames[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$"};
    for (const wchar_t* n : kNames) {
        if (base == n) return true;
    }
    if (base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0)) {
        wchar_t d = base[3];
        // COM1-9, LPT1-9 and their superscript-digit forms.
        if ((d >= L'1' && d <= L'9') || d == 0xB9 || d == 0xB2 || d == 0xB3) return true;
    }
    return false;
}

bool HasForbiddenChar(const std::wstring& segment) {
    for (wchar_t c : segment) {
        // Control characters below 0x20 and the listed punctuation are refused; ':' and the
        // separators are handled by MapEntryToTarget.
        if (c < 0x20 || c == L'<' || c == L'>' || c == L'"' || c == L'|' || c == L'?' || c == L'*') return true;
    }
    return false;
}

}  // namespace

// Measures first, then converts into a string of that length. MB_ERR_INVALID_CHARS makes a
// malformed byte sequence fail instead of being replaced. An empty stored name decodes to an empty
// name without error.
bool DecodeEntryName(const std::string& stored, bool utf8Flag, std::wstring& nameOut) {
    nameOut.clear();
    if (stored.empty()) return true;
    UINT cp = utf8Flag ? CP_UTF8 : CP_ACP;
    DWORD flags = MB_ERR_INVALID_CHARS;
    int n = ::MultiByteToWideChar(cp, flags, stored.data(), static_cast<int>(stored.size()), nullptr, 0);
    if (n <= 0) return false;
    nameOut.resize(static_cast<size_t>(n));
    return ::MultiByteToWideChar(cp, flags, stored.data(), static_cast<int>(stored.size()), &nameOut[0], n) == n;
}

bool MapEntryToTarget(const std::wstring& folder, const std::wstring& name, std::wstring& targetOut, bool& isFolder,
                      const wchar_t*& reasonOut) {
    targetOut.clear();
    isFolder = false;
    reasonOut = L"";
    if (name.empty()) {
        reasonOut = L"empty name";
        return false;
    }
    if (name.find(L'\0') != std::wstring::npos) {
        reasonOut = L"embedded zero";
        return false;
    }
    if (name.find(L':') != std::wstring::npos) {
        reasonOut = L"drive letter or stream";
        return false;
    }
    if (name[0] == L'/' || name[0] == L'\\') {
        reasonOut = L"absolute path";
        return false;
    }

    // Backslashes become '/' before splitting, so "a\..\b" meets the same '..' check, and a name
    // ending in either separator counts as a folder.
    std::wstring n = name;
    for (auto& c : n) {
        if (c == L'\\') c = L'/';
    }
    isFolder = n.back() == L'/';

    std::vector<std::wstring> segments;
    size_t start = 0;
    // The bound includes n.size() so the text after the last slash is visited. Empty and "."
    // segments are dropped, so "docs//./a.txt" keeps docs and a.txt, while "./" keeps nothing and
    // is refused as empty.
    while (start <= n.size()) {
        size_t slash = n.find(L'/', start);
        if (slash == std::wstring::npos) slash = n.size();
        std::wstring seg = n.substr(start, slash - start);
        start = slash + 1;
        if (seg.empty() || seg == L".") continue;
        if (seg == L"..") {
            reasonOut = L"parent folder segment";
            return false;
        }
        if (HasForbiddenChar(seg)) {
            reasonOut = L"forbidden character";
            return false;
        }
        if (seg.back() == L'.' || seg.back() == L' ') {
            reasonOut = L"segment ends in a dot or space";
            return false;
        }
        if (IsReservedDeviceName(seg)) {
            reasonOut = L"device name";
            return false;
        }
        segments.push_back(std::move(seg));
    }
    if (segments.empty()) {
        reasonOut = L"empty name";
        return false;
    }

    std::wstring joined = folder;
    for (const auto& seg : segments) {
        joined += L'\\';
        joined += seg;
    }
    // Last line of defence: the resolved path must still lie below the folder.
    DWORD need = ::GetFullPathNameW(joined.c_str(), 0, nullptr, nullptr);
    if (need == 0) {
        reasonOut = L"path cannot be resolved";
        return false;
    }
    std::wstring full(need, L'\0');
    DWORD got = ::GetFullPathNameW(joined.c_str(), need, &full[0], nullptr);
    if (got == 0 || got >= need) {
        reasonOut = L"path cannot be resolved";
        return false;
    }
    full.resize(got);
    std::wstring prefix = folder + L'\\';
    // The comparison ignores case, and a result no longer than the prefix would be the folder
    // itself.
    if (full.size() <= prefix.size() ||
        ::CompareStringOrdinal(full.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                               static_cast<int>(prefix.size()), TRUE) != CSTR_EQUAL) {
        reasonOut = L"outside the target folder";
        return false;
    }
    // A linked folder already inside the target (junction, symbolic link)
    // would carry the entry elsewhere: no entry goes through one.
    for (size_t pos = full.find(L'\\', prefix.size()); pos != std::wstring::npos; pos = full.find(L'\\', pos + 1)) {
        DWORD attrs = ::GetFileAttributesW(full.substr(0, pos).c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES) break;
        if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
            reasonOut = L"through a linked folder";
            return false;
        }
    }
    targetOut = std::move(full);
    return true;
}

}  // namespace yvozip
