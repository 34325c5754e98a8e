// File service (received and sent files) and mobile-message service.
#include <memory>

#include "platform/clientdb/ClientDb.h"
#include "platform/engine/Services.h"

namespace engine {
namespace {

// Builds the WHERE clause shared by CountFiles and GetFilePage, so a count matches the pages it
// describes. The contact condition on f.peer_id is added only for a non-empty contact pattern.
// Each combination of filters yields different SQL, and so its own cached statement.
std::string FileWhere(const QueryFilter& filter) {
    std::string where = " WHERE f.direction = :direction";
    AppendFilterSql(where, filter, "f.time", {"f.name"});
    if (!filter.contactPattern.empty()) where += std::string(" AND f.peer_id IN (") + kContactIdsSql + ")";
    return where;
}

// Content and contact are read up to kQueryContentChars and kQueryContactChars characters.
QueryFilter FilterOf(const FileQuery& query) {
    return QueryFilter(query.flags, query.start, query.end, query.content, kQueryContentChars, query.contact,
                       kQueryContactChars);
}

}  // namespace

int C_FileMgr::CountFiles(const FileQuery* pQuery) noexcept {
    if (!pQuery) return 0;
    return Locked(0, [&] {
        QueryFilter filter = FilterOf(*pQuery);
        C_CachedStatement stmt(Core(), "SELECT count(*) FROM t_file f" + FileWhere(filter) + ";");
        stmt.Bind(":direction", pQuery->direction);
        filter.BindTo(stmt);
        // A failed prepare or step reports 0 files.
        return stmt.Step() == SQLITE_ROW ? sqlite3_column_int(stmt.Get(), 0) : 0;
    });
}

int C_FileMgr::GetFilePage(const FileQuery* pQuery, PFN_FileCallback pfn, void* pContext) noexcept {
    if (!pQuery) return 0;
    return Locked(0, [&] {
        QueryFilter filter = FilterOf(*pQuery);
        C_CachedStatement stmt(Core(),
                               "SELECT f.fid_, f.msgid_, f.name, f.path, f.peer_id, f.direction, f.size, f.time, "
                               "f.sid_ FROM t_file f" +
                                   FileWhere(filter) +
                                   " ORDER BY f.time DESC, f.fid_ DESC LIMIT :limit OFFSET :offset;");
        stmt.Bind(":direction", pQuery->direction);
        // A limit of 0 means all rows: SQLite treats a negative LIMIT as no limit.
        stmt.Bind(":limit", pQuery->limit == 0 ? -1 : static_cast<int64_t>(pQuery->limit));
        stmt.Bind(":offset", pQuery->offset);
        filter.BindTo(stmt);
        // One record is reused and cleared for every row, so the callback's pointer holds that
        // row's data only during its call.
        auto record = std::make_unique<FileRecord>();
        // The count includes the row on which the callback asked to stop.
        return ForEachRow(stmt, [&](sqlite3_stmt* row) {
            *record = FileRecord{};
            record->fileId = static_cast<uint64_t>(sqlite3_column_int64(row, 0));
            record->messageId = static_cast<uint64_t>(sqlite3_column_int64(row, 1));
            clientdb::CopyColumn(row, 2, record->fileName, kFileNameChars);
            clientdb::CopyColumn(row, 3, record->filePath, kFileNameChars);
            record->peerUserId = static_cast<uint32_t>(sqlite3_column_int64(row, 4));
            record->direction = static_cast<uint32_t>(sqlite3_column_int64(row, 5));
            record->size = static_cast<uint64_t>(sqlite3_column_int64(row, 6));
            record->time = static_cast<uint32_t>(sqlite3_column_int64(row, 7));
            record->sessionId = static_cast<uint64_t>(sqlite3_column_int64(row, 8));
            // A null callback just counts the page's rows.
            return !pfn || pfn(record.get(), pContext);
        });
    });
}

// ---------------------------------------------------------------------------

int C_SmsMgr::GetSmsMessages(const MessageQuery* pQuery, PFN_SmsMessageCallback pfn, void* pContext) noexcept {
    // Unlike the other queries, a null callback returns 0 without running the query.
    if (!pQuery || !pfn) return 0;
    return Locked(0, [&] {
        // No contact filter applies, since sessionId already fixes the peer.
        QueryFilter filter(pQuery->flags, pQuery->start, pQuery->end, pQuery->content, kQueryContentChars, nullptr, 0);
        std::string sql = "SELECT msgid_, msg FROM t_sms_records WHERE peer = :peer AND is_phone = :phone";
        AppendFilterSql(sql, filter, "time", {"content"});
        // Oldest first, with msgid_ breaking ties so that offset paging stays stable across calls.
        sql += " ORDER BY time, msgid_ LIMIT :limit OFFSET :offset;";
        C_CachedStatement stmt(Core(), sql);
        stmt.Bind(":peer", static_cast<int64_t>(pQuery->sessionId));
        // A non-zero kind selects conversations whose peer is a phone number.
        stmt.Bind(":phone", pQuery->kind ? 1 : 0);
        stmt.Bind(":limit", pQuery->limit == 0 ? -1 : static_cast<int64_t>(pQuery->limit));
        stmt.Bind(":offset", pQuery->offset);
        filter.BindTo(stmt);
        return ForEachRow(stmt, [&](sqlite3_stmt* row) {
            // A NULL msg arrives as an empty string. The text pointer is valid only until the next
            // step, so the callback must copy it.
            const void* xml = sqlite3_column_text16(row, 1);
            return pfn(static_cast<uint64_t>(sqlite3_column_int64(row, 0)),
                       xml ? static_cast<const wchar_t*>(xml) : L"", pContext) != 0;
        });
    });
}

int C_SmsMgr::GetSmsConversations(const MessageQuery* pQuery, PFN_SmsConversationCallback pfn,
                                  void* pContext) noexcept {
    if (!pQuery) return 0;
    return Locked(0, [&] {
        QueryFilter filter = QueryFilter(pQuery->flags, pQuery->start, pQuery->end, pQuery->content, kQueryContentChars,
                                         pQuery->contact, kQueryContactChars);
        // The bare columns of a max() aggregate come from the row holding the maximum.
        std::string sql = "SELECT peer, is_phone, max(time) AS last, msgid_ FROM t_sms_records WHERE 1";
        // "WHERE 1" lets every appended condition start with " AND". The filters apply before
        // grouping, so time and msgid_ are those of the latest matching message.
        AppendFilterSql(sql, filter, "time", {"content"});
        // Contacts match by id through the contact query. Phone-number peers match their digits as
        // text against the same pattern. For example, contact "138" becomes "%138%" and matches
        // peer 13800000000 with is_phone 1.
        if (!filter.contactPattern.empty())
            sql += std::string(" AND ((is_phone = 0 AND peer IN (") + kContactIdsSql +
                   ")) OR (is_phone <> 0 AND CAST(peer AS TEXT) LIKE :contact ESCAPE '\\'))";
        // Newest conversation first, with peer breaking ties.
        sql += " GROUP BY peer, is_phone ORDER BY last DESC, peer;";
        C_CachedStatement stmt(Core(), sql);
        filter.BindTo(stmt);
        return ForEachRow(stmt, [&](sqlite3_stmt* row) {
            SmsConversation conversation{};
            conversation.peer = static_cast<uint64_t>(sqlite3_column_int64(row, 0));
            conversation.isPhoneNumber = sqlite3_column_int64(row, 1) ? 1 : 0;
            conversation.time = static_cast<uint32_t>(sqlite3_column_int64(row, 2));
            conversation.messageCount = 0;  // counted on demand by CountSmsMessages
            conversation.lastMessageId = static_cast<uint64_t>(sqlite3_column_int64(row, 3));
            return !pfn || pfn(&conversation, pContext);
        });
    });
}

// Counts a conversation's messages without any time or content filter.
uint32_t C_SmsMgr::CountSmsMessages(uint64_t peer, uint32_t isPhoneNumber) noexcept {
    return Locked(0u, [&] {
        C_CachedStatement stmt(Core(), "SELECT count(*) FROM t_sms_records WHERE peer = :peer AND is_phone = :phone;");
        stmt.Bind(":peer", static_cast<int64_t>(peer));
        stmt.Bind(":phone", isPhoneNumber ? 1 : 0);
        return stmt.Step() == SQLITE_ROW ? static_cast<uint32_t>(sqlite3_column_int64(stmt.Get(), 0)) : 0u;
    });
}

}  // namespace engine
