// Message service: counts and pages of a session's messages, broadcasts,
// notices and deletions.
#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include "platform/clientdb/ClientDb.h"
#include "platform/engine/Services.h"

namespace engine {
namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// WHERE clause of a session's (or, for the mobile kind, a peer's) messages.
std::string MessageWhere(const QueryFilter& filter, bool sms) {
    // SMS rows are selected by peer, but both forms use the :sid parameter, so callers bind the
    // same value either way.
    std::string where = sms ? " WHERE r.peer = :sid" : " WHERE r.sid_ = :sid";
    // The filter's time and content conditions are applied to r.time and r.content.
    AppendFilterSql(where, filter, "r.time", {"r.content"});
    // The contact condition restricts session messages to senders returned by kContactIdsSql; SMS
    // queries ignore the contact pattern.
    if (!filter.contactPattern.empty() && !sms) where += std::string(" AND r.sender IN (") + kContactIdsSql + ")";
    return where;
}

// Builds the filter from the query's flags, time range and both patterns, with kQueryContentChars
// and kQueryContactChars passed as the patterns' limits.
QueryFilter FilterOf(const MessageQuery& query) {
    return QueryFilter(query.flags, query.start, query.end, query.content, kQueryContentChars, query.contact,
                       kQueryContactChars);
}

// Identifies a count by everything but the page fields.
std::string CountKey(const MessageQuery& query, const QueryFilter& filter) {
    // The key joins the SMS flag, the session id, the time range or "*", then the raw bytes of
    // both patterns. Example: session 42, not SMS, no time limit, no patterns gives "0|42|*||".
    // Limit and offset are left out, so every page of one query matches the same count.
    std::string key = std::to_string(query.kind == kMessageKindSms) + "|" + std::to_string(query.sessionId) + "|" +
                      (filter.timeLimited ? std::to_string(filter.start) + "-" + std::to_string(filter.end) : "*");
    key += "|" + std::string(reinterpret_cast<const char*>(filter.contentPattern.data()),
                             filter.contentPattern.size() * sizeof(wchar_t));
    key += "|" + std::string(reinterpret_cast<const char*>(filter.contactPattern.data()),
                             filter.contactPattern.size() * sizeof(wchar_t));
    return key;
}

// LIMIT/OFFSET values: limit 0 means every record.
int64_t LimitOf(uint32_t limit) { return limit == 0 ? -1 : static_cast<int64_t>(limit); }

}  // namespace

// Counts matching rows and memoizes the count in the core under CountKey and the current
// DataVersion; GetMessagePage reads that memo to decide whether to page backwards. Returns 0 when
// no row comes back or on an exception, and in both cases the memo is left unchanged.
uint32_t C_MsgMgr::CountMessages(const MessageQuery* pQuery) noexcept {
    if (!pQuery) return 0;
    return Locked<uint32_t>(0, [&]() -> uint32_t {
        bool sms = pQuery->kind == kMessageKindSms;
        QueryFilter filter = FilterOf(*pQuery);
        std::string sql = std::string("SELECT count(*) FROM ") + (sms ? "t_sms_records" : "t_session_records") + " r" +
                          MessageWhere(filter, sms) + ";";
        C_CachedStatement stmt(Core(), sql);
        stmt.Bind(":sid", static_cast<int64_t>(pQuery->sessionId));
        filter.BindTo(stmt);
        if (stmt.Step() != SQLITE_ROW) return 0;
        // count(*) is narrowed to 32 bits for the interface.
        uint32_t count = static_cast<uint32_t>(sqlite3_column_int64(stmt.Get(), 0));
        Core().LastCount() = C_EngineCore::CountMemo{CountKey(*pQuery, filter), Core().DataVersion(), count};
        return count;
    });
}

// Calls pfn once per row in ascending time and id order and returns the number of calls made,
// counting one that returned false and stopped the walk.
int C_MsgMgr::GetMessagePage(const MessageQuery* pQuery, PFN_MessageCallback pfn, void* pContext) noexcept {
    if (!pQuery || !pfn) return 0;
    return Locked<int>(0, [&]() -> int {
        bool sms = pQuery->kind == kMessageKindSms;
        QueryFilter filter = FilterOf(*pQuery);
        std::string sql = sms ? "SELECT r.peer, r.msgid_, 0, r.msg FROM t_sms_records r"
                              : "SELECT r.sid_, r.msgid_, r.sender, r.msg FROM t_session_records r";
        sql += MessageWhere(filter, sms);
        // A page in the second half of a just counted set is read from the end:
        // skipping rows costs as much as reading them (the viewer opens the last page).
        const C_EngineCore::CountMemo& memo = Core().LastCount();
        // Paging backwards requires a page size, a memo from the same query at the same data
        // version, and an offset past half of the memoized count.
        bool backwards = pQuery->limit > 0 && memo.key == CountKey(*pQuery, filter) &&
                         memo.version == Core().DataVersion() && pQuery->offset > memo.count / 2;
        int64_t limit = LimitOf(pQuery->limit), offset = pQuery->offset;
        if (backwards) {
            // An offset at or past the memoized count has no rows.
            if (pQuery->offset >= memo.count) return 0;
            // Example: count 100, offset 90, limit 20 gives endRow 100, limit 10, offset 0, which
            // are the newest 10 rows. Count 100, offset 60, limit 20 gives endRow 80, limit 20,
            // offset 20, so descending rows 20 to 39 are ascending rows 60 to 79.
            int64_t endRow = std::min<int64_t>(static_cast<int64_t>(pQuery->offset) + pQuery->limit, memo.count);
            limit = endRow - pQuery->offset;
            offset = memo.count - endRow;
            // The descending order uses the same keys as the forward order, so reversing the page
            // reproduces the forward page exactly.
            sql += " ORDER BY r.time DESC, r.msgid_ DESC LIMIT :limit OFFSET :offset;";
        } else {
            sql += " ORDER BY r.time, r.msgid_ LIMIT :limit OFFSET :offset;";
        }
        C_CachedStatement stmt(Core(), sql);
        stmt.Bind(":sid", static_cast<int64_t>(pQuery->sessionId));
        stmt.Bind(":limit", limit);
        stmt.Bind(":offset", offset);
        filter.BindTo(stmt);
        // Rows are copied because text read from a column is invalidated by the next step, and
        // backward rows are delivered only after the loop.
        struct Row {
            uint64_t sessionId, messageId, senderId;
            std::wstring xml;
        };
        std::vector<Row> rows;
        int delivered = 0;
        while (stmt.Step() == SQLITE_ROW) {
            sqlite3_stmt* row = stmt.Get();
            // A NULL message column is passed on as an empty string.
            const void* xml = sqlite3_column_text16(row, 3);
            Row item{static_cast<uint64_t>(sqlite3_column_int64(row, 0)),
                     static_cast<uint64_t>(sqlite3_column_int64(row, 1)),
                     static_cast<uint64_t>(sqlite3_column_int64(row, 2)), xml ? static_cast<const wchar_t*>(xml) : L""};
            // Backward rows are buffered here and delivered in reverse below.
            if (backwards) {
                rows.push_back(std::move(item));
                continue;
            }
            // Forward rows go straight to the callback; false stops reading.
            ++delivered;
            if (!pfn(item.sessionId, item.messageId, item.senderId, item.xml.c_str(), pContext)) break;
        }
        // In forward mode this vector is empty; in backward mode, reversing restores ascending
        // order.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            ++delivered;
            if (!pfn(it->sessionId, it->messageId, it->senderId, it->xml.c_str(), pContext)) break;
        }
        return delivered;
    });
}

// Looks only in session messages and returns 1 when the id exists, even with a null pfn, which
// makes it usable as an existence test.
int C_MsgMgr::GetMessageById(uint64_t messageId, PFN_MessageCallback pfn, void* pContext) noexcept {
    return Locked<int>(0, [&]() -> int {
        C_CachedStatement stmt(Core(), "SELECT sid_, msgid_, sender, msg FROM t_session_records WHERE msgid_ = :id;");
        stmt.Bind(":id", static_cast<int64_t>(messageId));
        if (stmt.Step() != SQLITE_ROW) return 0;
        if (pfn) {
            sqlite3_stmt* row = stmt.Get();
            const void* xml = sqlite3_column_text16(row, 3);
            pfn(static_cast<uint64_t>(sqlite3_column_int64(row, 0)),
                static_cast<uint64_t>(sqlite3_column_int64(row, 1)),
                static_cast<uint64_t>(sqlite3_column_int64(row, 2)), xml ? static_cast<const wchar_t*>(xml) : L"",
                pContext);
        }
        return 1;
    });
}

int C_MsgMgr::GetBroadcasts(const MessageQuery* pQuery, PFN_BroadcastCallback pfn, void* pContext) noexcept {
    if (!pQuery) return 0;
    // Walks undeleted broadcasts newest first. The contact pattern is matched against the sender
    // column with LIKE, not against contact ids.
    return Locked(0, [&] {
        QueryFilter filter = FilterOf(*pQuery);
        std::string sql = "SELECT bid_, time, title, sender, body FROM t_broadcast WHERE deleted = 0";
        AppendFilterSql(sql, filter, "time", {"title", "body"});
        if (!filter.contactPattern.empty()) sql += " AND sender LIKE :contact ESCAPE '\\'";
        sql += " ORDER BY time DESC, bid_ DESC;";
        C_CachedStatement stmt(Core(), sql);
        filter.BindTo(stmt);
        // One record is allocated and cleared for each row, so the pointer passed to pfn refers to
        // contents that are overwritten by the next row.
        auto record = std::make_unique<BroadcastRecord>();
        return ForEachRow(stmt, [&](sqlite3_stmt* row) {
            *record = BroadcastRecord{};
            record->id = static_cast<uint64_t>(sqlite3_column_int64(row, 0));
            record->time = static_cast<uint32_t>(sqlite3_column_int64(row, 1));
            // Title goes to firstText and sender to secondText, following the SELECT's column
            // order.
            clientdb::CopyColumn(row, 2, record->firstText, 1024);
            clientdb::CopyColumn(row, 3, record->secondText, 1024);
            clientdb::CopyColumn(row, 4, record->body, 2048);
            // With a null pfn, every row is still walked.
            return !pfn || pfn(record.get(), pContext);
        });
    });
}

int C_MsgMgr::GetNotices(const MessageQuery* pQuery, PFN_NoticeCallback pfn, void* pContext) noexcept {
    if (!pQuery) return 0;
    // Works like GetBroadcasts, without a contact condition; the title goes to text.
    return Locked(0, [&] {
        QueryFilter filter = FilterOf(*pQuery);
        std::string sql = "SELECT nid_, time, title, body FROM t_notice WHERE deleted = 0";
        AppendFilterSql(sql, filter, "time", {"title", "body"});
        sql += " ORDER BY time DESC, nid_ DESC;";
        C_CachedStatement stmt(Core(), sql);
        filter.BindTo(stmt);
        auto record = std::make_unique<NoticeRecord>();
        return ForEachRow(stmt, [&](sqlite3_stmt* row) {
            *record = NoticeRecord{};
            record->id = static_cast<uint64_t>(sqlite3_column_int64(row, 0));
            record->time = static_cast<uint32_t>(sqlite3_column_int64(row, 1));
            clientdb::CopyColumn(row, 2, record->text, 1024);
            clientdb::CopyColumn(row, 3, record->body, 2048);
            return !pfn || pfn(record.get(), pContext);
        });
    });
}

// Deletes the session's messages older than cutOff together with their read
// states and file records, in one transaction.
YVORESULT C_MsgMgr::DeleteMessages(uint64_t sessionId, int64_t cutOff) {
    // Takes the lock directly rather than through Locked, so exceptions leave this method; the
    // noexcept wrappers below catch them.
    Guard guard(Core().Lock());
    sqlite3* pDb = Core().Db();
    if (!pDb) return YVO_E_NOTIMPL;
    C_Transaction transaction(Core(), pDb);
    if (!transaction.Ok()) return YVO_E_NOTIMPL;
    // Read states and file records go first because their subqueries select from
    // t_session_records, which the third step empties. start_time is then moved to the oldest
    // remaining message, or kept when none remain. last_time and the session row are left as they
    // are.
    static const char* const kSteps[] = {
        "DELETE FROM t_msg_read WHERE msgid_ IN "
        "(SELECT msgid_ FROM t_session_records WHERE sid_ = :sid AND time < :cut);",
        "DELETE FROM t_file WHERE msgid_ IN (SELECT msgid_ FROM t_session_records WHERE sid_ = :sid AND time < :cut);",
        "DELETE FROM t_session_records WHERE sid_ = :sid AND time < :cut;",
        "UPDATE t_session SET start_time = coalesce((SELECT min(time) FROM t_session_records WHERE sid_ = :sid), "
        "start_time) WHERE sid_ = :sid;",
    };
    for (const char* sql : kSteps) {
        C_CachedStatement stmt(Core(), sql);
        stmt.Bind(":sid", static_cast<int64_t>(sessionId));
        stmt.Bind(":cut", cutOff);
        // Each step must run to SQLITE_DONE; any other result returns before Commit.
        if (stmt.Step() != SQLITE_DONE) {
            ENGINE_TRACE(Core(), L"Delete of session %I64u failed: %S", sessionId, sqlite3_errmsg(pDb));
            return YVO_E_INVALIDARG;  // the transaction rolls back
        }
    }
    return transaction.Commit() ? YVO_OK : YVO_E_INVALIDARG;
}

YVORESULT C_MsgMgr::DeleteSessionMessages(uint64_t sessionId) noexcept {
    try {
        // Every stored time is below LLONG_MAX, so this removes all of the session's messages.
        return DeleteMessages(sessionId, LLONG_MAX);
    } catch (...) {
        return YVO_E_INVALIDARG;
    }
}

YVORESULT C_MsgMgr::DeleteMessagesBefore(uint64_t sessionId, uint32_t cutOff) noexcept {
    try {
        // Unlike GetSessionMessageIds, a cutOff of 0 is not widened and is used as the cut as it
        // stands.
        return DeleteMessages(sessionId, cutOff);
    } catch (...) {
        return YVO_E_INVALIDARG;
    }
}

namespace {

// Returns 1 when the query yields a row. The lock is taken here because callers are not wrapped in
// Locked, and any exception yields 0.
int Exists(C_EngineCore& core, const char* sql, uint64_t id) {
    try {
        Guard guard(core.Lock());
        C_CachedStatement stmt(core, sql);
        stmt.Bind(":id", static_cast<int64_t>(id));
        return stmt.Step() == SQLITE_ROW ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace

// SMS records are matched by id alone; the broadcast and notice checks below also ignore rows
// marked deleted.
int C_MsgMgr::HasSmsRecord(uint64_t lastMessageId) noexcept {
    return Exists(Core(), "SELECT 1 FROM t_sms_records WHERE msgid_ = :id;", lastMessageId);
}

int C_MsgMgr::HasBroadcast(uint64_t id) noexcept {
    return Exists(Core(), "SELECT 1 FROM t_broadcast WHERE bid_ = :id AND deleted = 0;", id);
}

int C_MsgMgr::HasNotice(uint64_t id) noexcept {
    return Exists(Core(), "SELECT 1 FROM t_notice WHERE nid_ = :id AND deleted = 0;", id);
}

// Delivers each message's text as UTF-8 in time and id order; a zero from pfn stops the walk, and
// a NULL text arrives as "".
int C_MsgMgr::GetSessionMessageTexts(uint64_t sessionId, PFN_MessageTextCallback pfn, void* pContext) noexcept {
    if (!pfn) return 0;
    return Locked(0, [&] {
        C_CachedStatement stmt(Core(), "SELECT msg FROM t_session_records WHERE sid_ = :sid ORDER BY time, msgid_;");
        stmt.Bind(":sid", static_cast<int64_t>(sessionId));
        return ForEachRow(stmt, [&](sqlite3_stmt* row) {
            const unsigned char* xml = sqlite3_column_text(row, 0);
            return pfn(xml ? reinterpret_cast<const char*>(xml) : "", pContext) != 0;
        });
    });
}

int C_MsgMgr::GetSessionMessageIds(uint64_t sessionId, uint32_t cutOff, PFN_IdCallback pfn, void* pContext) noexcept {
    if (!pfn) return 0;
    return Locked(0, [&] {
        C_CachedStatement stmt(Core(),
                               "SELECT msgid_ FROM t_session_records WHERE sid_ = :sid AND time < :cut "
                               "ORDER BY time, msgid_;");
        stmt.Bind(":sid", static_cast<int64_t>(sessionId));
        // A cutOff of 0 means no limit, so it is bound as LLONG_MAX.
        stmt.Bind(":cut", cutOff == 0 ? LLONG_MAX : static_cast<int64_t>(cutOff));
        return ForEachRow(stmt, [&](sqlite3_stmt* row) {
            return pfn(static_cast<uint64_t>(sqlite3_column_int64(row, 0)), pContext) != 0;
        });
    });
}

// ---------------------------------------------------------------------------
// Read states

YVORESULT C_MsgReadMgr::DeleteReadStates(const uint64_t* pMessageIds, uint32_t count) noexcept {
    // A null array is accepted only with a count of zero, in which case an empty transaction
    // commits and YVO_OK is returned.
    if (!pMessageIds && count) return YVO_E_POINTER;
    return Locked<YVORESULT>(YVO_E_INVALIDARG, [&]() -> YVORESULT {
        sqlite3* pDb = Core().Db();
        if (!pDb) return YVO_E_NOTIMPL;
        C_Transaction transaction(Core(), pDb);
        if (!transaction.Ok()) return YVO_E_NOTIMPL;
        // One statement serves every id: each bind replaces the previous value, and the reset
        // after each step lets it run again.
        C_CachedStatement stmt(Core(), "DELETE FROM t_msg_read WHERE msgid_ = :id;");
        for (uint32_t i = 0; i < count; ++i) {
            stmt.Bind(":id", static_cast<int64_t>(pMessageIds[i]));
            // The first failure returns before Commit.
            if (stmt.Step() != SQLITE_DONE) return YVO_E_INVALIDARG;
            sqlite3_reset(stmt.Get());
        }
        return transaction.Commit() ? YVO_OK : YVO_E_INVALIDARG;
    });
}

}  // namespace engine
