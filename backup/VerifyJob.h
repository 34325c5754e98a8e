#pragma once
// Verify: proves that the backup copy in the tool's folder is whole.
//
// How it works: the owner (the verify window, a test, the benchmark) makes a
// C_VerifyJob with its callback and calls Start with a VerifyPlan (the tool's
// folder, the user id, the database key, all held by value). The worker reads
// the user's manifest "Yvo_Data\backup-<id>.sha256" (or the single one of
// earlier versions when it lists this user's copy), re-reads every file it
// lists from the disk, past the system's cache, and compares its SHA-256,
// looks for files of the user's copy that no line lists, reads the failed
// items of the last backup from its summary, then opens each database of the
// copy read-only and runs "PRAGMA integrity_check". It reports missing,
// changed and unreadable files, damaged databases, malformed manifest lines,
// unlisted files and items the backup could not place, and as its very last
// action calls OnVerifyFinished once. Progress is
// read by the owner at any time through Progress().Snapshot(). Cancel only
// sets the stop flag, which the worker sees between files and between 1 MB
// chunks of a file. Verify never writes: no file of the copy is created,
// changed or touched, and the data-root variables are left alone.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "backup/FetchContext.h"
#include "backup/FetchProgress.h"
#include "base/Handles.h"

namespace tovel {
class C_Sha256;
}

// What Verify checks: the copy below `toolFolder` (ending with "\").
struct VerifyPlan {
    std::wstring toolFolder;
    uint32_t userId = 0;      // the databases lie in Yvo_Data\<user id>\ of the copy
    std::string databaseKey;  // the "database_key" setting
};

enum class VerifyProblem {
    Missing,     // listed in the manifest, not in the copy
    Changed,     // its bytes are not those the manifest lists
    Unreadable,  // there, but it cannot be read
    Damaged,     // a database whose integrity check fails or that cannot be opened
    BadLine,     // a manifest line that is not "<sha-256>  <path>"
    NotBackedUp,  // an item the last backup could not place in the copy
    Unlisted,     // a file of the user's copy that no manifest line covers
};

struct VerifyIssue {
    VerifyProblem problem;
    std::wstring path;    // relative to the tool's folder, "\" separators (the manifest for a bad line)
    std::wstring detail;  // the database's own words, the system error, the line number and why
};

struct VerifyResult {
    bool cancelled = false;
    bool manifestFound = false;  // false: a copy made before manifests were written (or none at all)
    uint64_t filesChecked = 0;   // manifest entries whose file was read to the end
    uint64_t bytesChecked = 0;
    std::vector<VerifyIssue> issues;
    bool Whole() const { return !cancelled && manifestFound && issues.empty(); }
    // Files of the copy (relative to the tool's folder) a new backup must
    // copy again: those missing, changed or unreadable.
    std::vector<std::wstring> FilesToCopyAgain() const;
};

class I_VerifyCallback {
public:
    virtual ~I_VerifyCallback() = default;
    // Called exactly once, on the worker thread, as the job's last action.
    virtual void OnVerifyFinished(const VerifyResult& result) noexcept = 0;
};

// Stage labels the job shows.
namespace verify_text {
constexpr const wchar_t* kStageManifest = L"清单: ";
constexpr const wchar_t* kStageFiles = L"文件: ";
constexpr const wchar_t* kStageDatabases = L"数据库: ";
constexpr const wchar_t* kStageState = L"状态: ";
constexpr const wchar_t* kReading = L"读取中...";
constexpr const wchar_t* kDone = L"已完成";
}  // namespace verify_text

// SHA-256 of a file read straight from the disk (the system's cache does not
// answer: a write the device lost shows), in chunks into `buffer`, whose
// size and address are multiples of the disk's sector size; the stop flag is
// asked between chunks.
enum class HashOutcome { Hashed, Missing, Unreadable, Stopped };
HashOutcome HashFromDisk(const std::wstring& path, tovel::C_Sha256& hasher, char* buffer, DWORD bufferSize,
                         const std::atomic<bool>& stop, std::string& hex, uint64_t& bytes, DWORD& error);

// The whole check, on the calling thread. `stop` is read between files and
// chunks; `progress` gets percent, stage and the relative path at hand.
VerifyResult Verify(const VerifyPlan& plan, FetchProgress& progress, const std::atomic<bool>& stop,
                    const FetchServices& services);

class C_VerifyJob {
public:
    C_VerifyJob(I_VerifyCallback& callback, FetchServices services);
    ~C_VerifyJob();
    C_VerifyJob(const C_VerifyJob&) = delete;
    C_VerifyJob& operator=(const C_VerifyJob&) = delete;

    // True when a job runs (already or newly), false when the thread could not be created.
    [[nodiscard]] bool Start(const VerifyPlan& plan);
    void Cancel() { m_stop.store(true, std::memory_order_relaxed); }
    // Waits until the worker has ended (after its callback). True when none runs.
    bool Wait(DWORD milliseconds = INFINITE);

    FetchProgress& Progress() { return m_progress; }

private:
    static DWORD WINAPI ThreadProc(LPVOID pParam);
    void RunWorker() noexcept;

    I_VerifyCallback& m_callback;
    FetchServices m_services;
    FetchProgress m_progress;
    std::atomic<bool> m_stop{false};
    VerifyPlan m_plan;
    tovel::UniqueKernelHandle m_thread;  // waited for by the destructor
};
