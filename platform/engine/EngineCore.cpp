// Shared engine state: attributes, the user's databases, statement and contact caches.
#include "platform/engine/EngineCore.h"

#include <windows.h>

#include <cstdarg>
#include <cwchar>

#include "base/Convert.h"
#include "base/FileSystem.h"
#include "base/HostExports.h"
#include "base/Log.h"
#include "platform/clientdb/ClientDb.h"

namespace engine {

// One named parameter, :contact, appears in every LIKE, so binding it once fills all of them.
// UNION removes ids found in more than one table, and ESCAPE '\' matches the escaping
// MakeLikePattern applies to %, _ and \.
const char kContactIdsSql[] =
    "SELECT eid_ FROM contacts.t_emp WHERE name LIKE :contact ESCAPE '\\' OR ucode LIKE :contact ESCAPE '\\'"
    " OR ename LIKE :contact ESCAPE '\\' OR pinyin LIKE :contact ESCAPE '\\'"
    " UNION SELECT id FROM cache.t_enterpriseuser_a WHERE realName LIKE :contact ESCAPE '\\'"
    " OR usercode LIKE :contact ESCAPE '\\'"
    " UNION SELECT id FROM cache.t_enterpriseuser_b WHERE realName LIKE :contact ESCAPE '\\'"
    " OR usercode LIKE :contact ESCAPE '\\'";

namespace {

// GetModuleHandleW(nullptr) is the process's executable, so this finds functions the host program
// exports; null when the host lacks the export.
template <class T>
T HostExport(const char* name) {
    HMODULE host = GetModuleHandleW(nullptr);
    return host ? reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(host, name))) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------

C_CachedStatement::C_CachedStatement(C_EngineCore& core, const std::string& sql)
    : m_core(core), m_sql(sql), m_pStmt(core.AcquireStatement(sql)), m_generation(core.Generation()) {}

// Only a statement that was actually acquired goes back to the pool, tagged with the generation of
// the connection that prepared it.
C_CachedStatement::~C_CachedStatement() {
    if (m_pStmt) m_core.ReturnStatement(m_sql, m_pStmt, m_generation);
}

// An unknown name gives index 0 and is skipped silently, so one filter can bind the same names
// into statements that lack some of them.
void C_CachedStatement::Bind(const char* name, int64_t value) {
    int index = m_pStmt ? sqlite3_bind_parameter_index(m_pStmt, name) : 0;
    if (index > 0) sqlite3_bind_int64(m_pStmt, index, value);
}

void C_CachedStatement::Bind(const char* name, const std::wstring& text) {
    int index = m_pStmt ? sqlite3_bind_parameter_index(m_pStmt, name) : 0;
    // The length is given in bytes, twice the character count for UTF-16.
    if (index > 0)
        sqlite3_bind_text16(m_pStmt, index, text.c_str(), static_cast<int>(text.size() * sizeof(wchar_t)),
                            SQLITE_TRANSIENT);
}

// ---------------------------------------------------------------------------

C_Transaction::C_Transaction(C_EngineCore& core, sqlite3* pDb) : m_pDb(pDb) {
    // The held read transaction is committed first: otherwise the SAVEPOINT would nest inside that
    // BEGIN and RELEASE would not commit anything.
    core.EndRead();
    // When the savepoint could not start, Commit returns false and the destructor does nothing.
    m_begun = pDb && sqlite3_exec(pDb, "SAVEPOINT engine_op;", nullptr, nullptr, nullptr) == SQLITE_OK;
}

C_Transaction::~C_Transaction() {
    if (m_begun && !m_done) {
        // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE then ends it,
        // closing the transaction.
        sqlite3_exec(m_pDb, "ROLLBACK TO engine_op;", nullptr, nullptr, nullptr);
        sqlite3_exec(m_pDb, "RELEASE engine_op;", nullptr, nullptr, nullptr);
    }
}

bool C_Transaction::Commit() {
    if (!m_begun || m_done) return false;
    // If RELEASE fails, m_done stays false and the destructor rolls the work back.
    if (sqlite3_exec(m_pDb, "RELEASE engine_op;", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    m_done = true;
    return true;
}

// ---------------------------------------------------------------------------

std::wstring MakeLikePattern(const wchar_t* text, size_t maxChars) {
    std::wstring pattern;
    if (!text) return pattern;
    size_t length = wcsnlen(text, maxChars);
    if (length == 0) return pattern;
    pattern.reserve(length + 2);
    pattern += L'%';
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == L'%' || text[i] == L'_' || text[i] == L'\\') pattern += L'\\';
        pattern += text[i];
    }
    pattern += L'%';
    return pattern;
}

QueryFilter::QueryFilter(uint32_t flags, uint32_t startTime, uint32_t endTime, const wchar_t* content,
                         size_t contentChars, const wchar_t* contact, size_t contactChars) {
    // kQueryNoTimeLimit wins over kQueryTimeRange when both are set.
    timeLimited = !(flags & kQueryNoTimeLimit) && (flags & kQueryTimeRange);
    start = startTime;
    end = endTime;
    if (flags & kQueryContentFilter) contentPattern = MakeLikePattern(content, contentChars);
    if (flags & kQueryContactFilter) contactPattern = MakeLikePattern(contact, contactChars);
}

void QueryFilter::BindTo(C_CachedStatement& stmt) const {
    if (timeLimited) {
        stmt.Bind(":start", start);
        stmt.Bind(":end", end);
    }
    if (!contentPattern.empty()) stmt.Bind(":content", contentPattern);
    if (!contactPattern.empty()) stmt.Bind(":contact", contactPattern);
}

// Must produce exactly the parameters BindTo binds. Example: time column time and columns msg,
// content give " AND time BETWEEN :start AND :end AND (msg LIKE :content ESCAPE '\' OR content
// LIKE :content ESCAPE '\')". The :contact condition is not added here; BindTo still binds it, and
// Bind skips it where the statement has none.
void AppendFilterSql(std::string& sql, const QueryFilter& filter, const char* timeColumn,
                     std::initializer_list<const char*> contentColumns) {
    if (filter.timeLimited) sql += std::string(" AND ") + timeColumn + " BETWEEN :start AND :end";
    if (filter.contentPattern.empty() || contentColumns.size() == 0) return;
    sql += " AND (";
    const char* separator = "";
    for (const char* column : contentColumns) {
        sql += std::string(separator) + column + " LIKE :content ESCAPE '\\'";
        separator = " OR ";
    }
    sql += ")";
}

// ---------------------------------------------------------------------------

C_EngineCore::C_EngineCore() = default;

C_EngineCore::~C_EngineCore() {
    {
        // m_stop is set under the lock so IdleLoop cannot check it and then wait past the
        // notification; the thread is joined before the databases close.
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_idleThread.joinable()) m_idleThread.join();
    CloseDatabases();
}

namespace {
constexpr auto kIdleRelease = std::chrono::milliseconds(300);
constexpr auto kReadRenewal = std::chrono::milliseconds(1000);
}  // namespace

// Keeps one deferred read transaction across consecutive queries so they share a snapshot, renewed
// after kReadRenewal; the idle thread commits it after kIdleRelease without use.
void C_EngineCore::BeginRead() {
    auto now = std::chrono::steady_clock::now();
    m_lastUse = now;
    if (m_readHeld && now - m_readSince > kReadRenewal) EndRead();  // let other connections' commits become visible
    // Autocommit off means a transaction is already open, for instance C_Transaction's savepoint,
    // and no BEGIN may be issued inside it.
    if (m_readHeld || !sqlite3_get_autocommit(m_pDb)) return;       // held already, or inside a write transaction
    if (sqlite3_exec(m_pDb, "BEGIN;", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    m_readHeld = true;
    m_readSince = now;
    // The idle thread starts only on the first held read and lives until the core is destroyed.
    if (!m_idleThread.joinable()) m_idleThread = std::thread([this] { IdleLoop(); });
    m_wake.notify_all();
}

void C_EngineCore::EndRead() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_readHeld) return;
    // Should the commit fail, the transaction stays marked as held so that a
    // later attempt (at the latest when closing) commits what ran inside it.
    if (m_pDb && !sqlite3_get_autocommit(m_pDb) &&
        sqlite3_exec(m_pDb, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK)
        return;
    m_readHeld = false;
}

// Sleeps until a read is held, then commits it once kIdleRelease has passed since the last use.
// Example: last use at 0 ms sets due at 300; a BeginRead at 200 moves it to 500, so waking at 300
// finds it not due and waits again. Exceptions end only the loop.
void C_EngineCore::IdleLoop() {
    try {
        std::unique_lock<std::recursive_mutex> lock(m_lock);
        while (!m_stop) {
            if (!m_readHeld) {
                m_wake.wait(lock);
                continue;
            }
            auto due = m_lastUse + kIdleRelease;
            if (std::chrono::steady_clock::now() >= due)
                EndRead();
            else
                m_wake.wait_until(lock, due);
        }
    } catch (...) {}
}

// SQLITE_FCNTL_DATA_VERSION changes when another connection commits to the main database; 0 means
// no connection.
uint32_t C_EngineCore::DataVersion() {
    unsigned int version = 0;
    if (m_pDb) sqlite3_file_control(m_pDb, "main", SQLITE_FCNTL_DATA_VERSION, &version);
    return version;
}

void C_EngineCore::SetAttribute(const std::wstring& name, const std::wstring& text) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Only a different key closes the connection; setting the same key again keeps it open.
    bool keyChanged = name == L"DatabaseKey" && m_strAttributes[name] != text;
    m_strAttributes[name] = text;
    if (keyChanged) CloseDatabases();  // reopened with the new key on next use
}

void C_EngineCore::SetAttribute(const std::wstring& name, int value) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto it = m_intAttributes.find(name);
    // The first setting of the login id counts as a change even when no databases were open.
    bool userChanged = name == L"$(LoginId)" && (it == m_intAttributes.end() || it->second != value);
    m_intAttributes[name] = value;
    if (userChanged) CloseDatabases();  // the next use opens the new user's databases
}

std::wstring C_EngineCore::AttributeStr(const std::wstring& name) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto it = m_strAttributes.find(name);
    return it == m_strAttributes.end() ? std::wstring() : it->second;
}

int C_EngineCore::AttributeInt(const std::wstring& name, int defaultValue) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto it = m_intAttributes.find(name);
    return it == m_intAttributes.end() ? defaultValue : it->second;
}

// The attribute wins; otherwise the environment variable must be wholly decimal. Example: 1234
// gives 1234, 12a gives 0, as does a value of 32 chars or more.
uint32_t C_EngineCore::LoginId() const {
    int id = AttributeInt(L"$(LoginId)", 0);
    if (id != 0) return static_cast<uint32_t>(id);
    wchar_t buffer[32] = {};
    DWORD length = GetEnvironmentVariableW(L"$(LoginId)", buffer, 32);
    if (length == 0 || length >= 32) return 0;
    wchar_t* end = nullptr;
    unsigned long value = wcstoul(buffer, &end, 10);
    return (end && *end == L'\0') ? static_cast<uint32_t>(value) : 0;
}

std::wstring C_EngineCore::UserDataFolder() const {
    uint32_t id = LoginId();
    if (id == 0) return {};
    std::wstring root = clientdb::ResolveDataRoot();
    if (root.empty()) return {};
    return root + std::to_wstring(id) + L"\\";
}

// Order: the DatabaseKey attribute, then the host's engine setting, then the built-in default.
std::string C_EngineCore::DatabaseKey() const {
    std::wstring given = AttributeStr(L"DatabaseKey");
    if (!given.empty()) return tovel::ToUtf8(given);
    auto pfnGet = HostExport<PFN_YvoUIGetAttributeStr>("YvoUIGetAttributeStr");
    if (pfnGet) {
        wchar_t buffer[128] = {};
        pfnGet(L"YvoApp\\Engine", L"DatabaseKey", buffer, 127, TRUE);
        if (buffer[0]) return tovel::ToUtf8(buffer);
    }
    return clientdb::kDefaultDatabaseKey;
}

// Every "IF NOT EXISTS " gets the schema name after it, so CREATE TABLE IF NOT EXISTS t_emp
// becomes ... IF NOT EXISTS contacts.t_emp, and the index becomes contacts.idx_emp_ucode ON t_emp.
bool C_EngineCore::AttachAux(const wchar_t* fileName, const char* schema, const std::string& key) {
    std::wstring path = UserDataFolder() + fileName;
    // A missing file is not created in the user's folder: an empty stand-in in
    // memory keeps the queries that join it working.
    bool exists = tovel::FileExists(path);
    // The schema name is spliced into the SQL text, since ATTACH cannot take it as a parameter;
    // path and key are bound.
    std::string sql = std::string("ATTACH DATABASE :path AS ") + schema + " KEY :key;";
    sqlite3_stmt* pStmt = nullptr;
    if (sqlite3_prepare_v2(m_pDb, sql.c_str(), -1, &pStmt, nullptr) != SQLITE_OK) return false;
    std::string utf8Path = exists ? tovel::ToUtf8(path) : std::string(":memory:");
    sqlite3_bind_text(pStmt, 1, utf8Path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(pStmt, 2, exists ? key.c_str() : "", -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(pStmt);
    sqlite3_finalize(pStmt);
    if (rc != SQLITE_DONE) {
        ENGINE_TRACE(*this, L"Attach %S failed: %S", schema, sqlite3_errmsg(m_pDb));
        return false;
    }
    // Any schema other than "contacts" gets the cache tables.
    clientdb::DbKind kind = std::string(schema) == "contacts" ? clientdb::DbKind::Contacts : clientdb::DbKind::Cache;
    // Tables live in the attached schema: qualify them there.
    std::string tables = std::string(clientdb::TablesSql(kind)) + clientdb::IndexesSql(kind);
    std::string qualified;
    const std::string marker = "IF NOT EXISTS ";
    size_t from = 0, at;
    while ((at = tables.find(marker, from)) != std::string::npos) {
        qualified += tables.substr(from, at + marker.size() - from) + schema + ".";
        from = at + marker.size();
    }
    qualified += tables.substr(from);
    // Index names are qualified as well; "ON table" stays unqualified as SQLite requires.
    if (sqlite3_exec(m_pDb, qualified.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        ENGINE_TRACE(*this, L"Schema of %S failed: %S", schema, sqlite3_errmsg(m_pDb));
        return false;
    }
    return true;
}

sqlite3* C_EngineCore::Db() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // After a failed open, no further attempt is made until CloseDatabases clears m_openFailed; a
    // missing login id is not marked failed, so it is retried.
    if (m_pDb || m_openFailed) return m_pDb;
    std::wstring folder = UserDataFolder();
    if (folder.empty()) {
        ENGINE_TRACE(*this, L"No signed-in user: databases not opened");
        return nullptr;  // tried again once the login id is set
    }
    std::wstring msgPath = folder + clientdb::kMessageDbName;
    // The message database is never created here; only an existing file is opened.
    if (!tovel::FileExists(msgPath)) {
        ENGINE_TRACE(*this, L"Message database '%s' not found", msgPath.c_str());
        m_openFailed = true;
        return nullptr;
    }
    std::string key = DatabaseKey();
    // The steps run in order and stop at the first failure: the key must be applied before
    // anything reads the file, and the attached schemas come last because AttachAux runs on this
    // connection.
    if (sqlite3_open_v2(tovel::ToUtf8(msgPath).c_str(), &m_pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK ||
        sqlite3_key(m_pDb, key.data(), static_cast<int>(key.size())) != SQLITE_OK ||
        sqlite3_exec(m_pDb, "PRAGMA cache_size=-32768; PRAGMA temp_store=MEMORY;", nullptr, nullptr, nullptr) !=
            SQLITE_OK ||
        sqlite3_exec(m_pDb, clientdb::TablesSql(clientdb::DbKind::Messages), nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(m_pDb, clientdb::IndexesSql(clientdb::DbKind::Messages), nullptr, nullptr, nullptr) != SQLITE_OK ||
        !AttachAux(clientdb::kContactsDbName, "contacts", key) || !AttachAux(clientdb::kCacheDbName, "cache", key)) {
        ENGINE_TRACE(*this, L"Open '%s' failed: %S", msgPath.c_str(), m_pDb ? sqlite3_errmsg(m_pDb) : "no memory");
        CloseDatabases();
        m_openFailed = true;
        return nullptr;
    }
    sqlite3_busy_timeout(m_pDb, 5000);
    ENGINE_TRACE(*this, L"Opened '%s'", msgPath.c_str());
    return m_pDb;
}

void C_EngineCore::CloseDatabases() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The read transaction is committed before the statements are finalised and the connection
    // closed.
    EndRead();
    m_lastCount = CountMemo{};
    for (auto& entry : m_freeStatements)
        for (sqlite3_stmt* pStmt : entry.second) sqlite3_finalize(pStmt);
    m_freeStatements.clear();
    ForgetContacts();
    if (m_pDb) {
        sqlite3_close_v2(m_pDb);  // a statement still in use keeps it alive until finalised
        m_pDb = nullptr;
        // A new generation makes statements still held by C_CachedStatement finalise on return
        // instead of joining the pool of the next connection.
        ++m_generation;
    }
    m_openFailed = false;
}

// The pool is keyed by the exact SQL text; a pooled statement was already reset and cleared by
// ReturnStatement. Every acquire also starts or renews the shared read transaction.
sqlite3_stmt* C_EngineCore::AcquireStatement(const std::string& sql) {
    sqlite3* pDb = Db();
    if (!pDb) return nullptr;
    BeginRead();
    auto it = m_freeStatements.find(sql);
    if (it != m_freeStatements.end() && !it->second.empty()) {
        sqlite3_stmt* pStmt = it->second.back();
        it->second.pop_back();
        return pStmt;
    }
    sqlite3_stmt* pStmt = nullptr;
    // SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be kept and reused.
    if (sqlite3_prepare_v3(pDb, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &pStmt, nullptr) != SQLITE_OK) {
        ENGINE_TRACE(*this, L"Prepare failed: %S", sqlite3_errmsg(pDb));
        sqlite3_finalize(pStmt);
        return nullptr;
    }
    return pStmt;
}

void C_EngineCore::ReturnStatement(const std::string& sql, sqlite3_stmt* pStmt, uint64_t generation) {
    sqlite3_reset(pStmt);
    sqlite3_clear_bindings(pStmt);
    if (generation != m_generation) {
        sqlite3_finalize(pStmt);  // the connection was closed and reopened meanwhile
        return;
    }
    m_freeStatements[sql].push_back(pStmt);
}

// Misses are cached too, as a null record, so an unknown id is queried once; a pointer handed out
// stays valid for the core's lifetime because ForgetContacts retires records rather than freeing
// them.
const ContactRecord* C_EngineCore::FindContact(uint32_t userId) {
    auto it = m_contacts.find(userId);
    if (it != m_contacts.end()) return it->second.get();
    std::unique_ptr<ContactRecord> record;
    C_CachedStatement stmt(*this, "SELECT ucode, name, sex FROM contacts.t_emp WHERE eid_ = :id;");
    stmt.Bind(":id", static_cast<int64_t>(userId));
    if (stmt.Ok() && stmt.Step() == SQLITE_ROW) {
        record = std::make_unique<ContactRecord>();
        *record = ContactRecord{};
        record->userId = userId;
        clientdb::CopyColumn(stmt.Get(), 0, record->code, 64);
        clientdb::CopyColumn(stmt.Get(), 1, record->name, 64);
        record->sexCode = static_cast<uint32_t>(sqlite3_column_int(stmt.Get(), 2));
    }
    // A failed statement is not cached, so the id is looked up again once the database opens.
    if (!stmt.Ok()) return nullptr;  // not cached: the database may open later
    const ContactRecord* result = record.get();
    m_contacts[userId] = std::move(record);
    return result;
}

void C_EngineCore::ForgetContacts() {
    // Callers may still hold records handed out earlier: keep them alive.
    for (auto& entry : m_contacts)
        if (entry.second) m_retiredContacts.push_back(std::move(entry.second));
    m_contacts.clear();
}

// The message is cut to 1023 chars. The host's logger is used when exported, else a line goes to
// the local log; both get the prefix "(label L000123)" with the line padded to six digits.
void C_EngineCore::Trace(const char* label, int line, const wchar_t* format, ...) {
    wchar_t text[1024];
    va_list args;
    va_start(args, format);
    _vsnwprintf(text, 1023, format, args);
    va_end(args);
    text[1023] = L'\0';
    auto pfnLogger = HostExport<PFN_YvoUIGetLogger>("YvoUIGetLogger");
    if (I_YVOLogger* pLogger = pfnLogger ? pfnLogger(reinterpret_cast<void*>(1), nullptr) : nullptr) {
        pLogger->WriteFormat(L"(%S L%06d) %s", label, line, text);
        pLogger->Release();
        return;
    }
    tovel::WriteLogLine(tovel::FormatLogLine(L"(%S L%06d) %s", label, line, text));
}

}  // namespace engine
