#pragma once
// The client's encrypted databases of one user: msg.db (sessions, members,
// messages, files, mobile messages, broadcasts, notices, read states,
// collected items), Contacts.db (t_emp) and Cache.db (t_enterpriseuser_a/_b).
//
// The schema is split into tables and indexes so that a bulk writer (the demo
// generator) can fill the tables first and index them once at the end. Both
// parts use IF NOT EXISTS and may be applied to an existing database.
//
// Small helpers around the SQLite C API shared by the engine and the demo
// generator: opening with the key, statements with RAII, path resolution of a
// user's data and files folders.
#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace clientdb {

enum class DbKind { Messages, Contacts, Cache };

const char* TablesSql(DbKind kind);
const char* IndexesSql(DbKind kind);

// File names inside the user's data folder.
constexpr const wchar_t* kMessageDbName = L"msg.db";
constexpr const wchar_t* kContactsDbName = L"Contacts.db";
constexpr const wchar_t* kCacheDbName = L"Cache.db";

// The client's database key; the engine and the generator take it as a
// setting whose default is this value.
constexpr const char* kDefaultDatabaseKey = "KRVD@4719$HPQE#";

// Data root as the client resolves it: variable "Yvo_Data" when set, else the
// application-data folder; "Yvo_Data" appended unless the path already holds
// it (any letter case). Always ends with "\". Empty when nothing resolves.
std::wstring ResolveDataRoot();
// Files root likewise with "Yvo_Files" and the documents folder.
std::wstring ResolveFilesRoot();
// Appends "\" unless the path already ends with a separator (or is empty).
std::wstring WithTrailingSeparator(std::wstring path);

// An open connection; closes on destruction.
class C_Database {
public:
    C_Database() = default;
    ~C_Database() { Close(); }
    C_Database(const C_Database&) = delete;
    C_Database& operator=(const C_Database&) = delete;

    // Opens (creating when `create`) and applies the key. With `verify`, reads
    // the schema once so that a wrong key or a foreign file fails here.
    [[nodiscard]] bool Open(const std::wstring& path, const std::string& key, bool create, bool verify = true);
    void Close();
    [[nodiscard]] bool Exec(const char* sql);
    sqlite3* Handle() const { return m_pDb; }
    std::string LastError() const;

private:
    sqlite3* m_pDb = nullptr;
};

// A prepared statement; finalises on destruction.
class C_Statement {
public:
    C_Statement(sqlite3* pDb, const char* sql);
    ~C_Statement();
    C_Statement(const C_Statement&) = delete;
    C_Statement& operator=(const C_Statement&) = delete;

    bool Ok() const { return m_pStmt != nullptr; }
    sqlite3_stmt* Get() const { return m_pStmt; }
    C_Statement& Bind(int index, int64_t value);
    C_Statement& Bind(int index, const std::string& utf8);
    C_Statement& Bind(int index, const wchar_t* text);
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step();
    // Runs to completion and resets; true on SQLITE_DONE.
    bool Run();
    void Reset();

private:
    sqlite3_stmt* m_pStmt = nullptr;
};

// UTF-8 text of a column ("" for NULL).
std::string ColumnUtf8(sqlite3_stmt* pStmt, int column);
// Copies a column's text into a fixed wide field, cut to fit and zero-terminated.
void CopyColumn(sqlite3_stmt* pStmt, int column, wchar_t* field, size_t fieldChars);

}  // namespace clientdb
