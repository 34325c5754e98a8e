#pragma once
// The database service objects handed out by SQLite3.dll for
// "TRMO.SQLite3.Database": one connection (C_SQLiteDatabase) and the row
// cursors its queries return (C_SQLiteStatement). Encryption is SQLite3
// Multiple Ciphers with its default cipher; the key is given by the caller.
#include <atomic>
#include <string>

#include "base/ServiceInterfaces.h"

struct sqlite3;
struct sqlite3_stmt;

class C_SQLiteDatabase final : public I_YVODatabase {
public:
    C_SQLiteDatabase() = default;

    YVORESULT QueryInterface(const wchar_t* pctszIID, void** ppvObject) noexcept override;
    ULONG AddRef() noexcept override;
    ULONG Release() noexcept override;

    int Open(const char* utf8Path, int flags) noexcept override;
    int Close() noexcept override;
    int Attach(const char* utf8Path, const char* schema, int reserved) noexcept override;
    int Key(const void* key, int keyLength) noexcept override;
    int Exec(const char* sql, void* reserved1, void* reserved2, void* reserved3) noexcept override;
    const char* ErrorMessage() noexcept override;
    I_YVOStatement* Query(const char* sql, void* reserved1, void* reserved2) noexcept override;
    int64_t Changes() noexcept override;

private:
    ~C_SQLiteDatabase();
    void ForgetKey() noexcept;

    std::atomic<ULONG> m_refs{1};
    sqlite3* m_db = nullptr;
    std::string m_key;  // kept for Attach; wiped on Close
};

class C_SQLiteStatement final : public I_YVOStatement {
public:
    // Keeps a reference on the database so the connection outlives the cursor.
    C_SQLiteStatement(I_YVODatabase* owner, sqlite3_stmt* stmt) noexcept;

    YVORESULT QueryInterface(const wchar_t* pctszIID, void** ppvObject) noexcept override;
    ULONG AddRef() noexcept override;
    ULONG Release() noexcept override;

    int Step() noexcept override;
    int64_t ColumnInt64(int column) noexcept override;
    const char* ColumnText(int column) noexcept override;
    int ColumnCount() noexcept override;
    int ColumnType(int column) noexcept override;
    int BindText(int index, const char* utf8) noexcept override;
    int BindInt64(int index, int64_t value) noexcept override;
    int Reset() noexcept override;

private:
    ~C_SQLiteStatement();

    std::atomic<ULONG> m_refs{1};
    I_YVODatabase* m_owner;
    sqlite3_stmt* m_stmt;
};
