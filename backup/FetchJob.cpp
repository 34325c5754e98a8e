#include "backup/FetchJob.h"

#include "backup/Attachments.h"
#include "backup/BackupArchive.h"
#include "backup/CopyPass.h"
#include "host/Log.h"

namespace {

// One copy pass; an unknown folder on either side is recorded, not guessed.
bool RunCopyPass(const std::wstring& sourceRoot, const std::wstring& destinationRoot, int depth, bool keepExisting,
                 FetchContext& context) {
    if (destinationRoot.empty()) {
        context.AddFailure(sourceRoot, L"the backup folder is unknown");
        return !context.StopRequested();
    }
    CopyTask task{sourceRoot, destinationRoot, {}};
    if (!sourceRoot.empty()) FindFiles(task, depth, L"");
    return CopyFiles(task, keepExisting, context);
}

}  // namespace

bool Fetch(const FetchPlan& plan, FetchContext& context) {
    using namespace fetch_text;
    context.SetStage(kStageDatabase, kSearching);
    if (!RunCopyPass(plan.sourceDataFolder, plan.backupDataFolder, 0, false, context)) return false;

    context.Progress().SetStatus(kPacking);
    std::wstring folder;
    const std::wstring archive = MakeArchivePath(plan.backupDataFolder, MakeTimestamp(), folder);
    if (!folder.empty()) context.Result().archiveWritten = Zip(archive.c_str(), folder.c_str(), context) == 1;
    if (context.StopRequested()) return false;

    context.SetStage(kStageFiles, kSearching);
    if (!RunCopyPass(plan.sourceFilesFolder, plan.backupFilesFolder, 1, true, context)) return false;
    if (!plan.receivedFilesFolder.empty() &&
        !RunCopyPass(plan.receivedFilesFolder, plan.backupFilesFolder, 1, true, context))
        return false;

    context.SetStage(kStageAttachments, kSearching);
    if (!plan.backupMessageDb.empty() && !ProcessAttachments(plan.backupMessageDb, plan.backupFilesFolder, context))
        return false;

    context.Progress().SetAll(100, kStageState, kDone);
    return true;
}

C_FetchJob::C_FetchJob(I_FetchCallback& callback, FetchServices services, std::string databaseKey,
                       SyncIdentity identity, ResolveBackup resolveBackup)
    : m_callback(callback),
      m_context(m_progress, std::move(services), std::move(databaseKey), std::move(identity)),
      m_resolveBackup(std::move(resolveBackup)) {}

C_FetchJob::~C_FetchJob() {
    if (m_hThread) {
        m_context.RequestStop();
        WaitForSingleObject(m_hThread, INFINITE);
        CloseHandle(m_hThread);
    }
}

bool C_FetchJob::Start(const FetchPlan& source) {
    if (m_hThread) return true;
    m_lease = tovel::AcquireDataSource(tovel::DataSet::Copy, L"backup", true);
    if (!m_lease) return false;
    m_plan = source;
    m_hThread = CreateThread(nullptr, 0, FetchThreadProc, this, 0, nullptr);
    if (!m_hThread) m_lease.Release();
    return m_hThread != nullptr;
}

void C_FetchJob::Cancel() { m_context.RequestStop(); }

bool C_FetchJob::Wait(DWORD milliseconds) {
    return !m_hThread || WaitForSingleObject(m_hThread, milliseconds) == WAIT_OBJECT_0;
}

void C_FetchJob::RunWorker() noexcept {
    try {
        if (m_context.StopRequested()) {
            // cancelled before the first pass
        } else if (m_resolveBackup && m_resolveBackup(m_plan)) {
            (void)Fetch(m_plan, m_context);
        } else {
            m_context.AddFailure(L"$(Exe)", L"the backup folders below the tool's folder cannot be resolved");
        }
    } catch (...) {
        YVO_LOG_AT("FetchThreadProc", L"The backup job ended on an unexpected error");
        m_context.AddFailure(L"", L"the backup job ended on an unexpected error");
    }
    m_lease.Release();
    m_context.Result().cancelled = m_context.StopRequested();
    try {
        m_callback.OnFetchFinished(m_context.Result());
    } catch (...) {
    }
}

DWORD WINAPI FetchThreadProc(LPVOID pParam) {
    if (pParam) static_cast<C_FetchJob*>(pParam)->RunWorker();
    return 0;
}
