#include "backup/ManifestBuilder.h"

#include <windows.h>

#include <algorithm>

#include "backup/SafeCopy.h"
#include "backup/Sha256.h"
#include "base/Convert.h"
#include "base/Handles.h"

namespace tovel {

bool FileStamp(const std::wstring& path, uint64_t& size, uint64_t& lastWrite) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(ToLongPath(path).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    lastWrite = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    return true;
}

uint64_t LastRewritten(const std::wstring& path) {
    UniqueFile file(CreateFileW(ToLongPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    FILE_BASIC_INFO basic{};
    if (!file || !GetFileInformationByHandleEx(file.Get(), FileBasicInfo, &basic, sizeof basic)) return 0;
    uint64_t latest = 0;
    for (const LARGE_INTEGER& time : {basic.CreationTime, basic.ChangeTime, basic.LastWriteTime})
        latest = std::max<uint64_t>(latest, static_cast<uint64_t>(time.QuadPart));
    return latest;
}

std::wstring C_ManifestBuilder::ManifestFile() const { return m_toolFolder + UserManifestPath(m_userId); }
std::wstring C_ManifestBuilder::InfoFile() const { return m_toolFolder + UserBackupInfoPath(m_userId); }

void C_ManifestBuilder::Begin(const std::wstring& toolFolder, uint32_t userId) {
    m_toolFolder = toolFolder;
    m_userId = userId;
    m_entries.clear();
    m_previous.clear();
    m_previousWritten = 0;
    const UserManifestFiles previous = FindUserManifest(toolFolder, userId);
    m_previousInfo = previous.info;
    m_previousLegacy = previous.legacy;
    std::vector<ManifestEntry> entries;
    std::vector<ManifestLineError> errors;
    unsigned long error = 0;
    uint64_t size = 0;
    if (!FileStamp(previous.manifest, size, m_previousWritten) ||
        !ReadManifestFile(previous.manifest, entries, errors, error))
        return;
    // A list with bad lines is still good for the lines it can vouch for.
    for (ManifestEntry& entry : entries) m_previous[entry.path] = entry.sha256;
}

void C_ManifestBuilder::NoteWritten(const std::wstring& fullPath, const std::string& sha256, uint64_t size,
                                    uint64_t lastWrite) {
    std::string path;
    if (!ManifestPath(m_toolFolder, fullPath, path)) return;
    m_entries[path] = Entry{sha256, size, lastWrite};
}

void C_ManifestBuilder::NoteKept(const std::wstring& fullPath, uint64_t size, uint64_t lastWrite) {
    std::string path;
    if (!ManifestPath(m_toolFolder, fullPath, path) || m_entries.count(path)) return;
    Entry entry{std::string(), size, lastWrite};
    auto previous = m_previous.find(path);
    if (previous != m_previous.end() && lastWrite != 0 && UnwrittenSincePrevious(fullPath))
        entry.sha256 = previous->second;
    m_entries.emplace(path, std::move(entry));
}

bool C_ManifestBuilder::UnwrittenSincePrevious(const std::wstring& fullPath) const {
    // Copies keep their source's older last-write time, so that time says
    // nothing of when the copy was placed: its creation and change times do
    // (the rename that puts a new copy in place sets them). Times within the
    // coarsest file time step (2 s on FAT) before the list count as after it.
    constexpr uint64_t kTimeStep = 2 * 10000000ull;
    if (m_previousWritten <= kTimeStep) return false;
    const uint64_t rewritten = LastRewritten(fullPath);
    return rewritten != 0 && rewritten < m_previousWritten - kTimeStep;
}

bool C_ManifestBuilder::KeepIfIntact(const std::wstring& fullPath, uint64_t size, uint64_t lastWrite,
                                     C_Sha256& hasher, const std::function<bool()>& stop) {
    std::string path;
    if (!ManifestPath(m_toolFolder, fullPath, path)) return true;
    if (m_entries.count(path)) return true;
    auto previous = m_previous.find(path);
    if (previous == m_previous.end() || UnwrittenSincePrevious(fullPath)) {
        NoteKept(fullPath, size, lastWrite);
        return true;
    }
    // Written since the list was made: by a backup that was ended after
    // placing it, or by something else. Only its bytes can tell.
    std::string sha256;
    DWORD error = 0;
    if (!HashFile(hasher, fullPath, sha256, error, stop) || sha256 != previous->second) return false;
    m_entries.emplace(path, Entry{sha256, size, lastWrite});
    return true;
}

bool C_ManifestBuilder::Holds(const std::wstring& fullPath) const {
    std::string path;
    return ManifestPath(m_toolFolder, fullPath, path) && m_entries.count(path) != 0;
}

uint64_t C_ManifestBuilder::Bytes() const {
    uint64_t bytes = 0;
    for (const auto& item : m_entries) bytes += item.second.size;
    return bytes;
}

bool C_ManifestBuilder::Finish(C_Sha256& hasher, BackupInfo info, const std::function<bool()>& stop,
                               const std::function<void(const std::wstring&, const std::wstring&)>& failed,
                               unsigned long& error) {
    error = ERROR_SUCCESS;
    std::vector<ManifestEntry> lines;
    lines.reserve(m_entries.size());
    auto fail = [&](const std::wstring& path, const std::wstring& reason) {
        ++info.failed;
        info.failures.push_back(BackupFailure{path, reason});
        if (failed) failed(path, reason);
    };
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (stop && stop()) {
            error = ERROR_CANCELLED;
            return false;
        }
        const std::wstring full = ManifestFullPath(m_toolFolder, it->first);
        Entry& entry = it->second;
        uint64_t size = 0, lastWrite = 0;
        const bool present = FileStamp(full, size, lastWrite);
        if (present && entry.sha256.empty()) {
            DWORD readError = 0;
            if (!HashFile(hasher, full, entry.sha256, readError, stop)) {
                if (readError == ERROR_CANCELLED) {
                    error = ERROR_CANCELLED;
                    return false;
                }
                fail(full, L"无法计算校验值：" + SystemErrorText(readError));
                it = m_entries.erase(it);
                continue;
            }
        }
        if (!present) {
            fail(full, L"文件已不在副本中，未列入校验清单");
            it = m_entries.erase(it);
            continue;
        }
        entry.size = size;
        entry.lastWrite = lastWrite;
        lines.push_back(ManifestEntry{entry.sha256, it->first});
        ++it;
    }
    info.files = lines.size();
    info.bytes = Bytes();
    if (!CreateFolderTree(m_toolFolder + L"Yvo_Data\\")) {
        error = GetLastError();
        return false;
    }
    // The summary first: a list that vouches for this copy never stands
    // beside an older summary that hides this backup's failures.
    if (!WriteBackupInfo(InfoFile(), info, error)) return false;
    if (!WriteManifest(ManifestFile(), std::move(lines), error)) return false;
    if (m_previousLegacy) {
        // The earlier versions' single pair described this user's copy, which
        // the user's own pair now does: left, it would vouch for an old state.
        DeleteFileW(ToLongPath(m_toolFolder + L"Yvo_Data\\" + kLegacyManifestName).c_str());
        DeleteFileW(ToLongPath(m_toolFolder + L"Yvo_Data\\" + kLegacyBackupInfoName).c_str());
        m_previousLegacy = false;
    }
    return true;
}

}  // namespace tovel
