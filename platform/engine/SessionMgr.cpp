// Session service: finding sessions, their details and members, deletion.
#include <climits>

#include "platform/clientdb/ClientDb.h"
#include "platform/engine/Services.h"

namespace engine {
namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

}  // namespace

// Fills pInfo from one query, returning 1, or 0 with pInfo untouched when the session does not
// exist. The struct is reset first, so fields not read here are zero. memberCount counts only
// members whose left_ is 0.
int C_SessionMgr::GetSessionInfo(uint64_t sessionId, SessionInfo* pInfo) noexcept {
    if (!pInfo) return 0;
    return Locked<int>(0, [&]() -> int {
        C_CachedStatement stmt(Core(),
                               "SELECT creator, start_time, last_time, kind, flags, title, custom_title, "
                               "(SELECT count(*) FROM t_session_member m WHERE m.sid_ = s.sid_ AND m.left_ = 0) "
                               "FROM t_session s WHERE sid_ = :sid;");
        stmt.Bind(":sid", static_cast<int64_t>(sessionId));
        if (stmt.Step() != SQLITE_ROW) return 0;
        sqlite3_stmt* row = stmt.Get();
        *pInfo = SessionInfo{};
        pInfo->sessionId = sessionId;
        pInfo->creatorId = static_cast<uint32_t>(sqlite3_column_int64(row, 0));
        pInfo->startTime = static_cast<uint32_t>(sqlite3_column_int64(row, 1));
        pInfo->lastTime = static_cast<uint32_t>(sqlite3_column_int64(row, 2));
        pInfo->sessionKind = static_cast<uint32_t>(sqlite3_column_int64(row, 3));
        pInfo->flags = static_cast<uint32_t>(sqlite3_column_int64(row, 4));
        // Both titles are limited by kSessionTitleChars.
        clientdb::CopyColumn(row, 5, pInfo->title, kSessionTitleChars);
        clientdb::CopyColumn(row, 6, pInfo->customTitle, kSessionTitleChars);
        pInfo->memberCount = static_cast<uint32_t>(sqlite3_column_int64(row, 7));
        return 1;
    });
}

// Removes the session's members and its row in one transaction. Deleting an id that does not exist
// still returns YVO_OK, because a DELETE that matches nothing still reaches SQLITE_DONE.
YVORESULT C_SessionMgr::DeleteSession(uint64_t sessionId) noexcept {
    return Locked<YVORESULT>(YVO_E_INVALIDARG, [&]() -> YVORESULT {
        sqlite3* pDb = Core().Db();
        if (!pDb) return YVO_E_NOTIMPL;
        C_Transaction transaction(Core(), pDb);
        if (!transaction.Ok()) return YVO_E_NOTIMPL;
        // The messages stay: the caller lists their ids and deletes them next.
        for (const char* sql :
             {"DELETE FROM t_session_member WHERE sid_ = :sid;", "DELETE FROM t_session WHERE sid_ = :sid;"}) {
            C_CachedStatement stmt(Core(), sql);
            stmt.Bind(":sid", static_cast<int64_t>(sessionId));
            // A failed step returns before Commit, so neither deletion persists.
            if (stmt.Step() != SQLITE_DONE) return YVO_E_INVALIDARG;
        }
        return transaction.Commit() ? YVO_OK : YVO_E_INVALIDARG;
    });
}

// Sessions of two kinds (equal when one is meant) that have a message in the
// time range matching the content filter and whose title, peer or a member
// matches the contact filter; the most recently active first.
int C_SessionMgr::FindSessions(const SessionQuery* pQuery, uint32_t kind1, uint32_t kind2, PFN_IdCallback pfn,
                               void* pContext) {
    // pQuery must be non-null; both public callers check it before calling.
    Guard guard(Core().Lock());
    QueryFilter filter(pQuery->flags, pQuery->start, pQuery->end, pQuery->content, kQueryContentChars, pQuery->contact,
                       kQueryContactChars);
    // Passing the same kind twice selects a single kind.
    std::string sql = "SELECT s.sid_ FROM t_session s WHERE s.kind IN (:kind1, :kind2)";
    // The message subquery is added only when a time or content filter is set; without one,
    // sessions with no messages are listed as well.
    if (filter.timeLimited || !filter.contentPattern.empty()) {
        sql += " AND EXISTS (SELECT 1 FROM t_session_records r WHERE r.sid_ = s.sid_";
        AppendFilterSql(sql, filter, "r.time", {"r.content"});
        sql += ")";
    }
    if (!filter.contactPattern.empty()) {
        // A session matches when its title, custom title or peer matches, or when any member other
        // than the logged-in user is a matching contact. Excluding :own keeps the user's own
        // membership from making every session match.
        sql += std::string(
                   " AND (s.title LIKE :contact ESCAPE '\\' OR s.custom_title LIKE :contact ESCAPE '\\'"
                   " OR s.peer_id IN (") +
               kContactIdsSql +
               ") OR EXISTS (SELECT 1 FROM t_session_member m WHERE m.sid_ = s.sid_ AND m.uid <> :own AND m.uid IN (" +
               kContactIdsSql + ")))";
    }
    sql += " ORDER BY s.last_time DESC, s.sid_ DESC;";
    C_CachedStatement stmt(Core(), sql);
    stmt.Bind(":kind1", kind1);
    stmt.Bind(":kind2", kind2);
    stmt.Bind(":own", Core().LoginId());
    filter.BindTo(stmt);
    return ForEachRow(stmt, [&](sqlite3_stmt* row) {
        // With a null pfn, every matching row is still walked.
        return !pfn || pfn(static_cast<uint64_t>(sqlite3_column_int64(row, 0)), pContext);
    });
}

int C_SessionMgr::GetMultiSessions(const SessionQuery* pQuery, uint32_t otherKind, PFN_IdCallback pfn,
                                   void* pContext) noexcept {
    if (!pQuery) return 0;
    try {
        return FindSessions(pQuery, pQuery->kind, otherKind, pfn, pContext);
    } catch (...) {
        return 0;
    }
}

int C_SessionMgr::GetSessions(const SessionQuery* pQuery, PFN_IdCallback pfn, void* pContext) noexcept {
    if (!pQuery) return 0;
    try {
        // Sessions with service accounts are one-to-one sessions too.
        uint32_t other = pQuery->kind == kSessionKindSingle ? kSessionKindSpecial : pQuery->kind;
        return FindSessions(pQuery, pQuery->kind, other, pfn, pContext);
    } catch (...) {
        return 0;
    }
}

// A null pfn returns 0 before the lock is taken. Members come in seq then uid order, and
// currentOnly keeps only rows whose left_ is 0.
int C_SessionMgr::ListMembers(uint64_t sessionId, bool currentOnly, PFN_UserIdCallback pfn, void* pContext) {
    if (!pfn) return 0;
    Guard guard(Core().Lock());
    C_CachedStatement stmt(
        Core(), currentOnly ? "SELECT uid FROM t_session_member WHERE sid_ = :sid AND left_ = 0 ORDER BY seq, uid;"
                            : "SELECT uid FROM t_session_member WHERE sid_ = :sid ORDER BY seq, uid;");
    stmt.Bind(":sid", static_cast<int64_t>(sessionId));
    return ForEachRow(stmt, [&](sqlite3_stmt* row) {
        return pfn(static_cast<uint32_t>(sqlite3_column_int64(row, 0)), pContext) != 0;
    });
}

int C_SessionMgr::GetMembers(uint64_t sessionId, PFN_UserIdCallback pfn, void* pContext) noexcept {
    try {
        // All members, including those who have left.
        return ListMembers(sessionId, false, pfn, pContext);
    } catch (...) {
        return 0;
    }
}

int C_SessionMgr::GetListMembers(uint64_t sessionId, PFN_UserIdCallback pfn, void* pContext) noexcept {
    try {
        // Current members only.
        return ListMembers(sessionId, true, pfn, pContext);
    } catch (...) {
        return 0;
    }
}

int C_SessionMgr::GetSessionsBefore(uint32_t cutOff, PFN_IdCallback pfn, void* pContext) noexcept {
    // Sessions last active before cutOff, oldest first; DeleteSession removes each one's members
    // and row but not its messages.
    return Locked(0, [&] {
        C_CachedStatement stmt(Core(), "SELECT sid_ FROM t_session WHERE last_time < :cut ORDER BY last_time, sid_;");
        stmt.Bind(":cut", cutOff);
        return ForEachRow(stmt, [&](sqlite3_stmt* row) {
            return !pfn || pfn(static_cast<uint64_t>(sqlite3_column_int64(row, 0)), pContext);
        });
    });
}

YVORESULT C_SessionMgr::Flush() noexcept {
    // Returns YVO_OK whether or not a database is open; YVO_E_NOTIMPL appears only when an
    // exception is caught.
    return Locked<YVORESULT>(YVO_E_NOTIMPL, [&]() -> YVORESULT {
        sqlite3* pDb = Core().Db();
        if (!pDb) return YVO_OK;
        // Every change is committed when its operation returns; ending the
        // held read transaction leaves the files unlocked for copying.
        Core().EndRead();
        return YVO_OK;
    });
}

int C_SessionMgr::GetUserInfo(uint32_t userId, UserInfo* pInfo) noexcept {
    if (!pInfo) return 0;
    return Locked<int>(0, [&]() -> int {
        // The cached user tables are searched first and contacts.t_emp last. LIMIT 1 applies to
        // the whole UNION ALL, so only the first row returned is used.
        C_CachedStatement stmt(Core(),
                               "SELECT realName, usercode FROM cache.t_enterpriseuser_a WHERE id = :id"
                               " UNION ALL SELECT realName, usercode FROM cache.t_enterpriseuser_b WHERE id = :id"
                               " UNION ALL SELECT name, ucode FROM contacts.t_emp WHERE eid_ = :id LIMIT 1;");
        stmt.Bind(":id", static_cast<int64_t>(userId));
        // pInfo is not cleared here; only name and code are written, each limited to 50.
        if (stmt.Step() != SQLITE_ROW) return 0;
        clientdb::CopyColumn(stmt.Get(), 0, pInfo->name, 50);
        clientdb::CopyColumn(stmt.Get(), 1, pInfo->code, 50);
        return 1;
    });
}

}  // namespace engine
