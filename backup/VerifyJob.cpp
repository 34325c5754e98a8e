/*
 * Checks a user's backup copy without writing to it. Verify reads the manifest and the last
 * backup's summary, re-hashes every listed file unbuffered through HashFromDisk, and reports files
 * that no line lists. It then runs an integrity check on each database of the copy. Every finding
 * becomes a VerifyIssue in one VerifyResult. C_VerifyJob runs Verify on a thread of its own over
 * its own plan, stop flag and progress, and hands the result to the callback.
 */
#include "backup/VerifyJob.h"

#include <algorithm>
#include <set>

#include "backup/Manifest.h"
#include "backup/SafeCopy.h"
#include "backup/Sha256.h"
#include "base/Convert.h"
#include "base/Handles.h"
#include "base/Log.h"

namespace {

constexpr DWORD kChunkBytes = 1 << 20;  // a multiple of every sector size
constexpr int kReadOnlyOpenFlags = 0x8001;  // SQLite: read-only | full mutex; never creates, never writes
constexpr const wchar_t* kDatabases[] = {L"msg.db", L"Contacts.db", L"Cache.db"};

// ERROR_INVALID_NAME counts as absent, so a name the system rejects is reported as missing, not
// unreadable.
bool IsNotThere(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
}

std::wstring LineDetail(size_t lineNumber) { return L"第 " + std::to_wstring(lineNumber) + L" 行"; }

// Windows names ignore case.
std::wstring LowerCase(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
    return text;
}

// "PRAGMA integrity_check" on a database of the copy opened read-only through
// `db` (one service object serves the three databases in turn, closed after
// each). Empty when it answers "ok"; otherwise what was wrong.
std::wstring CheckDatabase(const std::wstring& path, const VerifyPlan& plan, const tovel::ComPtr<I_YVODatabase>& db) {
    // Without a service, every existing database is reported Damaged with this text.
    if (!db) return L"数据库服务不可用";
    const std::string utf8 = tovel::ToUtf8(path);
    // Close runs even after a failed Open, so the shared service object is closed before the next
    // database.
    if (db->Open(utf8.c_str(), kReadOnlyOpenFlags) != 0) {
        db->Close();
        return L"无法打开";
    }
    // An empty key skips Key, and the file is read as it stands.
    if (!plan.databaseKey.empty() && db->Key(plan.databaseKey.data(), static_cast<int>(plan.databaseKey.size())) != 0) {
        std::wstring detail = L"无法读取: " + tovel::FromUtf8(db->ErrorMessage() ? db->ErrorMessage() : "");
        db->Close();
        return detail;
    }
    std::wstring detail;
    {
        tovel::ComPtr<I_YVOStatement> rows =
            db.AdoptFromSameLibrary(db->Query("PRAGMA integrity_check", nullptr, nullptr));
        if (!rows) {
            detail = L"无法检查: " + tovel::FromUtf8(db->ErrorMessage() ? db->ErrorMessage() : "");
        } else {
            // n counts lines other than "ok". Lines equal to "ok" are skipped only until the first
            // other line. At most three lines are kept: rows "a","b","c","d" give "a; b; c", and a
            // single "ok" gives an empty detail.
            int n = 0;
            int rc;
            while ((rc = rows->Step()) == kSqliteRow) {
                const char* text = rows->ColumnText(0);
                const std::string line = text ? text : "";
                if (n == 0 && line == "ok") continue;
                if (n++ < 3) detail += (detail.empty() ? L"" : L"; ") + tovel::FromUtf8(line);
            }
            // Any end other than done is reported only when no result line was kept. Lines already
            // kept stand as the detail.
            if (rc != 101 /* done */ && detail.empty())
                detail = L"检查中断: " + tovel::FromUtf8(db->ErrorMessage() ? db->ErrorMessage() : "");
        }
    }
    db->Close();
    return detail;
}

int Percent(size_t done, size_t total) {
    // Rounds down; with no steps it shows 100. For example, 3 of 8 gives 37.
    return total == 0 ? 100 : static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 100.0);
}

// The path of a file of the tool's folder relative to it.
std::wstring RelativeTo(const std::wstring& toolFolder, const std::wstring& path) {
    // Strips the folder only from a strictly longer path that starts with it, ignoring case. For
    // example, "C:\T\" and "C:\T\Yvo_Data\x" give "Yvo_Data\x". Any other path comes back whole.
    if (path.size() > toolFolder.size() && _wcsnicmp(path.c_str(), toolFolder.c_str(), toolFolder.size()) == 0)
        return path.substr(toolFolder.size());
    return path;
}

// An aligned buffer of whole sectors for reads past the cache.
struct SectorBuffer {
    // VirtualAlloc memory starts on a page boundary, which gives the address alignment unbuffered
    // reads need. When allocation fails, data is null and size is 0.
    explicit SectorBuffer(DWORD size)
        : data(static_cast<char*>(::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))),
          size(data ? size : 0) {}
    ~SectorBuffer() {
        if (data) ::VirtualFree(data, 0, MEM_RELEASE);
    }
    SectorBuffer(const SectorBuffer&) = delete;
    SectorBuffer& operator=(const SectorBuffer&) = delete;
    char* data;
    DWORD size;
};

}  // namespace

// Shares only reading, so a file another process holds open for writing fails to open and is
// reported Unreadable. The hasher is restarted and bytes reset only once the file is open.
HashOutcome HashFromDisk(const std::wstring& path, tovel::C_Sha256& hasher, char* buffer, DWORD bufferSize,
                         const std::atomic<bool>& stop, std::string& hex, uint64_t& bytes, DWORD& error) {
    // Unbuffered: every read goes to the device, whatever the cache holds of
    // what the backup wrote a moment ago.
    tovel::UniqueFile file(::CreateFileW(tovel::ToLongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        error = ::GetLastError();
        return IsNotThere(error) ? HashOutcome::Missing : HashOutcome::Unreadable;
    }
    hasher.Restart();
    bytes = 0;
    for (;;) {
        // A stop leaves the hasher holding part of the file without Finish. The next call's
        // Restart discards it.
        if (stop.load(std::memory_order_relaxed)) return HashOutcome::Stopped;
        DWORD got = 0;
        // Whole sectors are asked for; the last read of a file returns what is left.
        if (!::ReadFile(file.Get(), buffer, bufferSize, &got, nullptr)) {
            error = ::GetLastError();  // a folder in the file's place ends here too
            return HashOutcome::Unreadable;
        }
        if (got == 0) break;
        hasher.Update(buffer, got);
        bytes += got;
    }
    // A provider failure at any step makes Finish fail, reported as Unreadable with
    // ERROR_INVALID_FUNCTION.
    if (!hasher.Finish(hex)) {
        error = ERROR_INVALID_FUNCTION;
        return HashOutcome::Unreadable;
    }
    return HashOutcome::Hashed;
}

// Issues without a path, such as a failed buffer or an unexpected error, are skipped. Damaged,
// bad-line, not-backed-up and unlisted issues never ask for a copy.
std::vector<std::wstring> VerifyResult::FilesToCopyAgain() const {
    std::vector<std::wstring> files;
    for (const VerifyIssue& issue : issues)
        if ((issue.problem == VerifyProblem::Missing || issue.problem == VerifyProblem::Changed ||
             issue.problem == VerifyProblem::Unreadable) &&
            !issue.path.empty())
            files.push_back(issue.path);
    return files;
}

VerifyResult Verify(const VerifyPlan& plan, FetchProgress& progress, const std::atomic<bool>& stop,
                    const FetchServices& services) {
    using namespace verify_text;
    VerifyResult result;
    // Records the flag each time it is asked, so an early return carries cancelled.
    auto stopped = [&] {
        result.cancelled = stop.load(std::memory_order_relaxed);
        return result.cancelled;
    };
    progress.SetAll(0, kStageManifest, kReading);
    DWORD error = 0;
    const tovel::UserManifestFiles lists = tovel::FindUserManifest(plan.toolFolder, plan.userId);
    const std::wstring manifestPath = RelativeTo(plan.toolFolder, lists.manifest);
    const std::wstring infoPath = RelativeTo(plan.toolFolder, lists.info);
    std::vector<tovel::ManifestEntry> entries;
    std::vector<tovel::ManifestLineError> badLines;
    unsigned long readError = 0;
    // A missing manifest adds no issue, but manifestFound stays false, so Whole() is false. Any
    // other read error is reported as Unreadable.
    if (!tovel::ReadManifestFile(lists.manifest, entries, badLines, readError)) {
        if (!IsNotThere(readError))
            result.issues.push_back({VerifyProblem::Unreadable, manifestPath, tovel::SystemErrorText(readError)});
        YVO_LOG_AT("Verify", L"No manifest of user %u in %s (error %lu)", plan.userId, plan.toolFolder.c_str(),
                   readError);
        progress.SetAll(100, kStageState, kDone);
        return result;
    }
    result.manifestFound = true;
    // Malformed lines are reported while the well-formed entries are still checked.
    for (const tovel::ManifestLineError& bad : badLines)
        result.issues.push_back({VerifyProblem::BadLine, manifestPath, LineDetail(bad.line) + L": " + bad.reason});

    // What the last backup could not place in the copy.
    tovel::BackupInfo info;
    std::vector<tovel::ManifestLineError> badInfo;
    // Any failure to read the summary, missing file included, becomes one issue, and the check
    // goes on.
    if (!tovel::ReadBackupInfoFile(lists.info, info, badInfo, readError)) {
        result.issues.push_back({VerifyProblem::Unreadable, infoPath,
                                 L"上次备份的摘要无法读取，不知道有哪些项目未能备份：" +
                                     tovel::SystemErrorText(readError)});
    } else {
        for (const tovel::ManifestLineError& bad : badInfo)
            result.issues.push_back({VerifyProblem::BadLine, infoPath, LineDetail(bad.line) + L": " + bad.reason});
        for (const tovel::BackupFailure& failure : info.failures)
            result.issues.push_back({VerifyProblem::NotBackedUp, failure.path, failure.reason});
        // Covers failures counted but not listed. For example, failed 5 with 3 listed reports 2
        // more.
        if (info.failed > info.failures.size())
            result.issues.push_back({VerifyProblem::NotBackedUp, L"",
                                     L"上次备份另有 " + std::to_wstring(info.failed - info.failures.size()) +
                                         L" 项未能备份"});
    }

    progress.SetStage(kStageFiles, kReading);
    // One hasher serves every file in turn.
    tovel::C_Sha256 hasher;
    SectorBuffer buffer(kChunkBytes);
    if (!buffer.data) {
        result.issues.push_back({VerifyProblem::Unreadable, L"", tovel::SystemErrorText(::GetLastError())});
        return result;
    }
    std::set<std::wstring> listed;
    // One step per entry plus one per database. For example, 10 entries make 13 steps, and the
    // tenth file shows Percent(9, 13) = 69.
    const size_t steps = entries.size() + std::size(kDatabases);
    size_t done = 0;
    for (const tovel::ManifestEntry& entry : entries) {
        if (stopped()) return result;
        // Stored in lower case before hashing, so a listed file counts as listed even when it
        // turns out missing. The later database checks rely on this.
        std::wstring path = tovel::FromUtf8(entry.path);
        std::replace(path.begin(), path.end(), L'/', L'\\');
        listed.insert(LowerCase(path));
        progress.SetPercentAndStatus(Percent(done++, steps), path);
        std::string hex;
        uint64_t bytes = 0;
        // toolFolder ends with "\", so plain concatenation forms the full path.
        switch (HashFromDisk(plan.toolFolder + path, hasher, buffer.data, buffer.size, stop, hex, bytes, error)) {
        case HashOutcome::Stopped: result.cancelled = true; return result;
        case HashOutcome::Missing: result.issues.push_back({VerifyProblem::Missing, path, L""}); break;
        case HashOutcome::Unreadable:
            result.issues.push_back({VerifyProblem::Unreadable, path, tovel::SystemErrorText(error)});
            break;
        case HashOutcome::Hashed:
            ++result.filesChecked;
            result.bytesChecked += bytes;
            // An exact string comparison: the manifest's digest must be 64 lowercase digits, as
            // Finish writes them.
            if (hex != entry.sha256) result.issues.push_back({VerifyProblem::Changed, path, L""});
            break;
        }
    }

    // Files of the user's copy no line vouches for.
    if (stopped()) return result;
    // Compared in lower case against every manifest path.
    for (const std::wstring& path : tovel::ListUserCopy(plan.toolFolder, plan.userId))
        if (!listed.count(LowerCase(path)))
            result.issues.push_back({VerifyProblem::Unlisted, path, L"不在校验清单中，无法确认完好"});

    progress.SetStage(kStageDatabases, kReading);
    const std::wstring userFolder = L"Yvo_Data\\" + std::to_wstring(plan.userId) + L"\\";
    tovel::ComPtr<I_YVODatabase> db;
    for (const wchar_t* name : kDatabases) {
        if (stopped()) return result;
        const std::wstring relative = userFolder + name;
        progress.SetPercentAndStatus(Percent(done++, steps), relative);
        const bool inManifest = listed.count(LowerCase(relative)) != 0;
        if (!tovel::FileExists(plan.toolFolder + relative)) {
            // A listed one is already reported missing.
            if (!inManifest) result.issues.push_back({VerifyProblem::Missing, relative, L""});
            continue;
        }
        // Created on the first database that exists and reused for the rest. With no factory, db
        // stays empty.
        if (!db && services.createDatabase) db = services.createDatabase();
        const std::wstring damage = CheckDatabase(plan.toolFolder + relative, plan, db);
        if (!damage.empty()) result.issues.push_back({VerifyProblem::Damaged, relative, damage});
    }
    progress.SetAll(100, kStageState, kDone);
    return result;
}

C_VerifyJob::C_VerifyJob(I_VerifyCallback& callback, FetchServices services)
    : m_callback(callback), m_services(std::move(services)) {}

// Cancel first, so the worker ends at its next check instead of finishing the whole run.
C_VerifyJob::~C_VerifyJob() {
    // The worker uses every member: it ends before any of them goes.
    if (m_thread) {
        Cancel();
        ::WaitForSingleObject(m_thread.Get(), INFINITE);
    }
}

bool C_VerifyJob::Start(const VerifyPlan& plan) {
    // Once a thread handle is held, even that of a finished worker, Start keeps the earlier plan
    // and returns true.
    if (m_thread) return true;
    // The plan is stored before the thread is created, so the worker sees it complete.
    m_plan = plan;
    m_thread.Reset(::CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr));
    return static_cast<bool>(m_thread);
}

bool C_VerifyJob::Wait(DWORD milliseconds) {
    // False on timeout; true when no thread was made or it has ended.
    return !m_thread || ::WaitForSingleObject(m_thread.Get(), milliseconds) == WAIT_OBJECT_0;
}

DWORD WINAPI C_VerifyJob::ThreadProc(LPVOID pParam) {
    if (pParam) static_cast<C_VerifyJob*>(pParam)->RunWorker();
    return 0;
}

// An unexpected exception becomes an Unreadable issue without a path, so FilesToCopyAgain ignores
// it, and the callback still runs.
void C_VerifyJob::RunWorker() noexcept {
    VerifyResult result;
    try {
        result = Verify(m_plan, m_progress, m_stop, m_services);
    } catch (...) {
        YVO_LOG_AT("Verify", L"Verify ended on an unexpected error");
        result.issues.push_back({VerifyProblem::Unreadable, L"", L"校验因意外错误而中止"});
    }
    // Also marks the result cancelled when the stop came after Verify had returned.
    result.cancelled = result.cancelled || m_stop.load(std::memory_order_relaxed);
    try {
        m_callback.OnVerifyFinished(result);
    } catch (...) {}
}
