/*
 * Helpers for backup tests: scratch folders under the temp directory, whole-file reads and writes,
 * recursive delete and sorted listing, keyed SQLite databases with fixed table layouts, a way to
 * leave a hot rollback journal beside a database, and test doubles for the archive service and
 * fetch callback. Each database helper opens the file, does one job and closes it, so tests can
 * mix them freely with other steps. RecordingZip replays the progress protocol over the files in
 * its source folder and records every call for inspection.
 */
#include "tests/support/BackupTestSupport.h"

#include <windows.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

#include "backup/SafeCopy.h"
#include "base/Convert.h"

namespace backup_test {
namespace {

// Shared by every ScratchFolder in the process so each gets a distinct number, even when
// constructed from several threads.
std::atomic<int> s_counter{0};

}  // namespace

ScratchFolder::ScratchFolder() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The name joins process id and counter, e.g. the third folder made by process 4242 ends in
    // _4242_3\.
    m_path = std::wstring(temp) + L"tovel_backup_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
             std::to_wstring(++s_counter) + L"\\";
    // Anything left under the same name is cleared before the folder is created afresh.
    RemoveTree(m_path);
    tovel::CreateFolderTree(m_path);
}

ScratchFolder::~ScratchFolder() { RemoveTree(m_path); }

void WriteBytes(const std::wstring& path, const std::string& bytes) {
    // Parent folders are made first; the substring keeps the path up to and including its last
    // backslash.
    tovel::CreateFolderTree(path.substr(0, path.find_last_of(L'\\') + 1));
    // CREATE_ALWAYS truncates an existing file, and no sharing is allowed while it is open.
    HANDLE h = CreateFileW(tovel::ToLongPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + tovel::ToUtf8(path));
    DWORD put = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    CloseHandle(h);
}

std::string ReadBytes(const std::wstring& path) {
    HANDLE h = CreateFileW(tovel::ToLongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    // A file that cannot be opened reads as an empty string, so callers need Exists to tell
    // missing from empty.
    if (h == INVALID_HANDLE_VALUE) return std::string();
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got) bytes.append(buffer, got);
    CloseHandle(h);
    return bytes;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(tovel::ToLongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void RemoveTree(const std::wstring& folder) {
    std::wstring root = folder;
    // A trailing backslash is added so the search pattern and child paths join correctly.
    if (!root.empty() && root.back() != L'\\') root += L'\\';
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(tovel::ToLongPath(root + L"*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(root + name);
            } else {
                // Read-only files refuse deletion, so their attributes are reset first.
                SetFileAttributesW(tovel::ToLongPath(root + name).c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(tovel::ToLongPath(root + name).c_str());
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    // The folder itself goes last, once its contents are gone; failures anywhere are not reported.
    RemoveDirectoryW(tovel::ToLongPath(root).c_str());
}

static void ListInto(const std::wstring& root, const std::wstring& sub, std::vector<std::wstring>& out) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(tovel::ToLongPath(root + sub + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ListInto(root, sub + name + L"\\", out);
        else
            out.push_back(sub + name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

std::vector<std::wstring> ListTree(const std::wstring& root) {
    std::vector<std::wstring> out;
    ListInto(root, L"", out);
    // Sorted so results compare equal whatever order the file system enumerates in.
    std::sort(out.begin(), out.end());
    return out;
}

FetchServices TestServices(I_YVOZip* zip) {
    FetchServices services;
    // Only the archive factory is replaced; database creation still comes from FromToolFolder.
    services.createDatabase = FetchServices::FromToolFolder().createDatabase;
    // Every call hands out the same zip object through ComPtr::Share.
    services.createZip = [zip] { return tovel::ComPtr<I_YVOZip>::Share(zip); };
    return services;
}

static sqlite3* OpenKeyed(const std::wstring& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(tovel::ToUtf8(path).c_str(), &db, 0x8006, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open " + tovel::ToUtf8(path));
    sqlite3_key(db, kKey, 15);
    return db;
}

void ExecSql(const std::wstring& path, const std::string& sql) {
    sqlite3* db = OpenKeyed(path);
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // The message is copied before sqlite3_free releases it, so the exception can still carry it.
    std::string text = error ? error : "";
    sqlite3_free(error);
    sqlite3_close_v2(db);
    if (rc != SQLITE_OK) throw std::runtime_error("SQL failed: " + text);
}

std::vector<std::string> QueryColumn(const std::wstring& path, const std::string& sql) {
    sqlite3* db = OpenKeyed(path);
    sqlite3_stmt* stmt = nullptr;
    std::vector<std::string> rows;
    // A statement that fails to prepare yields no rows rather than an error; sqlite3_finalize
    // accepts the null statement.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(stmt, 0);
            // Only column 0 is read, and NULL values come back as empty strings.
            rows.push_back(text ? reinterpret_cast<const char*>(text) : "");
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    return rows;
}

void CreateClientDatabases(const std::wstring& dataFolder) {
    tovel::CreateFolderTree(dataFolder);
    ExecSql(dataFolder + L"msg.db",
            "CREATE TABLE t_session_records(msgid_ INTEGER PRIMARY KEY, sid_ INTEGER NOT NULL DEFAULT 0,"
            " msg TEXT NOT NULL DEFAULT '');");
    ExecSql(
        dataFolder + L"Contacts.db",
        "CREATE TABLE t_emp(eid_ INTEGER PRIMARY KEY, ucode TEXT NOT NULL DEFAULT '', name TEXT NOT NULL DEFAULT '',"
        " ename TEXT NOT NULL DEFAULT '', pinyin TEXT NOT NULL DEFAULT '', sex INTEGER NOT NULL DEFAULT 0);");
    const char* user =
        "(id INTEGER PRIMARY KEY, usercode TEXT NOT NULL DEFAULT '', realName TEXT NOT NULL DEFAULT '',"
        " enName TEXT NOT NULL DEFAULT '', basePinyin TEXT NOT NULL DEFAULT '', sex INTEGER NOT NULL DEFAULT 0);";
    ExecSql(dataFolder + L"Cache.db",
            std::string("CREATE TABLE t_enterpriseuser_a") + user + "CREATE TABLE t_enterpriseuser_b" + user);
}

void MakeHotJournal(const std::wstring& database, const std::string& sql) {
    // Works on a copy so the real database is replaced only at the chosen moment.
    const std::wstring work = database + L".writing";
    if (!CopyFileW(database.c_str(), work.c_str(), FALSE)) throw std::runtime_error("cannot copy the database");
    sqlite3* db = OpenKeyed(work);
    char* error = nullptr;
    // A tiny page cache makes SQLite spill changed pages to the file mid-transaction, so the copy
    // taken next holds modified pages alongside a journal of the originals.
    int rc = sqlite3_exec(db, ("PRAGMA cache_size=10; BEGIN; " + sql).c_str(), nullptr, nullptr, &error);
    std::string text = error ? error : "";
    sqlite3_free(error);
    // The moment of the kill: the file and its journal as they are now.
    const bool copied = rc == SQLITE_OK && CopyFileW(work.c_str(), database.c_str(), FALSE) &&
                        CopyFileW((work + L"-journal").c_str(), (database + L"-journal").c_str(), FALSE);
    // After the copies, ROLLBACK restores the work file, which is then deleted; the copied
    // database and journal stay.
    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    DeleteFileW(work.c_str());
    if (!copied) throw std::runtime_error("no hot journal: " + text);
}

void AddMessage(const std::wstring& messageDb, int64_t msgId, const std::string& xml) {
    std::string quoted = "'";
    for (char c : xml) {
        // Single quotes are doubled for an SQL string literal, e.g. it's becomes 'it''s'.
        if (c == '\'') quoted += '\'';
        quoted += c;
    }
    ExecSql(messageDb,
            "INSERT INTO t_session_records(msgid_, msg) VALUES(" + std::to_string(msgId) + "," + quoted + "');");
}

std::string FileMessageXml(const std::wstring& filePath, const std::string& sizeAttribute, const std::string& text) {
    // An empty size argument leaves the Size attribute out entirely.
    std::string size = sizeAttribute.empty() ? "" : " Size=\"" + sizeAttribute + "\"";
    // The path and text go in as they are, without XML escaping, with the path converted to UTF-8.
    return "<MsgUI><Message><Font Name=\"SimSun\"/><Text>" + text + "</Text><File Name=\"x\" FilePath=\"" +
           tovel::ToUtf8(filePath) + "\"" + size + "/></Message></MsgUI>";
}

int RecordingZip::Zip(const wchar_t* archive, int sourceKind, const wchar_t* source, int mode, void* reserved,
                      PFN_ZipStateCallback progress) {
    // Null pointers are stored as empty strings; for reserved and progress only whether they were
    // given is kept.
    calls.push_back(Call{archive ? archive : L"", source ? source : L"", sourceKind, mode, reserved == nullptr,
                         progress != nullptr});
    // The entries are the source folder's files, relative and sorted, as ListTree returns them.
    std::vector<std::wstring> entries = ListTree(std::wstring(source) + L"\\");
    // The record ends in the entry name; room for 1024 bytes of it.
    std::vector<char> storage(sizeof(ZipState) + 1024, 0);
    // The buffer is zeroed, so fields not set below read as zero.
    ZipState& state = *reinterpret_cast<ZipState*>(storage.data());
    state.total = static_cast<uint32_t>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        state.current = static_cast<uint32_t>(i);
        // Names are converted to the ANSI code page and cut to 1000 bytes, leaving room for the
        // terminator in the 1024-byte tail.
        std::string name = tovel::ToAnsi(entries[i]).substr(0, 1000);
        memcpy(state.name, name.c_str(), name.size() + 1);
        // A non-zero answer stops the service, as the real one does, without an archive.
        if (progress && progress(&state) != 0) {
            stoppedAt = static_cast<int>(i);
            // Stopping returns 4 before the archive write is reached.
            return 4;
        }
        // afterEntry, if set, runs after each entry the callback let through.
        if (afterEntry) afterEntry(state);
    }
    // A result of 0 writes the two bytes PK to the archive path; any other configured result
    // writes nothing and is returned as is.
    if (result == 0) WriteBytes(archive, "PK");
    return result;
}

void RecordingCallback::OnFetchFinished(const FetchResult& result) noexcept {
    // Counts the calls and keeps a copy of the latest result.
    ++calls;
    last = result;
}

}  // namespace backup_test
