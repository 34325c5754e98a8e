#pragma once
// The backup's list of checksums and its summary, one pair per user (the
// tool's folder may hold the copies of several users), both in the Yvo_Data
// folder of the tool's folder:
//
//   backup-<id>.sha256  one line per file of user <id>'s copy the backup wrote
//                  or kept, sorted by path:
//                  <64 lowercase hex digits><two spaces><path>
//                  the path relative to the tool's folder with "/" separators,
//                  all in UTF-8, so that `sha256sum -c Yvo_Data/backup-<id>.sha256`
//                  run in the tool's folder checks the copy;
//   backup-<id>.info  key=value lines (UTF-8): time, version, files, bytes,
//                  unchanged, failed, and one "failure=<path><TAB><reason>"
//                  line per item the backup could not place in the copy.
//
// Earlier versions wrote one "backup.sha256" and "backup.info" for whoever
// backed up last; such a pair is read for the user whose files it lists.
// Both are written to a temporary name, flushed and renamed into place, so a
// reader sees either the old file or the whole new one.
#include <cstdint>
#include <string>
#include <vector>

namespace tovel {

// The single pair of earlier versions, inside Yvo_Data.
constexpr const wchar_t* kLegacyManifestName = L"backup.sha256";
constexpr const wchar_t* kLegacyBackupInfoName = L"backup.info";

// The user's pair, relative to the tool's folder: "Yvo_Data\backup-<id>.sha256"
// and "Yvo_Data\backup-<id>.info".
std::wstring UserManifestPath(uint32_t userId);
std::wstring UserBackupInfoPath(uint32_t userId);

// True when a manifest path lies in user <id>'s copy: below Yvo_Data/<id>/ or
// Yvo_Files/<id>/, or one of the user's archives Yvo_Data/<id>@....
bool InUserCopy(const std::string& manifestPath, uint32_t userId);
// Every file of user <id>'s copy below `toolFolder` (ending with "\\"),
// relative to it with "\\" separators: below Yvo_Data\\<id>\\ and
// Yvo_Files\\<id>\\, and the archives Yvo_Data\\<id>@*.zip. Partial copies
// (".tovel-part") of a backup that was ended are left out.
std::vector<std::wstring> ListUserCopy(const std::wstring& toolFolder, uint32_t userId);

struct ManifestEntry {
    std::string sha256;  // 64 lowercase hexadecimal digits
    std::string path;    // UTF-8, relative to the tool's folder, "/" separators
};

// A line of a manifest that could not be read, counted from 1.
struct ManifestLineError {
    size_t line = 0;
    std::wstring reason;
};

// The path of `fullPath` relative to `toolFolder` (which ends with "\"), with
// "/" separators, in UTF-8; false when the file does not lie below that folder.
bool ManifestPath(const std::wstring& toolFolder, const std::wstring& fullPath, std::string& relative);
// The full path of a manifest path below `toolFolder`.
std::wstring ManifestFullPath(const std::wstring& toolFolder, const std::string& relative);

// The manifest's text: the entries sorted by path, one line each, "\n" after
// every line.
std::string FormatManifest(std::vector<ManifestEntry> entries);
// Reads a manifest's text. Every well-formed line goes to `entries` in file
// order; every other line is reported with its number and the reason. A last
// line without "\n" is read like the others; a "\r" before "\n" is allowed.
// True when no line was rejected.
bool ParseManifest(const std::string& text, std::vector<ManifestEntry>& entries,
                   std::vector<ManifestLineError>& errors);

// Writes `text` to `path` through a temporary file beside it (flushed, then
// renamed over the old one). False with the system error when it could not.
bool WriteFileAtomically(const std::wstring& path, const std::string& text, unsigned long& error);
bool WriteManifest(const std::wstring& path, std::vector<ManifestEntry> entries, unsigned long& error);
// False with the system error when the file cannot be read (a missing file
// gives ERROR_FILE_NOT_FOUND); otherwise as ParseManifest, lines rejected or not.
bool ReadManifestFile(const std::wstring& path, std::vector<ManifestEntry>& entries,
                      std::vector<ManifestLineError>& errors, unsigned long& error);

// One thing a backup could not place in the copy.
struct BackupFailure {
    std::wstring path;
    std::wstring reason;
};

struct BackupInfo {
    std::wstring time;       // local time stamp of the backup, "YYYYMMDD_HHMMSS"
    std::wstring version;    // the tool's version
    uint64_t files = 0;      // files listed in the manifest
    uint64_t bytes = 0;      // their bytes
    uint64_t unchanged = 0;  // received files skipped because the copy already held them
    uint64_t failed = 0;     // things that could not be placed in the copy
    std::vector<BackupFailure> failures;  // those of them written down (all, by this version)
};

std::string FormatBackupInfo(const BackupInfo& info);
// Reads the keys it knows and ignores others; false when a line is not key=value
// or a count is not a number (`errors` says which).
bool ParseBackupInfo(const std::string& text, BackupInfo& info, std::vector<ManifestLineError>& errors);
bool WriteBackupInfo(const std::wstring& path, const BackupInfo& info, unsigned long& error);
// False with the system error when the file cannot be read; otherwise as
// ParseBackupInfo, lines rejected or not.
bool ReadBackupInfoFile(const std::wstring& path, BackupInfo& info, std::vector<ManifestLineError>& errors,
                        unsigned long& error);

// Which pair of files holds user <id>'s manifest and summary (full paths),
// for reading: the user's own pair when its manifest exists, otherwise the
// earlier versions' single pair when that manifest lists only files of this
// user's copy (`legacy` true), otherwise the user's own pair (missing).
struct UserManifestFiles {
    std::wstring manifest;
    std::wstring info;
    bool legacy = false;
};
UserManifestFiles FindUserManifest(const std::wstring& toolFolder, uint32_t userId);

// The version of the tool that writes the backup.
std::wstring ToolVersion();

}  // namespace tovel
