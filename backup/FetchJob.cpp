#include "backup/FetchJob.h"

#include <algorithm>

#include "backup/Attachments.h"
#include "backup/BackupArchive.h"
#include "backup/CopyPass.h"
#include "backup/Manifest.h"
#include "backup/SafeCopy.h"
#include "base/Log.h"

namespace {

// Lists the files of one pass; an unknown source lists nothing. A folder
// that cannot be listed is a failure with the system's reason: its files
// would otherwise be missing without a word. A source root that does not
// exist is one only when `required` (the received-files folder the client is
// configured with, perhaps on a drive that is not connected); the default
// received-files folder of a user who never received a file is simply absent.
CopyTask ListPass(const std::wstring& sourceRoot, const std::wstring& destinationRoot, int depth, bool required,
                  FetchContext& context) {
    CopyTask task{sourceRoot, destinationRoot, {}, {}};
    if (sourceRoot.empty() || destinationRoot.empty()) return task;
    FindFiles(task, depth, L"");
    for (const CopyTask::ListingError& failed : task.listingErrors) {
        const bool absent = failed.error == ERROR_FILE_NOT_FOUND || failed.error == ERROR_PATH_NOT_FOUND;
        if (absent && failed.folder == sourceRoot) {
            if (tovel::FolderExists(sourceRoot)) continue;  // an empty drive root lists nothing at all
            if (required) context.AddFailure(sourceRoot, fetch_text::kFolderMissing);
            continue;
        }
        context.AddFailure(failed.folder,
                           std::wstring(fetch_text::kFolderUnlisted) + tovel::SystemErrorText(failed.error));
    }
    return task;
}

// One copy pass; an unknown folder on either side is recorded, not guessed.
bool RunCopyPass(const CopyTask& task, bool keepExisting, FetchContext& context) {
    if (task.destinationRoot.empty()) {
        context.AddFailure(task.sourceRoot, L"备份文件夹未知");
        return !context.StopRequested();
    }
    return CopyFiles(task, keepExisting, context);
}

// Puts the archive this backup wrote in the list of checksums.
void ListArchive(const std::wstring& archive, FetchContext& context) {
    if (!context.Manifest().Started()) return;
    uint64_t size = 0, lastWrite = 0;
    if (!tovel::FileStamp(archive, size, lastWrite)) return;
    context.Manifest().NoteKept(archive, size, 0);  // hashed with the others at the end
}

// Lists every file of the user's copy this backup has not: the files of the
// copy whose source has gone since an earlier backup stay part of the copy,
// and so do the archives of earlier backups.
void ListRestOfCopy(const std::wstring& toolFolder, uint32_t userId, FetchContext& context) {
    if (!context.Manifest().Started()) return;
    for (const std::wstring& relative : tovel::ListUserCopy(toolFolder, userId)) {
        const std::wstring path = toolFolder + relative;
        uint64_t size = 0, lastWrite = 0;
        if (!context.Manifest().Holds(path) && tovel::FileStamp(path, size, lastWrite))
            context.Manifest().NoteKept(path, size, lastWrite);
    }
}

// Writes the list of checksums and the summary of what the context holds.
void FinishManifest(FetchContext& context, tovel::BackupInfo info) {
    info.failed = context.Result().failures.size();
    info.failures.clear();
    for (const FetchFailure& failure : context.Result().failures)
        info.failures.push_back(tovel::BackupFailure{failure.path, failure.reason});
    unsigned long error = 0;
    context.Result().manifestWritten = context.Manifest().Finish(
        context.Hasher(), info, [&context] { return context.StopRequested(); },
        [&context](const std::wstring& path, const std::wstring& reason) { context.AddFailure(path, reason); }, error);
    if (!context.Result().manifestWritten && !context.StopRequested())
        context.AddFailure(context.Manifest().ManifestFile(), L"无法写入校验清单：" + tovel::SystemErrorText(error));
}

}  // namespace

std::wstring ToolFolderOf(const FetchPlan& plan) {
    std::wstring folder = plan.backupDataFolder;
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    size_t cut = folder.find_last_of(L"\\/");  // the user's folder
    if (cut == std::wstring::npos) return std::wstring();
    folder.resize(cut);
    cut = folder.find_last_of(L"\\/");  // Yvo_Data
    if (cut == std::wstring::npos || _wcsicmp(folder.c_str() + cut + 1, L"Yvo_Data") != 0) return std::wstring();
    return folder.substr(0, cut + 1);
}

uint32_t UserIdOf(const FetchPlan& plan) {
    std::wstring folder = plan.backupDataFolder;
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    const std::wstring name = folder.substr(folder.find_last_of(L"\\/") + 1);
    if (name.empty() || name.size() > 10 || name.find_first_not_of(L"0123456789") != std::wstring::npos) return 0;
    const unsigned long long id = std::stoull(name);
    return id <= 0xFFFFFFFFull ? static_cast<uint32_t>(id) : 0;
}

std::wstring FormatBytes(uint64_t bytes) {
    wchar_t text[48];
    const double value = static_cast<double>(bytes);
    if (bytes >= (1ull << 30))
        swprintf(text, 48, L"%.1f GB", value / (1ull << 30));
    else if (bytes >= (1ull << 20))
        swprintf(text, 48, L"%.1f MB", value / (1ull << 20));
    else if (bytes >= 1024)
        swprintf(text, 48, L"%.1f KB", value / 1024);
    else
        swprintf(text, 48, L"%llu 字节", static_cast<unsigned long long>(bytes));
    return text;
}

std::wstring NotEnoughSpaceText(uint64_t needed, uint64_t available) {
    return L"磁盘空间不足：需要 " + FormatBytes(needed) + L"，可用 " + FormatBytes(available) + L"，未开始备份";
}

uint64_t WithSpaceMargin(uint64_t bytes) {
    // Folder entries, the database journals of the attachment pass and files
    // the attachment pass copies from outside the received-files folders.
    constexpr uint64_t kFixedMargin = 16ull << 20;
    return bytes + bytes / 20 + kFixedMargin;
}

bool Fetch(const FetchPlan& plan, FetchContext& context) {
    using namespace fetch_text;
    context.SetStage(kStageDatabase, kSearching);
    const CopyTask databases = ListPass(plan.sourceDataFolder, plan.backupDataFolder, 0, true, context);
    const CopyTask files = ListPass(plan.sourceFilesFolder, plan.backupFilesFolder, 1, false, context);
    const CopyTask configured = plan.receivedFilesFolder.empty()
                                    ? CopyTask{}
                                    : ListPass(plan.receivedFilesFolder, plan.backupFilesFolder, 1, true, context);
    if (context.StopRequested()) return false;

    // Nothing is written before the copy is known to fit: the databases, their
    // archive (at most their size) and the received files that differ.
    const std::wstring toolFolder = ToolFolderOf(plan);
    const FetchServices& services = context.Services();
    if (!toolFolder.empty() && services.freeSpace) {
        std::unordered_set<std::wstring> placed;
        const uint64_t databaseBytes = BytesToCopy(databases, false, placed);
        uint64_t fileBytes = BytesToCopy(files, true, placed) + BytesToCopy(configured, true, placed);
        for (const std::wstring& relative : plan.recopy) {
            uint64_t size = 0, lastWrite = 0;
            if (tovel::FileStamp(toolFolder + relative, size, lastWrite)) fileBytes += size;
        }
        const uint64_t needed = WithSpaceMargin(2 * databaseBytes + fileBytes);
        uint64_t available = 0;
        if (services.freeSpace(toolFolder, available) && available < needed) {
            FetchResult& result = context.Result();
            result.notEnoughSpace = true;
            result.bytesNeeded = needed;
            result.bytesFree = available;
            YVO_LOG_AT("C_FeatchWnd::Fetch", L"Not enough space in %s: %llu bytes needed, %llu free",
                       toolFolder.c_str(), static_cast<unsigned long long>(needed),
                       static_cast<unsigned long long>(available));
            context.Progress().SetAll(0, kStageState, NotEnoughSpaceText(needed, available));
            return true;
        }
    }
    const uint32_t userId = UserIdOf(plan);
    if (!toolFolder.empty() && userId != 0) context.Manifest().Begin(toolFolder, userId);
    if (!toolFolder.empty())
        for (const std::wstring& relative : plan.recopy) context.MustReplace(toolFolder + relative);

    if (!RunCopyPass(databases, false, context)) return false;

    context.Progress().SetStatus(kPacking);
    std::wstring folder;
    const std::wstring archive = MakeArchivePath(plan.backupDataFolder, MakeTimestamp(), folder);
    if (!folder.empty()) context.Result().archiveWritten = Zip(archive.c_str(), folder.c_str(), context) == 1;
    if (context.Result().archiveWritten) {
        // The zip service writes the archive without promising it is on the disk.
        context.NoteUnflushed(archive);
        ListArchive(archive, context);
    }
    if (context.StopRequested()) return false;

    context.SetStage(kStageFiles, kSearching);
    if (!RunCopyPass(files, true, context)) return false;
    if (!plan.receivedFilesFolder.empty() && !RunCopyPass(configured, true, context)) return false;

    context.SetStage(kStageAttachments, kSearching);
    if (!plan.backupMessageDb.empty() && !ProcessAttachments(plan.backupMessageDb, plan.backupFilesFolder, context))
        return false;
    // The received files are on the disk before anything vouches for them.
    context.SetStage(kStageState, kFlushing);
    if (!context.FlushWritten()) return false;

    if (context.Manifest().Started()) {
        context.SetStage(kStageState, kListing);
        ListRestOfCopy(toolFolder, userId, context);
        tovel::BackupInfo info;
        info.time = MakeTimestamp();
        info.version = tovel::ToolVersion();
        info.unchanged = context.Result().filesUnchanged;
        FinishManifest(context, info);
        if (context.StopRequested()) return false;
    }

    context.Progress().SetAll(100, kStageState, kDone);
    return true;
}

bool RetryFailures(const FetchPlan& plan, const std::vector<FetchFailure>& failures, FetchContext& context) {
    using namespace fetch_text;
    const std::wstring toolFolder = ToolFolderOf(plan);
    const uint32_t userId = UserIdOf(plan);
    if (!toolFolder.empty() && userId != 0) context.Manifest().Begin(toolFolder, userId);
    context.SetStage(kStageFiles, kSearching);
    std::vector<int64_t> messages;
    bool allMessages = false;  // the message database itself was copied again
    for (const FetchFailure& failure : failures) {
        if (context.StopRequested()) return false;
        if (!failure.item.relative.empty()) {
            CopyTask task{failure.item.sourceRoot, failure.item.destinationRoot, {failure.item.relative}, {}};
            if (!CopyFiles(task, failure.item.keepExisting, context)) return false;
            allMessages = allMessages ||
                          _wcsicmp((task.destinationRoot + task.files[0]).c_str(), plan.backupMessageDb.c_str()) == 0;
        } else if (failure.item.msgId != 0) {
            if (std::find(messages.begin(), messages.end(), failure.item.msgId) == messages.end())
                messages.push_back(failure.item.msgId);
        } else {
            context.Result().failures.push_back(failure);  // nothing of one item to run again
        }
    }
    if ((allMessages || !messages.empty()) && !plan.backupMessageDb.empty()) {
        context.SetStage(kStageAttachments, kSearching);
        if (!ProcessAttachments(plan.backupMessageDb, plan.backupFilesFolder, context,
                                allMessages ? nullptr : &messages))
            return false;
    }
    context.SetStage(kStageState, kFlushing);
    if (!context.FlushWritten()) return false;
    if (context.Manifest().Started()) {
        context.SetStage(kStageState, kListing);
        tovel::BackupInfo info;
        std::vector<tovel::ManifestLineError> errors;
        // The retry completes the earlier backup: its time and count of
        // unchanged files stay, the files, bytes and failures are counted anew.
        unsigned long error = 0;
        (void)tovel::ReadBackupInfoFile(context.Manifest().PreviousInfoFile(), info, errors, error);
        if (info.time.empty()) info.time = MakeTimestamp();
        info.version = tovel::ToolVersion();
        info.unchanged += context.Result().filesUnchanged;
        ListRestOfCopy(toolFolder, userId, context);
        FinishManifest(context, info);
        if (context.StopRequested()) return false;
    }
    context.Progress().SetAll(100, kStageState, kDone);
    return true;
}

C_FetchJob::C_FetchJob(I_FetchCallback& callback, FetchServices services, std::string databaseKey,
                       SyncIdentity identity, ResolveBackup resolveBackup)
    : m_callback(callback),
      m_context(m_progress, std::move(services), std::move(databaseKey), std::move(identity)),
      m_resolveBackup(std::move(resolveBackup)) {}

C_FetchJob::~C_FetchJob() {
    // The worker uses every member: it ends before any of them goes.
    if (m_thread) {
        m_context.RequestStop();
        WaitForSingleObject(m_thread.Get(), INFINITE);
    }
}

bool C_FetchJob::StartRetry(const FetchPlan& source, std::vector<FetchFailure> failures) {
    if (m_thread) return true;
    m_retry = true;
    m_failures = std::move(failures);
    return Start(source);
}

bool C_FetchJob::Start(const FetchPlan& source) {
    if (m_thread) return true;
    m_lease = tovel::AcquireDataSource(tovel::DataSet::Copy, L"backup", true);
    if (!m_lease) return false;
    m_plan = source;
    m_thread.Reset(CreateThread(nullptr, 0, FetchThreadProc, this, 0, nullptr));
    if (!m_thread) m_lease.Release();
    return static_cast<bool>(m_thread);
}

void C_FetchJob::Cancel() { m_context.RequestStop(); }

bool C_FetchJob::Wait(DWORD milliseconds) {
    return !m_thread || WaitForSingleObject(m_thread.Get(), milliseconds) == WAIT_OBJECT_0;
}

void C_FetchJob::RunWorker() noexcept {
    static constexpr wchar_t kFoldersUnknown[] = L"无法确定工具文件夹下的备份文件夹";
    static constexpr wchar_t kUnexpectedError[] = L"备份因意外错误而中止";
    try {
        if (m_context.StopRequested()) {
            // cancelled before the first pass
        } else if (m_resolveBackup && m_resolveBackup(m_plan)) {
            if (m_retry)
                (void)RetryFailures(m_plan, m_failures, m_context);
            else
                (void)Fetch(m_plan, m_context);
        } else {
            m_context.AddFailure(L"$(Exe)", kFoldersUnknown);
            m_context.Result().abortReason = kFoldersUnknown;
        }
    } catch (...) {
        YVO_LOG_AT("FetchThreadProc", L"The backup job ended on an unexpected error");
        try {
            m_context.AddFailure(L"", kUnexpectedError);
            m_context.Result().abortReason = kUnexpectedError;
        } catch (...) {}
    }
    // Flushes a stopped job did not wait for are dropped: nothing of the job
    // touches the copy once its lease is gone.
    try {
        m_context.AbandonFlushes();
    } catch (...) {}
    m_lease.Release();
    m_context.Result().cancelled = m_context.StopRequested();
    try {
        m_callback.OnFetchFinished(m_context.Result());
    } catch (...) {}
}

DWORD WINAPI FetchThreadProc(LPVOID pParam) {
    if (pParam) static_cast<C_FetchJob*>(pParam)->RunWorker();
    return 0;
}
