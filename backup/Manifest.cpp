/*
 * Reads and writes the two per-user files of a copy below the tool's folder: a checksum list in
 * sha256sum format and a key=value summary. Paths in both are relative to the tool's folder and
 * use '/' separators. ManifestPath and ManifestFullPath convert between these and full Windows
 * paths, and PathProblem decides which relative paths may be used. Writes go through
 * WriteFileAtomically, and reads go through ReadWholeFile and Lines. The parsers append a 1-based
 * line number and a reason for each rejected line rather than stopping.
 */
#include "backup/Manifest.h"

#include <windows.h>

#include <algorithm>
#include <set>

#include "backup/FolderListing.h"
#include "backup/SafeCopy.h"
#include "base/Convert.h"
#include "base/Handles.h"

#ifndef TOVEL_VERSION
// Used only when the build defines no version, so ToolVersion always has a value.
#define TOVEL_VERSION "0.0.0"
#endif

namespace tovel {
namespace {

// A SHA-256 value is 32 bytes, written as 64 hex digits.
constexpr size_t kDigits = 64;

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// With MB_ERR_INVALID_CHARS the conversion reports 0 for any invalid sequence; an empty text is
// answered first because a zero-length call also returns 0.
bool IsValidUtf8(const std::string& text) {
    if (text.empty()) return true;
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0) >
           0;
}

// Why a manifest path may not be used, or "" when it may: it must stay below
// the tool's folder whatever reads it.
std::wstring PathProblem(const std::string& path) {
    if (path.empty()) return L"路径为空";
    if (path.find('\\') != std::string::npos) return L"路径含有反斜杠";
    if (path.find('\0') != std::string::npos || path.find('\r') != std::string::npos) return L"路径含有控制字符";
    // A leading '/' or a second character ':' as in "C:" makes the path absolute or
    // drive-relative.
    if (path[0] == '/' || (path.size() >= 2 && path[1] == ':')) return L"路径不是相对路径";
    size_t start = 0;
    // Using <= makes a trailing '/' produce a final empty segment, so "a/" is rejected just like
    // "a//b".
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return L"路径含有空段、\".\" 或 \"..\"";
        start = end + 1;
    }
    if (!IsValidUtf8(path)) return L"路径不是有效的 UTF-8";
    return std::wstring();
}

bool ReadWholeFile(const std::wstring& path, std::string& text, unsigned long& error) {
    text.clear();
    UniqueFile in(CreateFileW(ToLongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in) {
        error = GetLastError();
        return false;
    }
    // Reads 64 KiB per call; the whole file is kept in memory.
    char buffer[64 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in.Get(), buffer, sizeof buffer, &got, nullptr)) {
            error = GetLastError();
            return false;
        }
        // A successful read of 0 bytes is the end of the file.
        if (got == 0) break;
        text.append(buffer, got);
    }
    error = ERROR_SUCCESS;
    return true;
}

// Splits text into lines (without "\n" and a "\r" before it); a last line
// without "\n" counts, an empty text has no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Example: "a\r\nb" gives "a" and "b"; "a\n" gives only "a", since the loop ends when start
    // reaches the size; "\n\n" gives two empty lines.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// A failure's text on one line of the summary: no line breaks, no tab.
std::string OneLine(const std::wstring& text) {
    std::string line = ToUtf8(text);
    // Tab is the separator between path and reason in a failure line, so it cannot be allowed
    // inside either.
    for (char& c : line)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return line;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && _strnicmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// Appends the relative path of every file below `toolFolder` + `folder`
// (which ends with "\\"). The tool's partial copies (".tovel-part", left by
// a backup that was ended) are its own work files, not part of the copy.
void ListCopyFiles(const std::wstring& toolFolder, const std::wstring& folder, std::vector<std::wstring>& files) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(ToLongPath(toolFolder + folder + L"*").c_str(), &found);
    // A folder that cannot be searched adds nothing and is not reported.
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        // 11 is the length of the suffix, so names shorter than that are never skipped.
        const size_t tail = name.size() >= 11 ? name.size() - 11 : std::wstring::npos;
        if (tail != std::wstring::npos && _wcsicmp(name.c_str() + tail, L".tovel-part") == 0) continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // Folders that are reparse points, such as links or junctions, are not entered, which
            // keeps the walk inside the copy and out of loops.
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                ListCopyFiles(toolFolder, folder + name + L"\\", files);
        } else {
            files.push_back(folder + name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace

std::vector<std::wstring> ListUserCopy(const std::wstring& toolFolder, uint32_t userId) {
    const std::wstring id = std::to_wstring(userId);
    std::vector<std::wstring> files;
    // The result holds paths relative to the tool's folder, with backslashes, in the order the
    // searches return them.
    ListCopyFiles(toolFolder, L"Yvo_Data\\" + id + L"\\", files);
    ListCopyFiles(toolFolder, L"Yvo_Files\\" + id + L"\\", files);
    WIN32_FIND_DATAW found;
    // Zip files named after the id and '@' sit directly in Yvo_Data rather than under the id's
    // folder; only plain files matching that pattern are taken.
    HANDLE search = FindFirstFileW(ToLongPath(toolFolder + L"Yvo_Data\\" + id + L"@*.zip").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                files.push_back(L"Yvo_Data\\" + std::wstring(found.cFileName));
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return files;
}

std::wstring UserManifestPath(uint32_t userId) {
    return L"Yvo_Data\\backup-" + std::to_wstring(userId) + L".sha256";
}

std::wstring UserBackupInfoPath(uint32_t userId) {
    return L"Yvo_Data\\backup-" + std::to_wstring(userId) + L".info";
}

bool InUserCopy(const std::string& manifestPath, uint32_t userId) {
    const std::string id = std::to_string(userId);
    return StartsWithNoCase(manifestPath, "Yvo_Data/" + id + "/") ||
           StartsWithNoCase(manifestPath, "Yvo_Files/" + id + "/") ||
           StartsWithNoCase(manifestPath, "Yvo_Data/" + id + "@");
}

UserManifestFiles FindUserManifest(const std::wstring& toolFolder, uint32_t userId) {
    UserManifestFiles own{toolFolder + UserManifestPath(userId), toolFolder + UserBackupInfoPath(userId), false};
    // If the user's own manifest exists, it is chosen even if it later fails to read.
    if (GetFileAttributesW(ToLongPath(own.manifest).c_str()) != INVALID_FILE_ATTRIBUTES) return own;
    UserManifestFiles legacy{toolFolder + L"Yvo_Data\\" + kLegacyManifestName,
                             toolFolder + L"Yvo_Data\\" + kLegacyBackupInfoName, true};
    std::vector<ManifestEntry> entries;
    std::vector<ManifestLineError> errors;
    unsigned long error = 0;
    // Lines rejected by the parser are dropped here, so only accepted entries are tested; a legacy
    // file that cannot be read or has no entries falls back to the own paths, which do not exist.
    if (!ReadManifestFile(legacy.manifest, entries, errors, error) || entries.empty()) return own;
    // Written by one backup with only its own user's files: another user's
    // list says nothing about this user's copy.
    for (const ManifestEntry& entry : entries)
        if (!InUserCopy(entry.path, userId)) return own;
    return legacy;
}

bool ManifestPath(const std::wstring& toolFolder, const std::wstring& fullPath, std::string& relative) {
    relative.clear();
    // The full path must be strictly longer than the folder, and the folder part is matched
    // without case. Example: tool folder "D:\T\" and "d:\t\Yvo_Data\1\a.db" give
    // "Yvo_Data/1/a.db"; a tool folder without a trailing backslash leaves a leading '/' that
    // PathProblem rejects.
    if (toolFolder.empty() || fullPath.size() <= toolFolder.size()) return false;
    if (UpperCaseName(fullPath.substr(0, toolFolder.size())) != UpperCaseName(toolFolder)) return false;
    std::wstring rest = fullPath.substr(toolFolder.size());
    for (wchar_t& c : rest)
        if (c == L'\\') c = L'/';
    relative = ToUtf8(rest);
    return PathProblem(relative).empty();
}

std::wstring ManifestFullPath(const std::wstring& toolFolder, const std::string& relative) {
    // The relative path is joined as it is, without going through PathProblem.
    std::wstring rest = FromUtf8(relative);
    for (wchar_t& c : rest)
        if (c == L'/') c = L'\\';
    return toolFolder + rest;
}

std::string FormatManifest(std::vector<ManifestEntry> entries) {
    // The list is taken by value and sorted by the bytes of its paths, so the same files always
    // give the same text.
    std::sort(entries.begin(), entries.end(),
              [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
    std::string text;
    // 120 bytes per line is an estimate: 64 digits, two spaces, the path and a newline.
    text.reserve(entries.size() * 120);
    for (const ManifestEntry& entry : entries) {
        text += entry.sha256;
        text += "  ";
        text += entry.path;
        text += '\n';
    }
    return text;
}

bool ParseManifest(const std::string& text, std::vector<ManifestEntry>& entries,
                   std::vector<ManifestLineError>& errors) {
    std::set<std::string> seen;
    const std::vector<std::string> lines = Lines(text);
    // Entries and errors are appended to, not cleared; the result reports only errors added by
    // this call.
    const size_t before = errors.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        auto reject = [&](const std::wstring& reason) { errors.push_back(ManifestLineError{i + 1, reason}); };
        if (line.empty()) {
            reject(L"空行");
            continue;
        }
        // 67 is the shortest possible line: 64 digits, two separator characters and one path
        // character.
        if (line.size() < kDigits + 3) {
            reject(L"行太短，不是“校验值  路径”的格式");
            continue;
        }
        if (!std::all_of(line.begin(), line.begin() + kDigits, IsLowerHex)) {
            reject(L"校验值不是 64 位小写十六进制数");
            continue;
        }
        // sha256sum writes " *" instead of the second space for binary mode.
        if (line[kDigits] != ' ' || (line[kDigits + 1] != ' ' && line[kDigits + 1] != '*')) {
            reject(L"校验值后面不是两个空格");
            continue;
        }
        // The path starts after the two separator characters, whichever form was used.
        ManifestEntry entry{line.substr(0, kDigits), line.substr(kDigits + 2)};
        const std::wstring problem = PathProblem(entry.path);
        if (!problem.empty()) {
            reject(problem);
            continue;
        }
        // Duplicates are exact byte matches, so two paths that differ only in case are both kept.
        if (!seen.insert(entry.path).second) {
            reject(L"路径重复");
            continue;
        }
        entries.push_back(std::move(entry));
    }
    return errors.size() == before;
}

bool WriteFileAtomically(const std::wstring& path, const std::string& text, unsigned long& error) {
    const std::wstring target = ToLongPath(path);
    // A name of its own per writer: two backups of different users may end
    // at the same moment in one tool folder.
    const std::wstring partial = ToLongPath(PartialCopyName(path + L"." + std::to_wstring(GetCurrentProcessId()) +
                                                            L"." + std::to_wstring(GetCurrentThreadId())));
    {
        // Sharing mode 0 keeps others out of the temporary file while it is written; the handle is
        // closed at the end of this block, before the rename.
        UniqueFile out(
            CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!out) {
            error = GetLastError();
            return false;
        }
        size_t done = 0;
        while (done < text.size()) {
            // Writes are cut into pieces of at most 1 MiB so each length fits the DWORD that
            // WriteFile takes.
            const DWORD part = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 20));
            DWORD put = 0;
            if (!WriteFile(out.Get(), text.data() + done, part, &put, nullptr) || put != part) {
                // A short write may leave no error code, so ERROR_WRITE_FAULT is reported then.
                error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
                out.Reset();
                DeleteFileW(partial.c_str());
                return false;
            }
            done += part;
        }
        // The data is flushed to disk before the rename, so the target never names a file whose
        // contents are still unwritten.
        if (!FlushFileBuffers(out.Get())) {
            error = GetLastError();
            out.Reset();
            DeleteFileW(partial.c_str());
            return false;
        }
    }
    // On any failure the temporary file is deleted and the target is left as it was.
    if (!MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
        DeleteFileW(partial.c_str());
        return false;
    }
    error = ERROR_SUCCESS;
    return true;
}

bool WriteManifest(const std::wstring& path, std::vector<ManifestEntry> entries, unsigned long& error) {
    return WriteFileAtomically(path, FormatManifest(std::move(entries)), error);
}

bool ReadManifestFile(const std::wstring& path, std::vector<ManifestEntry>& entries,
                      std::vector<ManifestLineError>& errors, unsigned long& error) {
    std::string text;
    if (!ReadWholeFile(path, text, error)) return false;
    (void)ParseManifest(text, entries, errors);
    return true;
}

std::string FormatBackupInfo(const BackupInfo& info) {
    std::string text;
    // Keys are written in a fixed order, one per line, with each failure on its own line as path,
    // tab and reason.
    text += "time=" + ToUtf8(info.time) + "\n";
    text += "version=" + ToUtf8(info.version) + "\n";
    text += "files=" + std::to_string(info.files) + "\n";
    text += "bytes=" + std::to_string(info.bytes) + "\n";
    text += "unchanged=" + std::to_string(info.unchanged) + "\n";
    text += "failed=" + std::to_string(info.failed) + "\n";
    for (const BackupFailure& failure : info.failures)
        text += "failure=" + OneLine(failure.path) + "\t" + OneLine(failure.reason) + "\n";
    return text;
}

bool ParseBackupInfo(const std::string& text, BackupInfo& info, std::vector<ManifestLineError>& errors) {
    const size_t before = errors.size();
    const std::vector<std::string> lines = Lines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty()) continue;
        // The key ends at the first '=', so a value may itself contain '='; a line starting with
        // '=' has no key.
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) {
            errors.push_back(ManifestLineError{i + 1, L"不是“键=值”的格式"});
            continue;
        }
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        uint64_t* count = key == "files"       ? &info.files
                          : key == "bytes"     ? &info.bytes
                          : key == "unchanged" ? &info.unchanged
                          : key == "failed"    ? &info.failed
                                               : nullptr;
        if (count) {
            // At most 19 digits keeps stoull from overflowing, since the largest such number is
            // below 2^64; a rejected count leaves the earlier value.
            if (value.empty() || value.size() > 19 ||
                !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                errors.push_back(ManifestLineError{i + 1, L"数目不是非负整数"});
                continue;
            }
            *count = std::stoull(value);
        } else if (key == "time") {
            info.time = FromUtf8(value);
        } else if (key == "version") {
            info.version = FromUtf8(value);
        } else if (key == "failure") {
            const size_t tab = value.find('\t');
            // Without a tab, the whole value is the path and the reason is empty.
            info.failures.push_back(BackupFailure{FromUtf8(value.substr(0, tab)),
                                                  tab == std::string::npos ? std::wstring()
                                                                           : FromUtf8(value.substr(tab + 1))});
        }
    }
    return errors.size() == before;
}

bool WriteBackupInfo(const std::wstring& path, const BackupInfo& info, unsigned long& error) {
    return WriteFileAtomically(path, FormatBackupInfo(info), error);
}

bool ReadBackupInfoFile(const std::wstring& path, BackupInfo& info, std::vector<ManifestLineError>& errors,
                        unsigned long& error) {
    std::string text;
    if (!ReadWholeFile(path, text, error)) return false;
    (void)ParseBackupInfo(text, info, errors);
    return true;
}

std::wstring ToolVersion() { return FromUtf8(TOVEL_VERSION); }

}  // namespace tovel
