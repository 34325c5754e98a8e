#pragma once
// State shared by the engine's root and service objects: the attributes the
// host sets, the user's databases (opened on first use), a statement cache,
// the contact cache and logging through the host's logger.
//
// How it works: every service object holds a reference to one C_EngineCore.
// Each public operation takes the core's lock for its whole run (the viewer
// calls on the UI thread, export and import on their worker threads), so
// callbacks run with the lock held and may call back into the engine on the
// same thread. The databases are one connection: msg.db as "main" with
// Contacts.db attached as "contacts" and Cache.db as "cache".
//
// Reads share one held read transaction: taking and dropping the file locks
// for every statement costs far more than the statement itself (the viewer
// makes some 120 calls per list page). The first read opens it; a write ends
// it first and commits on its own; it is renewed when older than a second
// and ended by a small idle thread once no call came for 300 ms, so the files
// are never left locked while the user is idle.
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/EngineInterfaces.h"

namespace engine {

class C_EngineCore;

// A statement from the core's cache, returned to it on destruction. Callbacks
// may re-enter the engine: a statement in use is never handed out twice.
class C_CachedStatement {
public:
    C_CachedStatement(C_EngineCore& core, const std::string& sql);
    ~C_CachedStatement();
    C_CachedStatement(const C_CachedStatement&) = delete;
    C_CachedStatement& operator=(const C_CachedStatement&) = delete;

    bool Ok() const { return m_pStmt != nullptr; }
    sqlite3_stmt* Get() const { return m_pStmt; }
    // Binds a named parameter (":sid"); parameters absent from the SQL are skipped.
    void Bind(const char* name, int64_t value);
    void Bind(const char* name, const std::wstring& text);
    int Step() { return m_pStmt ? sqlite3_step(m_pStmt) : SQLITE_MISUSE; }

private:
    C_EngineCore& m_core;
    std::string m_sql;
    sqlite3_stmt* m_pStmt = nullptr;
    uint64_t m_generation = 0;
};

// Runs a block as one savepoint: Commit() releases it, destruction without
// Commit() rolls everything back.
class C_Transaction {
public:
    // Ends the held read transaction of the core first.
    C_Transaction(C_EngineCore& core, sqlite3* pDb);
    ~C_Transaction();
    bool Ok() const { return m_begun; }
    [[nodiscard]] bool Commit();

private:
    sqlite3* m_pDb;
    bool m_begun = false;
    bool m_done = false;
};

// The filters of one query, taken from its flags.
struct QueryFilter {
    bool timeLimited = false;
    int64_t start = 0;
    int64_t end = 0;
    std::wstring contentPattern;  // LIKE pattern, empty = no content filter
    std::wstring contactPattern;  // LIKE pattern, empty = no contact filter

    QueryFilter(uint32_t flags, uint32_t start, uint32_t end, const wchar_t* content, size_t contentChars,
                const wchar_t* contact, size_t contactChars);
    void BindTo(C_CachedStatement& stmt) const;
};

// Appends the time and content conditions of a filter: " AND <timeColumn>
// BETWEEN :start AND :end" and " AND (<c> LIKE :content ESCAPE '\' OR ...)"
// over the given text columns. The contact condition differs per query.
void AppendFilterSql(std::string& sql, const QueryFilter& filter, const char* timeColumn,
                     std::initializer_list<const char*> contentColumns);

// Steps through a statement's rows, handing each to onRow until it returns
// false; the result counts the rows handed over.
template <class F>
int ForEachRow(C_CachedStatement& stmt, F&& onRow) {
    int count = 0;
    while (stmt.Step() == SQLITE_ROW) {
        ++count;
        if (!onRow(stmt.Get())) break;
    }
    return count;
}

// "%text%" with the LIKE wildcards of the text escaped by "\"; empty for an empty text.
std::wstring MakeLikePattern(const wchar_t* text, size_t maxChars);

// SQL of the user ids whose contact names or codes match :contact.
extern const char kContactIdsSql[];

class C_EngineCore {
public:
    C_EngineCore();
    ~C_EngineCore();

    std::recursive_mutex& Lock() { return m_lock; }

    void SetAttribute(const std::wstring& name, const std::wstring& text);
    void SetAttribute(const std::wstring& name, int value);
    std::wstring AttributeStr(const std::wstring& name) const;
    int AttributeInt(const std::wstring& name, int defaultValue) const;

    // The signed-in user: attribute "$(LoginId)", else the process variable.
    uint32_t LoginId() const;
    // The user's data folder ("...\Yvo_Data\<id>\"), empty before sign-in.
    std::wstring UserDataFolder() const;
    // The database key: the engine attribute "DatabaseKey" when the host set
    // one, else the host's configuration attribute YvoApp\Engine "DatabaseKey",
    // else the client's default. Never logged.
    std::string DatabaseKey() const;

    // The open connection, opened on first use; null when the user's message
    // database is missing or cannot be read.
    sqlite3* Db();
    void CloseDatabases();

    // Contact cache (cleared when contacts change).
    const ContactRecord* FindContact(uint32_t userId);
    void ForgetContacts();

    void Trace(const char* label, int line, const wchar_t* format, ...);

    // Ends the held read transaction (before writes, attaching, copying files).
    void EndRead();
    // Version of the message database's content; changes with every commit of any connection.
    uint32_t DataVersion();

    // The last message count, so that a page near the end can be read backwards.
    struct CountMemo {
        std::string key;
        uint32_t version = 0;
        uint32_t count = 0;
    };
    CountMemo& LastCount() { return m_lastCount; }

    // Statement cache (used by C_CachedStatement).
    sqlite3_stmt* AcquireStatement(const std::string& sql);
    void ReturnStatement(const std::string& sql, sqlite3_stmt* pStmt, uint64_t generation);
    // Changes whenever the connection is closed.
    uint64_t Generation() const { return m_generation; }

private:
    void BeginRead();
    void IdleLoop();
    bool AttachAux(const wchar_t* fileName, const char* schema, const std::string& key);

    mutable std::recursive_mutex m_lock;
    std::map<std::wstring, std::wstring> m_strAttributes;
    std::map<std::wstring, int> m_intAttributes;
    sqlite3* m_pDb = nullptr;
    uint64_t m_generation = 1;
    bool m_openFailed = false;
    std::map<std::string, std::vector<sqlite3_stmt*>> m_freeStatements;
    std::map<uint32_t, std::unique_ptr<ContactRecord>> m_contacts;  // null entry: unknown id
    std::vector<std::unique_ptr<ContactRecord>> m_retiredContacts;
    CountMemo m_lastCount;

    bool m_readHeld = false;
    std::chrono::steady_clock::time_point m_readSince, m_lastUse;
    std::thread m_idleThread;
    std::condition_variable_any m_wake;
    bool m_stop = false;
};

using CorePtr = std::shared_ptr<C_EngineCore>;

#define ENGINE_TRACE(core, fmt, ...) (core).Trace(__func__, __LINE__, fmt, ##__VA_ARGS__)

}  // namespace engine
