/*
 * Builds the default services a backup uses and holds the job's shared state. That state is
 * failures tied to the current retry item, the stage label, upper-cased sets of placed and
 * must-replace destinations, and a flush queue. FlushWritten drains that queue before a list of
 * checksums vouches for the written files.
 */
#include "backup/FetchContext.h"

#include <windows.h>

#include "backup/FolderListing.h"
#include "backup/SafeCopy.h"
#include "base/Log.h"
#include "base/ServiceUse.h"

FetchServices FetchServices::FromToolFolder() {
    FetchServices services;
    // Each call asks LoadService for a new object; nothing is kept between calls.
    services.createDatabase = [] {
        return tovel::LoadService<I_YVODatabase>(tovel::kDatabaseLibrary, YVO_IID_DATABASE);
    };
    services.createZip = [] { return tovel::LoadService<I_YVOZip>(tovel::kZipLibrary, YVO_IID_ZIP); };
    services.freeSpace = [](const std::wstring& folder, uint64_t& freeBytes) {
        // The first folder of the path that exists stands for its volume.
        std::wstring path = folder;
        for (;;) {
            ULARGE_INTEGER available{};
            if (GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) {
                freeBytes = available.QuadPart;
                return true;
            }
            while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
            const size_t cut = path.find_last_of(L"\\/");
            if (cut == std::wstring::npos) return false;
            path.resize(cut + 1);
        }
    };
    return services;
}

FetchContext::FetchContext(FetchProgress& progress, FetchServices services, std::string databaseKey,
                           SyncIdentity identity)
    : m_progress(progress),
      m_services(std::move(services)),
      m_databaseKey(std::move(databaseKey)),
      m_identity(std::move(identity)),
      m_flush(m_services.flushFile ? m_services.flushFile : tovel::C_FlushQueue::FlushFile(tovel::FlushFileToDisk)) {}

void FetchContext::AddFailure(const std::wstring& path, const std::wstring& reason) {
    YVO_LOG_AT("C_FeatchWnd::Fetch", L"Not backed up: %s (%s)", path.c_str(), reason.c_str());
    m_result.failures.push_back(FetchFailure{path, reason, m_currentItem});
}

void FetchContext::SetStage(const std::wstring& stageLabel, const std::wstring& statusText) {
    m_stageLabel = stageLabel;
    m_progress.SetStage(stageLabel, statusText);
}

void FetchContext::MustReplace(const std::wstring& destination) {
    m_replace.insert(tovel::UpperCaseName(destination));
}

bool FetchContext::MustBeReplaced(const std::wstring& destination) const {
    // An empty set skips upper-casing the name.
    return !m_replace.empty() && m_replace.count(tovel::UpperCaseName(destination)) != 0;
}

void FetchContext::MarkPlaced(const std::wstring& destination) { m_placed.insert(tovel::UpperCaseName(destination)); }

bool FetchContext::Placed(const std::wstring& destination) const {
    return m_placed.count(tovel::UpperCaseName(destination)) != 0;
}

bool FetchContext::FlushWritten() {
    std::vector<tovel::C_FlushQueue::Failure> failed;
    // A stop ends the wait with false, and no flush failure is recorded.
    if (!m_flush.WaitAll([this] { return StopRequested(); }, failed)) return false;
    for (const tovel::C_FlushQueue::Failure& failure : failed)
        if (failure.error != ERROR_FILE_NOT_FOUND && failure.error != ERROR_PATH_NOT_FOUND)
            AddFailure(failure.path, L"无法将文件写入磁盘：" + tovel::SystemErrorText(failure.error));
    return true;
}
