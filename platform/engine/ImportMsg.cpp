// Import service: merges an exported contact or message database into the
// user's own, in one transaction, keeping every record already present.
#include <set>
#include <string>

#include "base/Convert.h"
#include "base/FileSystem.h"
#include "platform/clientdb/ClientDb.h"
#include "platform/engine/Services.h"

namespace engine {
namespace {

// One table to merge: its name, the column list used on both sides of the INSERT ... SELECT, and
// whether an imported file without this table is refused.
struct MergeTable {
    const char* table;
    const char* columns;
    bool required;
};

// In dependency order; the columns are those both sides share.
const MergeTable kMessageTables[] = {
    {"t_session", "sid_, kind, peer_id, creator, flags, title, custom_title, start_time, last_time", true},
    {"t_session_member", "sid_, uid, seq, left_", false},
    {"t_session_records", "msgid_, sid_, sender, time, type, msg, content", true},
    {"t_msg_read", "msgid_, sid_, read_time", false},
    {"t_file", "fid_, msgid_, sid_, direction, peer_id, name, path, size, time", false},
    {"t_sms_records", "msgid_, peer, is_phone, direction, time, msg, content", false},
    {"t_broadcast", "bid_, time, title, sender, body, deleted", false},
    {"t_notice", "nid_, time, title, body, deleted", false},
};

// Contacts have a single required table, so a contacts file without t_emp is refused before
// anything is written.
const MergeTable kContactTables[] = {
    {"t_emp", "eid_, ucode, name, ename, pinyin, sex", true},
};

// Runs the SQL with no row callback and reports only whether it ran; rows of a SELECT are
// discarded, which lets AttachImport use a query purely as a probe.
bool Exec(sqlite3* pDb, const std::string& sql) {
    return sqlite3_exec(pDb, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Attaches the file as "imp" and checks that it reads; tries the user's key,
// then no key (a package written without encryption).
bool AttachImport(sqlite3* pDb, const std::string& utf8Path, const std::string& key) {
    // The user's key is tried first, then the empty key; an empty user key is simply tried twice.
    for (const std::string& candidate : {key, std::string()}) {
        sqlite3_stmt* pStmt = nullptr;
        // A failed prepare returns at once, without trying the next key.
        if (sqlite3_prepare_v2(pDb, "ATTACH DATABASE ?1 AS imp KEY ?2;", -1, &pStmt, nullptr) != SQLITE_OK)
            return false;
        sqlite3_bind_text(pStmt, 1, utf8Path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(pStmt, 2, candidate.c_str(), -1, SQLITE_TRANSIENT);
        int rc = sqlite3_step(pStmt);
        sqlite3_finalize(pStmt);
        // A failed ATTACH leaves nothing attached, so the next key can be tried at once.
        if (rc != SQLITE_DONE) continue;
        // Reading the imported schema is the readability check; when it fails, the file is
        // detached so the name imp is free for the next key.
        if (Exec(pDb, "SELECT count(*) FROM imp.sqlite_master;")) return true;
        Exec(pDb, "DETACH DATABASE imp;");
    }
    return false;
}

// Names of every table in the attached file; an empty set when the query cannot be prepared, which
// makes Merge refuse any list with a required table.
std::set<std::string> ImportTables(sqlite3* pDb) {
    std::set<std::string> tables;
    sqlite3_stmt* pStmt = nullptr;
    if (sqlite3_prepare_v2(pDb, "SELECT name FROM imp.sqlite_master WHERE type = 'table';", -1, &pStmt, nullptr) ==
        SQLITE_OK) {
        while (sqlite3_step(pStmt) == SQLITE_ROW)
            tables.insert(reinterpret_cast<const char*>(sqlite3_column_text(pStmt, 0)));
    }
    // Finalizing a null statement is a no-op in SQLite, so this runs on both paths.
    sqlite3_finalize(pStmt);
    return tables;
}

// N is deduced from the array, so one body serves both table lists. Every required table is
// checked before the transaction opens, so a file without one changes nothing. Each present table
// becomes one statement, for example "INSERT OR IGNORE INTO main.t_notice(nid_, time, title, body,
// deleted) SELECT nid_, time, title, body, deleted FROM imp.t_notice;", and rows that collide with
// an existing key are skipped, which keeps the user's records.
template <size_t N>
bool Merge(C_EngineCore& core, sqlite3* pDb, const char* targetSchema, const MergeTable (&tables)[N],
           bool fixSessionTimes) {
    std::set<std::string> present = ImportTables(pDb);
    for (const MergeTable& table : tables) {
        if (table.required && !present.count(table.table)) {
            ENGINE_TRACE(core, L"Import: table %S missing", table.table);
            return false;
        }
    }
    // Every return before Commit leaves this transaction uncommitted, so an import lands
    // completely or not at all.
    C_Transaction transaction(core, pDb);
    if (!transaction.Ok()) return false;
    for (const MergeTable& table : tables) {
        // Optional tables missing from the file are skipped.
        if (!present.count(table.table)) continue;
        std::string sql = std::string("INSERT OR IGNORE INTO ") + targetSchema + "." + table.table + "(" +
                          table.columns + ") SELECT " + table.columns + " FROM imp." + table.table + ";";
        if (!Exec(pDb, sql)) {
            ENGINE_TRACE(core, L"Import into %S failed: %S", table.table, sqlite3_errmsg(pDb));
            return false;  // rolled back
        }
    }
    // Sessions already present now also span the imported messages.
    if (fixSessionTimes &&
        !Exec(pDb,
              "UPDATE main.t_session SET "
              "start_time = min(start_time, coalesce((SELECT min(time) FROM main.t_session_records r "
              "WHERE r.sid_ = t_session.sid_), start_time)), "
              "last_time = max(last_time, coalesce((SELECT max(time) FROM main.t_session_records r "
              "WHERE r.sid_ = t_session.sid_), last_time)) "
              "WHERE sid_ IN (SELECT DISTINCT sid_ FROM imp.t_session_records);")) {
        // Only sessions touched by the import are widened, and coalesce keeps a bound when no
        // records match. Example: a session spanning 100 to 200 that receives messages at 50 and
        // 150 becomes 50 to 200.
        ENGINE_TRACE(core, L"Import: session times failed: %S", sqlite3_errmsg(pDb));
        return false;
    }
    return transaction.Commit();
}

}  // namespace

// Returns 1 on success and 0 otherwise, including for a null path, an unknown kind or a thrown
// exception.
int C_ImportMsg::ImportDatabase(const wchar_t* pctszPath, int kind) noexcept {
    if (!pctszPath || (kind != kImportContacts && kind != kImportMessages)) return 0;
    return Locked<int>(0, [&]() -> int {
        std::wstring path = pctszPath;
        if (!tovel::FileExists(path)) return 0;
        sqlite3* pDb = Core().Db();
        if (!pDb) return 0;
        // Contacts go into the user's own Contacts.db, never into a stand-in.
        if (kind == kImportContacts && !tovel::FileExists(Core().UserDataFolder() + clientdb::kContactsDbName))
            return 0;
        Core().EndRead();  // no ATTACH inside a transaction
        if (!AttachImport(pDb, tovel::ToUtf8(path), Core().DatabaseKey())) {
            ENGINE_TRACE(Core(), L"Import: '%s' is not a readable database", path.c_str());
            return 0;
        }
        // Contacts merge into the schema named contacts without the session-time step; messages
        // merge into main with it.
        bool merged = kind == kImportContacts ? Merge(Core(), pDb, "contacts", kContactTables, false)
                                              : Merge(Core(), pDb, "main", kMessageTables, true);
        // Detaching runs after the transaction has ended, on success or failure, so a later import
        // can attach imp again.
        Exec(pDb, "DETACH DATABASE imp;");
        // Runs after every contacts import that got past the attach, including failed ones.
        if (kind == kImportContacts) Core().ForgetContacts();
        ENGINE_TRACE(Core(), L"Import of '%s' (kind %d) %s", path.c_str(), kind, merged ? L"succeeded" : L"failed");
        return merged ? 1 : 0;
    });
}

}  // namespace engine
