#pragma once
// The backup job: database pass, archive, files passes and attachment pass,
// run on one worker thread.
//
// How it works: the owner (the backup window, a test, the benchmark) makes a
// C_FetchJob with its callback and calls Start with the folders of the live
// data. Start takes the copy's data source for the job alone (an exclusive
// lease, refused while anyone else holds a selection); the worker resolves
// the backup folders there, runs the passes (Fetch), lets the lease go (the
// live data is selected again) and, as its very last action, calls
// OnFetchFinished once. Until then nobody can switch the data source under
// the worker, nor use the copy it is writing.
// Progress is read by the owner at any time through Progress().Snapshot().
// Cancel only sets the stop flag (the zip service is asked to stop too); the worker sees
// the flag between files, between 1 MB chunks of a file, between messages
// and between passes, and ends with a "cancelled" result. Nothing is ever
// left under a final name half-written: every file is copied to a temporary
// name and renamed when complete. The destructor waits for the worker, which
// takes at most one chunk, one message or one archive step after Cancel.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "backup/FetchContext.h"
#include "host/DataSource.h"
#include "base/Handles.h"

// The folders a backup reads from and writes to, all ending with "\".
struct FetchPlan {
    std::wstring sourceDataFolder;     // live data: the user's data folder
    std::wstring sourceFilesFolder;    // live data: the user's received-files folder
    std::wstring receivedFilesFolder;  // configured received-files folder, may be empty
    std::wstring backupDataFolder;     // the copy: Yvo_Data\<id>\ below the tool's folder
    std::wstring backupFilesFolder;    // the copy: Yvo_Files\<id>\ below the tool's folder
    std::wstring backupMessageDb;      // the copy's msg.db
    // Files of the copy found damaged or missing (relative to the tool's
    // folder): copied again even when size and time agree with the source.
    std::vector<std::wstring> recopy;
};

// Stage labels and status texts the job shows.
namespace fetch_text {
constexpr const wchar_t* kStageDatabase = L"数据库: ";
constexpr const wchar_t* kStageFiles = L"文件: ";
constexpr const wchar_t* kStageAttachments = L"附件: ";
constexpr const wchar_t* kStageState = L"状态: ";
constexpr const wchar_t* kSearching = L"查找中...";
constexpr const wchar_t* kPacking = L"压缩中...";
constexpr const wchar_t* kDone = L"已完成";
constexpr const wchar_t* kListing = L"生成校验清单...";
constexpr const wchar_t* kFlushing = L"写入磁盘...";
// Failures of the listing step (followed by the system's reason for the second).
constexpr const wchar_t* kFolderMissing = L"文件夹不存在或无法访问（如未连接的 U 盘或网络驱动器），其中的文件未备份";
constexpr const wchar_t* kFolderUnlisted = L"无法列出文件夹内容，其中的文件未备份：";
// How a received file already in the copy is told unchanged.
constexpr const wchar_t* kChangedRule =
    L"副本中已有的接收文件，大小和修改时间都与原文件相同即视为未更改、不再复制（修改时间按备份所在磁盘的精度比较："
    L"FAT32 为 2 秒并容许夏令时的 1 小时之差，exFAT 为 10 毫秒）";
}  // namespace fetch_text

// The passes of one backup over `plan` (the worker's body once the folders
// are known): lists the sources, checks that the copy fits on the tool's
// volume (when it does not, writes nothing and says so in the result and the
// status), copies, packs, repairs attachments and writes the list of
// checksums. Returns false when the stop flag ended it early.
bool Fetch(const FetchPlan& plan, FetchContext& context);

// Runs the failed items of an ended backup again under the same rules: each
// failed file of a copy pass, then the attachment pass over the messages
// involved; failures that are not of one item stay as they were. Then the
// list of checksums is brought up to date (the earlier one extended). The
// result's failures are what is still missing. False when stopped.
bool RetryFailures(const FetchPlan& plan, const std::vector<FetchFailure>& failures, FetchContext& context);

// The tool's folder the plan's backup folders lie in (ending with ""), ""
// when the data folder is not Yvo_Data\<id>\ below one.
std::wstring ToolFolderOf(const FetchPlan& plan);
// The user id the plan's backup data folder is named by (Yvo_Data\<id>\), 0
// when it is not a number.
uint32_t UserIdOf(const FetchPlan& plan);
// Bytes as people read them ("1.5 GB", "300.0 MB", "12 字节").
std::wstring FormatBytes(uint64_t bytes);
// The status shown when the copy does not fit.
std::wstring NotEnoughSpaceText(uint64_t needed, uint64_t available);
// What must be free for `bytes` to be written.
uint64_t WithSpaceMargin(uint64_t bytes);

class C_FetchJob {
public:
    // Fills the backup folders of the plan (the source folders are already
    // there) while the data-root variables point at the tool's folder. False
    // when they cannot be resolved.
    using ResolveBackup = std::function<bool(FetchPlan& plan)>;

    C_FetchJob(I_FetchCallback& callback, FetchServices services, std::string databaseKey, SyncIdentity identity,
               ResolveBackup resolveBackup);
    ~C_FetchJob();
    C_FetchJob(const C_FetchJob&) = delete;
    C_FetchJob& operator=(const C_FetchJob&) = delete;

    // Starts the worker over the source folders of `source` (the backup
    // folders are resolved by the worker). True when a job runs (already or
    // newly), false when the copy's data source is held by someone else or
    // the thread could not be created.
    [[nodiscard]] bool Start(const FetchPlan& source);
    // Starts the worker over the same folders to run `failures` again
    // (RetryFailures) instead of a whole backup.
    [[nodiscard]] bool StartRetry(const FetchPlan& source, std::vector<FetchFailure> failures);
    // Asks the worker to stop; returns at once. The data source stays on the
    // copy until the worker has ended.
    void Cancel();
    // Waits until the worker has ended (after its callback). True when none runs.
    bool Wait(DWORD milliseconds = INFINITE);
    bool IsRunning() const { return m_thread && WaitForSingleObject(m_thread.Get(), 0) == WAIT_TIMEOUT; }

    FetchProgress& Progress() { return m_progress; }

private:
    friend DWORD WINAPI FetchThreadProc(LPVOID pParam);
    void RunWorker() noexcept;

    I_FetchCallback& m_callback;
    FetchProgress m_progress;
    FetchContext m_context;
    ResolveBackup m_resolveBackup;
    FetchPlan m_plan;
    tovel::DataSourceLease m_lease;  // the copy, from Start until the worker ends
    bool m_retry = false;
    std::vector<FetchFailure> m_failures;  // what a retry runs again
    tovel::UniqueKernelHandle m_thread;    // waited for by the destructor
};

// The worker thread's entry: runs the job given as the parameter. Result 0.
DWORD WINAPI FetchThreadProc(LPVOID pParam);
