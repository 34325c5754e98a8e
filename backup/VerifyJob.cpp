#include "backup/VerifyJob.h"

#include <algorithm>
#include <set>

#include "backup/SafeCopy.h"
#include "backup/VerifySha256.h"
#include "host/Convert.h"
#include "host/Handles.h"
#include "host/Log.h"

namespace {

constexpr DWORD kChunkBytes = 1 << 20;
constexpr uint64_t kManifestMaxBytes = 64ull << 20;  // a manifest of a million files is far below this
constexpr int kReadOnlyOpenFlags = 0x8001;           // SQLite: read-only | full mutex; never creates, never writes
constexpr const wchar_t* kDatabases[] = {L"msg.db", L"Contacts.db", L"Cache.db"};

bool IsLowerHex(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Strict UTF-8 to UTF-16: false on an invalid sequence.
bool Utf8ToWide(const std::string& utf8, std::wstring& wide) {
    wide.clear();
    if (utf8.empty()) return true;
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return false;
    wide.resize(static_cast<size_t>(n));
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n) == n;
}

// "Yvo_Data/1/msg.db" -> "Yvo_Data\1\msg.db"; false for anything that could
// name a file outside the tool's folder or a stream of a file.
bool ToRelativePath(const std::string& utf8, std::wstring& path) {
    if (utf8.empty() || !Utf8ToWide(utf8, path)) return false;
    if (path.find_first_of(L"\\:") != std::wstring::npos || path.front() == L'/') return false;
    for (wchar_t c : path)
        if (c < 0x20) return false;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find(L'/', start), path.size());
        const std::wstring part = path.substr(start, end - start);
        if (part.empty() || part == L"." || part == L"..") return false;
        start = end + 1;
    }
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return true;
}

// A whole file's bytes, at most `limit`; false when it cannot be read.
bool ReadSmallFile(const std::wstring& path, uint64_t limit, std::string& bytes, DWORD& error) {
    tovel::UniqueFile file(::CreateFileW(tovel::ToLongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        error = ::GetLastError();
        return false;
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.Get(), &size) || static_cast<uint64_t>(size.QuadPart) > limit) {
        error = ERROR_FILE_TOO_LARGE;
        return false;
    }
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    if (!bytes.empty() && (!::ReadFile(file.Get(), &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr) ||
                           got != bytes.size())) {
        error = ::GetLastError();
        return false;
    }
    return true;
}

bool IsNotThere(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
}

enum class HashOutcome { Hashed, Missing, Unreadable, Stopped };

// SHA-256 of a file read in 1 MB chunks, the stop flag asked between them.
HashOutcome HashFile(const std::wstring& path, tovel::Sha256& hasher, std::vector<char>& buffer,
                     const std::atomic<bool>& stop, std::string& hex, uint64_t& bytes, DWORD& error) {
    const std::wstring longPath = tovel::ToLongPath(path);
    const DWORD attributes = ::GetFileAttributesW(longPath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = ::GetLastError();
        return IsNotThere(error) ? HashOutcome::Missing : HashOutcome::Unreadable;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        error = ERROR_DIRECTORY;
        return HashOutcome::Unreadable;
    }
    tovel::UniqueFile file(::CreateFileW(longPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        error = ::GetLastError();
        return IsNotThere(error) ? HashOutcome::Missing : HashOutcome::Unreadable;
    }
    if (!hasher.Begin()) {
        error = ERROR_NOT_SUPPORTED;
        return HashOutcome::Unreadable;
    }
    bytes = 0;
    for (;;) {
        if (stop.load(std::memory_order_relaxed)) return HashOutcome::Stopped;
        DWORD got = 0;
        if (!::ReadFile(file.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            error = ::GetLastError();
            return HashOutcome::Unreadable;
        }
        if (got == 0) break;
        if (!hasher.Add(buffer.data(), got)) {
            error = ERROR_NOT_SUPPORTED;
            return HashOutcome::Unreadable;
        }
        bytes += got;
    }
    if (!hasher.FinishHex(hex)) {
        error = ERROR_NOT_SUPPORTED;
        return HashOutcome::Unreadable;
    }
    return HashOutcome::Hashed;
}

std::wstring LineDetail(int lineNumber) { return L"第 " + std::to_wstring(lineNumber) + L" 行"; }

// "PRAGMA integrity_check" on a database of the copy opened read-only. Empty
// when it answers "ok"; otherwise what was wrong.
std::wstring CheckDatabase(const std::wstring& path, const VerifyPlan& plan, const FetchServices& services) {
    if (!services.createDatabase) return L"数据库服务不可用";
    ServiceRef<I_YVODatabase> db = services.createDatabase();
    if (!db) return L"数据库服务不可用";
    const std::string utf8 = tovel::ToUtf8(path);
    if (db->Open(utf8.c_str(), kReadOnlyOpenFlags) != 0) return L"无法打开";
    if (!plan.databaseKey.empty() && db->Key(plan.databaseKey.data(), static_cast<int>(plan.databaseKey.size())) != 0) {
        std::wstring detail = L"无法读取: " + tovel::FromUtf8(db->ErrorMessage() ? db->ErrorMessage() : "");
        db->Close();
        return detail;
    }
    std::wstring detail;
    {
        tovel::ComPtr<I_YVOStatement> rows(db->Query("PRAGMA integrity_check", nullptr, nullptr));
        if (!rows) {
            detail = L"无法检查: " + tovel::FromUtf8(db->ErrorMessage() ? db->ErrorMessage() : "");
        } else {
            int n = 0;
            int rc;
            while ((rc = rows->Step()) == kSqliteRow) {
                const char* text = rows->ColumnText(0);
                const std::string line = text ? text : "";
                if (n == 0 && line == "ok") continue;
                if (n++ < 3) detail += (detail.empty() ? L"" : L"; ") + tovel::FromUtf8(line);
            }
            if (rc != 101 /* done */ && detail.empty())
                detail = L"检查中断: " + tovel::FromUtf8(db->ErrorMessage() ? db->ErrorMessage() : "");
        }
    }
    db->Close();
    return detail;
}

int Percent(size_t done, size_t total) {
    return total == 0 ? 100 : static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 100.0);
}

}  // namespace

std::vector<ManifestEntry> ParseManifestText(const std::string& bytes) {
    std::vector<ManifestEntry> entries;
    std::set<std::wstring> seen;
    size_t start = 0;
    // A byte-order mark is no part of the first line.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
    int lineNumber = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        ManifestEntry entry;
        entry.lineNumber = lineNumber;
        if (!Utf8ToWide(line, entry.lineText)) entry.lineText = tovel::FromAnsi(line);
        if (line.size() > 66 && line.compare(64, 2, "  ") == 0 && IsLowerHex(line.substr(0, 64)) &&
            ToRelativePath(line.substr(66), entry.path)) {
            entry.sha256 = line.substr(0, 64);
            std::wstring key = entry.path;
            for (wchar_t& c : key) c = static_cast<wchar_t>(towlower(c));  // Windows names ignore case
            entry.valid = seen.insert(key).second;
        }
        if (!entry.valid) entry.path.clear();
        entries.push_back(std::move(entry));
    }
    return entries;
}

VerifyResult Verify(const VerifyPlan& plan, FetchProgress& progress, const std::atomic<bool>& stop,
                    const FetchServices& services) {
    using namespace verify_text;
    VerifyResult result;
    auto stopped = [&] {
        result.cancelled = stop.load(std::memory_order_relaxed);
        return result.cancelled;
    };
    progress.SetAll(0, kStageManifest, kReading);
    std::string manifest;
    DWORD error = 0;
    const std::wstring manifestPath = plan.toolFolder + kManifestPath;
    if (!ReadSmallFile(manifestPath, kManifestMaxBytes, manifest, error)) {
        if (!IsNotThere(error))
            result.issues.push_back({VerifyProblem::Unreadable, kManifestPath, tovel::SystemErrorText(error)});
        YVO_LOG_AT("Verify", L"No manifest at %s (error %lu)", manifestPath.c_str(), error);
        progress.SetAll(100, kStageState, kDone);
        return result;
    }
    result.manifestFound = true;
    const std::vector<ManifestEntry> entries = ParseManifestText(manifest);

    progress.SetStage(kStageFiles, kReading);
    tovel::Sha256 hasher;
    std::vector<char> buffer(kChunkBytes);
    std::set<std::wstring> listed;
    const size_t steps = entries.size() + std::size(kDatabases);
    size_t done = 0;
    for (const ManifestEntry& entry : entries) {
        if (stopped()) return result;
        ++done;
        if (!entry.valid) {
            result.issues.push_back({VerifyProblem::BadLine, entry.lineText, LineDetail(entry.lineNumber)});
            continue;
        }
        std::wstring key = entry.path;
        for (wchar_t& c : key) c = static_cast<wchar_t>(towlower(c));
        listed.insert(key);
        progress.SetPercentAndStatus(Percent(done - 1, steps), entry.path);
        std::string hex;
        uint64_t bytes = 0;
        switch (HashFile(plan.toolFolder + entry.path, hasher, buffer, stop, hex, bytes, error)) {
        case HashOutcome::Stopped:
            result.cancelled = true;
            return result;
        case HashOutcome::Missing:
            result.issues.push_back({VerifyProblem::Missing, entry.path, L""});
            break;
        case HashOutcome::Unreadable:
            result.issues.push_back({VerifyProblem::Unreadable, entry.path, tovel::SystemErrorText(error)});
            break;
        case HashOutcome::Hashed:
            ++result.filesChecked;
            result.bytesChecked += bytes;
            if (hex != entry.sha256) result.issues.push_back({VerifyProblem::Changed, entry.path, L""});
            break;
        }
    }

    progress.SetStage(kStageDatabases, kReading);
    const std::wstring userFolder = L"Yvo_Data\\" + std::to_wstring(plan.userId) + L"\\";
    for (const wchar_t* name : kDatabases) {
        if (stopped()) return result;
        const std::wstring relative = userFolder + name;
        progress.SetPercentAndStatus(Percent(done++, steps), relative);
        std::wstring key = relative;
        for (wchar_t& c : key) c = static_cast<wchar_t>(towlower(c));
        const bool inManifest = listed.count(key) != 0;
        if (!tovel::FileExists(plan.toolFolder + relative)) {
            // A listed one is already reported missing.
            if (!inManifest) result.issues.push_back({VerifyProblem::Missing, relative, L""});
            continue;
        }
        const std::wstring damage = CheckDatabase(plan.toolFolder + relative, plan, services);
        if (!damage.empty()) result.issues.push_back({VerifyProblem::Damaged, relative, damage});
    }
    progress.SetAll(100, kStageState, kDone);
    return result;
}

C_VerifyJob::C_VerifyJob(I_VerifyCallback& callback, FetchServices services)
    : m_callback(callback), m_services(std::move(services)) {}

C_VerifyJob::~C_VerifyJob() {
    if (m_hThread) {
        Cancel();
        ::WaitForSingleObject(m_hThread, INFINITE);
        ::CloseHandle(m_hThread);
    }
}

bool C_VerifyJob::Start(const VerifyPlan& plan) {
    if (m_hThread) return true;
    m_plan = plan;
    m_hThread = ::CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr);
    return m_hThread != nullptr;
}

bool C_VerifyJob::Wait(DWORD milliseconds) {
    return !m_hThread || ::WaitForSingleObject(m_hThread, milliseconds) == WAIT_OBJECT_0;
}

DWORD WINAPI C_VerifyJob::ThreadProc(LPVOID pParam) {
    if (pParam) static_cast<C_VerifyJob*>(pParam)->RunWorker();
    return 0;
}

void C_VerifyJob::RunWorker() noexcept {
    VerifyResult result;
    try {
        result = Verify(m_plan, m_progress, m_stop, m_services);
    } catch (...) {
        YVO_LOG_AT("Verify", L"Verify ended on an unexpected error");
        result.issues.push_back({VerifyProblem::Unreadable, L"", L"校验因意外错误而中止"});
    }
    result.cancelled = result.cancelled || m_stop.load(std::memory_order_relaxed);
    try {
        m_callback.OnVerifyFinished(result);
    } catch (...) {
    }
}
