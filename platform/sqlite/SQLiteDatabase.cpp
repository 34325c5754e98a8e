/*
 * Wraps SQLite for the database service. C_SQLiteDatabase holds one connection, and
 * C_SQLiteStatement holds one prepared statement returned by Query. Both are reference counted:
 * they start at one reference and delete themselves when Release takes the count to zero. Each
 * statement holds a reference on its database, so the connection is not torn down under a live
 * cursor. Key must succeed on an open connection before Attach can pass that key to attached
 * files, and Open or Close wipes the stored key.
 */
#include "platform/sqlite/SQLiteDatabase.h"

#include <windows.h>
#include <sqlite3.h>

#include <cctype>
#include <cwchar>
#include <new>

#include "base/Log.h"

namespace {

// SQLite's result for calls on a connection that is not open.
constexpr int kNotOpen = SQLITE_MISUSE;

// A name passes only if its first character is an ASCII letter or underscore and every later
// character is a letter, digit or underscore. For example, "aux_1" passes, while "1aux", "a.b" and
// a name holding a quote fail, as do null and empty.
bool IsPlainIdentifier(const char* name) {
    if (!name || !*name || !(isalpha(static_cast<unsigned char>(*name)) || *name == '_')) return false;
    for (const char* p = name; *p; ++p) {
        if (!(isalnum(static_cast<unsigned char>(*p)) || *p == '_')) return false;
    }
    return true;
}

}  // namespace

// ---- C_SQLiteDatabase -------------------------------------------------------

C_SQLiteDatabase::~C_SQLiteDatabase() { Close(); }

// Only the database interface id is recognised. On success a reference is added, and the caller
// must Release it.
YVORESULT C_SQLiteDatabase::QueryInterface(const wchar_t* pctszIID, void** ppvObject) noexcept {
    if (!ppvObject) return YVO_E_POINTER;
    *ppvObject = nullptr;
    if (!pctszIID || wcscmp(pctszIID, YVO_IID_DATABASE) != 0) return YVO_E_NOTIMPL;
    AddRef();
    *ppvObject = static_cast<I_YVODatabase*>(this);
    return YVO_OK;
}

ULONG C_SQLiteDatabase::AddRef() noexcept { return ++m_refs; }

// Deletion happens only here because the destructor is private. The destructor also closes the
// connection.
ULONG C_SQLiteDatabase::Release() noexcept {
    ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
}

int C_SQLiteDatabase::Open(const char* utf8Path, int flags) noexcept {
    if (!utf8Path || !*utf8Path) return SQLITE_MISUSE;
    // Reopening closes the current connection first, so the stored key is wiped and Key must be
    // called again.
    if (m_db) Close();
    int rc = sqlite3_open_v2(utf8Path, &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        YVO_LOG_AT("SQLite3::Open", L"Open [%S] failed: %S", utf8Path, m_db ? sqlite3_errmsg(m_db) : "no memory");
        // sqlite3_open_v2 can leave a handle behind even when it fails, so that handle is closed
        // here. Closing a null handle does nothing.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        return rc;
    }
    // Only primary result codes are returned, so callers can compare against values such as
    // SQLITE_BUSY without masking.
    sqlite3_extended_result_codes(m_db, 0);
    // A busy file (another reader finishing) is waited for briefly instead of failing at once.
    sqlite3_busy_timeout(m_db, 5000);
    return SQLITE_OK;
}

int C_SQLiteDatabase::Close() noexcept {
    ForgetKey();
    if (!m_db) return SQLITE_OK;
    // _v2: a cursor still held by a caller keeps the connection alive until released.
    int rc = sqlite3_close_v2(m_db);
    m_db = nullptr;
    return rc;
}

void C_SQLiteDatabase::ForgetKey() noexcept {
    // The bytes are zeroed before clear so the key does not linger in the string's memory.
    if (!m_key.empty()) SecureZeroMemory(&m_key[0], m_key.size());
    m_key.clear();
}

int C_SQLiteDatabase::Key(const void* key, int keyLength) noexcept {
    if (!m_db) return kNotOpen;
    if (!key || keyLength <= 0) return SQLITE_MISUSE;
    int rc = sqlite3_key(m_db, key, keyLength);
    // A wrong key (or a plain file) would only show at the first statement:
    // read the schema now so the caller learns it from Key.
    if (rc == SQLITE_OK) rc = sqlite3_exec(m_db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        YVO_LOG_AT("SQLite3::Key", L"Key refused: %S", sqlite3_errmsg(m_db));
        return rc;
    }
    // The key is stored only after it has been verified, and it replaces any earlier key. If
    // copying fails, the old key is already wiped, so Attach will add no KEY clause.
    try {
        ForgetKey();
        m_key.assign(static_cast<const char*>(key), static_cast<size_t>(keyLength));
    } catch (...) {
        return SQLITE_NOMEM;
    }
    return SQLITE_OK;
}

int C_SQLiteDatabase::Attach(const char* utf8Path, const char* schema, int /*reserved*/) noexcept {
    if (!m_db) return kNotOpen;
    if (!utf8Path || !*utf8Path) return SQLITE_MISUSE;
    // The schema name cannot be a bound value: only plain identifiers are
    // accepted, so neither it nor the path can change the statement.
    if (!IsPlainIdentifier(schema)) {
        YVO_LOG_AT("SQLite3::Attach", L"Invalid schema name");
        return SQLITE_MISUSE;
    }
    try {
        // With schema "aux" and a stored key this builds ATTACH DATABASE ?1 AS "aux" KEY ?2.
        // Without a key the KEY clause is left out, so parameter 2 does not exist.
        std::string sql = "ATTACH DATABASE ?1 AS \"";
        sql += schema;
        sql += m_key.empty() ? "\"" : "\" KEY ?2";
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(stmt, 1, utf8Path, -1, SQLITE_TRANSIENT);
            // The attached file is read with the same key as the main one.
            if (!m_key.empty())
                sqlite3_bind_blob(stmt, 2, m_key.data(), static_cast<int>(m_key.size()), SQLITE_TRANSIENT);
            rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) rc = SQLITE_OK;
        }
        if (rc != SQLITE_OK) YVO_LOG_AT("SQLite3::Attach", L"Attach [%S] failed: %S", utf8Path, sqlite3_errmsg(m_db));
        sqlite3_finalize(stmt);
        if (rc != SQLITE_OK) return rc;
        // A wrong key or a file that is no database only shows on first read: check now.
        std::string check = "SELECT count(*) FROM \"";
        check += schema;
        check += "\".sqlite_master";
        rc = sqlite3_exec(m_db, check.c_str(), nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            YVO_LOG_AT("SQLite3::Attach", L"Attached [%S] is unreadable: %S", utf8Path, sqlite3_errmsg(m_db));
            std::string detach = "DETACH DATABASE \"";
            detach += schema;
            detach += "\"";
            // Detaching frees the schema name for another attempt. The check's result is returned,
            // not the detach's.
            sqlite3_exec(m_db, detach.c_str(), nullptr, nullptr, nullptr);
        }
        return rc;
    } catch (...) {
        return SQLITE_NOMEM;
    }
}

int C_SQLiteDatabase::Exec(const char* sql, void*, void*, void*) noexcept {
    if (!m_db) return kNotOpen;
    if (!sql) return SQLITE_MISUSE;
    char* err = nullptr;
    int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) YVO_LOG_AT("SQLite3::Exec", L"Exec failed (%d): %S", rc, err ? err : sqlite3_errstr(rc));
    sqlite3_free(err);
    return rc;
}

const char* C_SQLiteDatabase::ErrorMessage() noexcept { return m_db ? sqlite3_errmsg(m_db) : "not open"; }

// Returns a cursor holding one reference that the caller must Release. It returns null when the
// connection is closed, when sql is null or fails to prepare, or when memory runs out.
I_YVOStatement* C_SQLiteDatabase::Query(const char* sql, void*, void*) noexcept {
    if (!m_db || !sql) return nullptr;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK || !stmt) {
        YVO_LOG_AT("SQLite3::Query", L"Query failed (%d): %S", rc, sqlite3_errmsg(m_db));
        sqlite3_finalize(stmt);
        return nullptr;
    }
    // The cursor takes ownership of stmt and an extra reference on this database.
    C_SQLiteStatement* cursor = new (std::nothrow) C_SQLiteStatement(this, stmt);
    if (!cursor) sqlite3_finalize(stmt);
    return cursor;
}

// Gives the rows changed by the latest INSERT, UPDATE or DELETE on this connection, or 0 when it
// is not open.
int64_t C_SQLiteDatabase::Changes() noexcept { return m_db ? sqlite3_changes64(m_db) : 0; }

// ---- C_SQLiteStatement ------------------------------------------------------

C_SQLiteStatement::C_SQLiteStatement(I_YVODatabase* owner, sqlite3_stmt* stmt) noexcept : m_owner(owner), m_stmt(stmt) {
    m_owner->AddRef();
}

C_SQLiteStatement::~C_SQLiteStatement() {
    // The statement is finalized before the owner is released, so the connection lasts until its
    // last statement is gone.
    sqlite3_finalize(m_stmt);
    m_owner->Release();
}

YVORESULT C_SQLiteStatement::QueryInterface(const wchar_t*, void** ppvObject) noexcept {
    if (!ppvObject) return YVO_E_POINTER;
    *ppvObject = nullptr;
    return YVO_E_NOTIMPL;
}

ULONG C_SQLiteStatement::AddRef() noexcept { return ++m_refs; }

ULONG C_SQLiteStatement::Release() noexcept {
    ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
}

int C_SQLiteStatement::Step() noexcept {
    int rc = sqlite3_step(m_stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        YVO_LOG_AT("SQLite3::Step", L"Step failed (%d): %S", rc, sqlite3_errmsg(sqlite3_db_handle(m_stmt)));
    }
    return rc;
}

int64_t C_SQLiteStatement::ColumnInt64(int column) noexcept { return sqlite3_column_int64(m_stmt, column); }

// The pointer is null for an SQL NULL value. It stays valid only until the next Step or Reset, or
// until the cursor is released.
const char* C_SQLiteStatement::ColumnText(int column) noexcept {
    return reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
}

int C_SQLiteStatement::ColumnCount() noexcept { return sqlite3_column_count(m_stmt); }

int C_SQLiteStatement::ColumnType(int column) noexcept { return sqlite3_column_type(m_stmt, column); }

int C_SQLiteStatement::BindText(int index, const char* utf8) noexcept {
    // A null string binds SQL NULL. SQLITE_TRANSIENT makes SQLite copy the text, so the caller's
    // buffer may be freed at once.
    return utf8 ? sqlite3_bind_text(m_stmt, index, utf8, -1, SQLITE_TRANSIENT) : sqlite3_bind_null(m_stmt, index);
}

int C_SQLiteStatement::BindInt64(int index, int64_t value) noexcept { return sqlite3_bind_int64(m_stmt, index, value); }

// Rewinds the statement so it can run again. Bound values are kept, so only parameters that change
// need binding again.
int C_SQLiteStatement::Reset() noexcept { return sqlite3_reset(m_stmt); }

// ---- factory ----------------------------------------------------------------

extern "C" __declspec(dllexport) YVORESULT YvoCreateInterface(const wchar_t* pctszIID, void** ppvObject) {
    if (!ppvObject) return YVO_E_POINTER;
    *ppvObject = nullptr;
    if (!pctszIID) return YVO_E_INVALIDARG;
    if (wcscmp(pctszIID, YVO_IID_DATABASE) != 0) return YVO_E_NOTIMPL;
    // The caller receives the single reference the new object starts with and ends it with
    // Release.
    C_SQLiteDatabase* db = new (std::nothrow) C_SQLiteDatabase();
    if (!db) return static_cast<YVORESULT>(0x8007000E);
    *ppvObject = static_cast<I_YVODatabase*>(db);
    return YVO_OK;
}
