#include "backup/ManifestBuilder.h"

#include <windows.h>

#include "backup/SafeCopy.h"
#include "backup/Sha256.h"
#include "base/Convert.h"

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

std::wstring C_ManifestBuilder::ManifestFile() const { return m_toolFolder + L"Yvo_Data\\" + kManifestName; }
std::wstring C_ManifestBuilder::InfoFile() const { return m_toolFolder + L"Yvo_Data\\" + kBackupInfoName; }

void C_ManifestBuilder::Begin(const std::wstring& toolFolder) {
    m_toolFolder = toolFolder;
    m_entries.clear();
    m_previous.clear();
    m_previousWritten = 0;
    std::vector<ManifestEntry> entries;
    std::vector<ManifestLineError> errors;
    unsigned long error = 0;
    uint64_t size = 0;
    if (!FileStamp(ManifestFile(), size, m_previousWritten) ||
        !ReadManifestFile(ManifestFile(), entries, errors, error))
        return;
    // A list with bad lines is still good for the lines it can vouch for.
    for (ManifestEntry& entry : entries) m_previous[entry.path] = entry.sha256;
}

void C_ManifestBuilder::NoteWritten(const std::wstring& fullPath, const std::string& sha256, uint64_t size,
                                    uint64_t lastWrite, bool mayChangeLater) {
    std::string path;
    if (!ManifestPath(m_toolFolder, fullPath, path)) return;
    m_entries[path] = Entry{sha256, size, lastWrite, mayChangeLater};
}

void C_ManifestBuilder::NoteKept(const std::wstring& fullPath, uint64_t size, uint64_t lastWrite) {
    std::string path;
    if (!ManifestPath(m_toolFolder, fullPath, path) || m_entries.count(path)) return;
    Entry entry{std::string(), size, lastWrite, false};
    // The earlier list vouches for a file that has not been written since it
    // was made (copies keep their source's older time).
    auto previous = m_previous.find(path);
    if (previous != m_previous.end() && lastWrite != 0 && lastWrite <= m_previousWritten)
        entry.sha256 = previous->second;
    m_entries.emplace(path, std::move(entry));
}

void C_ManifestBuilder::KeepPrevious() {
    for (const auto& previous : m_previous) {
        if (m_entries.count(previous.first)) continue;
        uint64_t size = 0, lastWrite = 0;
        const std::wstring full = ManifestFullPath(m_toolFolder, previous.first);
        if (FileStamp(full, size, lastWrite)) NoteKept(full, size, lastWrite);
    }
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
        if (present && entry.checkChanged && (size != entry.size || lastWrite != entry.lastWrite)) entry.sha256.clear();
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
    if (!WriteManifest(ManifestFile(), std::move(lines), error)) return false;
    return WriteBackupInfo(InfoFile(), info, error);
}

}  // namespace tovel
