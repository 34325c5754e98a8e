// Connection and statement helpers over SQLite with encryption, and the
// client's folder resolution.
#include "platform/clientdb/ClientDb.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cwctype>

#include "base/Convert.h"

namespace clientdb {
namespace {

std::wstring ResolveRoot(const wchar_t* variable, int csidl) {
    wchar_t buffer[MAX_PATH + 1] = {};
    std::wstring root;
    DWORD length = GetEnvironmentVariableW(variable, buffer, MAX_PATH);
    // GetEnvironmentVariableW returns 0 when the variable is unset and the needed size when the
    // value does not fit, so only a length below MAX_PATH means the whole value was copied; longer
    // values fall back to the shell folder.
    if (length >= 1 && length < MAX_PATH) {
        root = buffer;
    } else {
        wchar_t folder[MAX_PATH] = {};
        // CSIDL_FLAG_CREATE has the shell create the folder when absent; if even that fails the
        // caller gets an empty path.
        if (FAILED(SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, folder)))
            return {};
        root = folder;
    }
    // The test is case-blind and by substring, so D:\yvo_data_old also counts as holding the name
    // and gets nothing appended.
    std::wstring lower = root, name = variable;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::towlower);
    std::transform(name.begin(), name.end(), name.begin(), ::towlower);
    root = WithTrailingSeparator(root);
    if (lower.find(name) == std::wstring::npos) root += std::wstring(variable) + L"\\";
    return root;
}

}  // namespace

std::wstring WithTrailingSeparator(std::wstring path) {
    // Either separator counts: C:/x/ stays as is, C:\x becomes C:\x\.
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
    return path;
}

std::wstring ResolveDataRoot() { return ResolveRoot(L"Yvo_Data", CSIDL_APPDATA); }
std::wstring ResolveFilesRoot() { return ResolveRoot(L"Yvo_Files", CSIDL_PERSONAL); }

bool C_Database::Open(const std::wstring& path, const std::string& key, bool create, bool verify) {
    Close();
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    // sqlite3_open_v2 can hand back a handle even when it fails, so Close is needed here too to
    // release it.
    if (sqlite3_open_v2(tovel::ToUtf8(path).c_str(), &m_pDb, flags, nullptr) != SQLITE_OK) {
        Close();
        return false;
    }
    sqlite3_busy_timeout(m_pDb, 5000);
    if (!key.empty() && sqlite3_key(m_pDb, key.data(), static_cast<int>(key.size())) != SQLITE_OK) {
        Close();
        return false;
    }
    // A wrong key shows only on the first read.
    if (verify && sqlite3_exec(m_pDb, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        Close();
        return false;
    }
    return true;
}

void C_Database::Close() {
    if (m_pDb) {
        sqlite3_close_v2(m_pDb);
        m_pDb = nullptr;
    }
}

bool C_Database::Exec(const char* sql) {
    return m_pDb && sqlite3_exec(m_pDb, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::string C_Database::LastError() const { return m_pDb ? sqlite3_errmsg(m_pDb) : "not open"; }

C_Statement::C_Statement(sqlite3* pDb, const char* sql) {
    // A null connection prepares nothing; a failed prepare is finalised and nulled. Either way Ok
    // is false and the other members do nothing.
    if (pDb && sqlite3_prepare_v2(pDb, sql, -1, &m_pStmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(m_pStmt);
        m_pStmt = nullptr;
    }
}

C_Statement::~C_Statement() { sqlite3_finalize(m_pStmt); }

C_Statement& C_Statement::Bind(int index, int64_t value) {
    if (m_pStmt) sqlite3_bind_int64(m_pStmt, index, value);
    return *this;
}

C_Statement& C_Statement::Bind(int index, const std::string& utf8) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so temporaries may be passed; bind errors are
    // not reported and the chain goes on.
    if (m_pStmt) sqlite3_bind_text(m_pStmt, index, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    return *this;
}

C_Statement& C_Statement::Bind(int index, const wchar_t* text) {
    // A null pointer binds an empty text rather than SQL NULL.
    if (m_pStmt) sqlite3_bind_text16(m_pStmt, index, text ? text : L"", -1, SQLITE_TRANSIENT);
    return *this;
}

int C_Statement::Step() { return m_pStmt ? sqlite3_step(m_pStmt) : SQLITE_MISUSE; }

// Resets even after an error so the statement can be bound and run again; a statement that yields
// a row returns false.
bool C_Statement::Run() {
    int rc = Step();
    Reset();
    return rc == SQLITE_DONE;
}

// Bindings are cleared too, so each run must bind all its values again; an unbound parameter is
// NULL.
void C_Statement::Reset() {
    if (m_pStmt) {
        sqlite3_reset(m_pStmt);
        sqlite3_clear_bindings(m_pStmt);
    }
}

std::string ColumnUtf8(sqlite3_stmt* pStmt, int column) {
    const unsigned char* text = sqlite3_column_text(pStmt, column);
    return text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(pStmt, column)) : std::string();
}

void CopyColumn(sqlite3_stmt* pStmt, int column, wchar_t* field, size_t fieldChars) {
    if (fieldChars == 0) return;
    const wchar_t* text = static_cast<const wchar_t*>(sqlite3_column_text16(pStmt, column));
    // sqlite3_column_bytes16 counts bytes, so halving gives UTF-16 units; a NULL column gives
    // length 0 and an empty field.
    size_t length = text ? static_cast<size_t>(sqlite3_column_bytes16(pStmt, column)) / sizeof(wchar_t) : 0;
    length = std::min(length, fieldChars - 1);
    // Do not leave half of a surrogate pair at the cut.
    if (length > 0 && length == fieldChars - 1 && text[length - 1] >= 0xD800 && text[length - 1] <= 0xDBFF) --length;
    if (length) wmemcpy(field, text, length);
    field[length] = L'\0';
}

}  // namespace clientdb
