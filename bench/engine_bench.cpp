// engine_bench.exe DATA_ROOT USER_ID [ROUNDS]
//
// Times two viewer roads through YvoEngine.dll on the user's databases and the
// same rows read by one plain SQL query on a connection of the same SQLite
// build, and prints the medians and their ratios:
//   list: the first one-to-one session-list page (GetSessions, then per row of
//         30 CountMessages, GetListMembers, GetUserNameById, GetSessionInfo);
//   page: the last message page of the largest session (CountMessages, then
//         GetMessagePage at the last page's offset).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "base/Convert.h"
#include "bench/BenchSupport.h"
#include "base/EngineInterfaces.h"
#include "platform/clientdb/ClientDb.h"

namespace {

using bench::Median;

// One session-list entry as either road builds it, so the two roads can be compared element by
// element once the timings are done.
struct Row {
    uint64_t id;
    uint32_t count;
    std::wstring name;
    SessionInfo info;
};

// Returns 1 so that wmain can pass it straight out as the exit code. Usage errors and setup
// failures therefore exit with 1, unlike the 3 used when the goal is not met.
int Fail(const char* what) {
    fprintf(stderr, "engine_bench: %s\n", what);
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return Fail("usage: engine_bench DATA_ROOT USER_ID [ROUNDS]");
    std::wstring dataRoot = argv[1];
    uint32_t userId = static_cast<uint32_t>(wcstoul(argv[2], nullptr, 10));
    int rounds = argc > 3 ? _wtoi(argv[3]) : 21;
    I_YVOEngine* root = bench::OpenEngine(dataRoot, userId);
    if (!root) return Fail("YvoEngine.dll not usable");
    I_YVOSessionMgr* sessions = nullptr;
    I_YVOMsgMgr* messages = nullptr;
    I_YVOContacts* contacts = nullptr;
    if (root->QueryInterface(YVO_IID_ENGINE_SESSIONMGR, reinterpret_cast<void**>(&sessions)) != YVO_OK ||
        root->QueryInterface(YVO_IID_ENGINE_MSGMGR, reinterpret_cast<void**>(&messages)) != YVO_OK ||
        root->QueryInterface(YVO_IID_ENGINE_CONTACTS, reinterpret_cast<void**>(&contacts)) != YVO_OK)
        return Fail("engine services missing");

    // The reference connection: the same files, key and SQLite build.
    std::wstring userFolder = clientdb::WithTrailingSeparator(dataRoot) + std::to_wstring(userId) + L"\\";
    clientdb::C_Database db;
    if (!db.Open(userFolder + clientdb::kMessageDbName, clientdb::kDefaultDatabaseKey, false))
        return Fail("msg.db not readable");
    // Attaches Contacts.db under the schema name contacts with the same key. The plain list query
    // can then join contacts.t_emp for member names inside one statement.
    std::string attach = "ATTACH DATABASE '" + tovel::ToUtf8(userFolder + clientdb::kContactsDbName) +
                         "' AS contacts KEY '" + clientdb::kDefaultDatabaseKey + "';";
    // In SQLite a negative cache_size counts KiB, so -32768 asks for a page cache of 32768 KiB,
    // which is 32 MB.
    if (!db.Exec("PRAGMA cache_size=-32768;") || !db.Exec(attach.c_str())) return Fail("Contacts.db not readable");

    // Largest session and its last page.
    uint64_t largest = 0;
    uint32_t largestCount = 0;
    {
        // Finds the session with the most rows. When several sessions tie, SQLite may return any
        // one of them. GROUP BY yields no row for an empty table, which is the "no messages" case.
        clientdb::C_Statement stmt(db.Handle(),
                                   "SELECT sid_, count(*) AS n FROM t_session_records GROUP BY sid_ "
                                   "ORDER BY n DESC LIMIT 1;");
        if (stmt.Step() != SQLITE_ROW) return Fail("no messages");
        largest = static_cast<uint64_t>(sqlite3_column_int64(stmt.Get(), 0));
        largestCount = static_cast<uint32_t>(sqlite3_column_int64(stmt.Get(), 1));
    }
    // Rounds down to the start of the last 15-row page. For example, 100 messages give (99)/15*15
    // = 90, so the page holds rows 90 to 99, ten messages. largestCount is at least 1 here, so the
    // subtraction cannot wrap.
    const uint32_t pageOffset = (largestCount - 1) / 15 * 15;

    // --- session-list page -------------------------------------------------
    std::vector<Row> rows;
    // Collects every session id through the callback, then keeps only the first 30, the size of
    // one list page. Each kept row costs four more engine calls.
    auto engineList = [&] {
        std::vector<uint64_t> ids;
        SessionQuery query{};
        query.flags = kQueryNoTimeLimit;
        sessions->GetSessions(
            &query,
            [](uint64_t id, void* c) {
                static_cast<std::vector<uint64_t>*>(c)->push_back(id);
                return 1;
            },
            &ids);
        rows.clear();
        for (size_t i = 0; i < ids.size() && i < 30; ++i) {
            Row row{ids[i], 0, L"", SessionInfo{}};
            MessageQuery count{};
            count.flags = kQueryNoTimeLimit;
            count.sessionId = ids[i];
            row.count = messages->CountMessages(&count);
            std::vector<uint32_t> members;
            sessions->GetListMembers(
                ids[i],
                [](uint32_t id, void* c) {
                    static_cast<std::vector<uint32_t>*>(c)->push_back(id);
                    return 1;
                },
                &members);
            // The displayed name comes from the first member who is not the user. The name stays
            // empty if no such member is listed.
            for (uint32_t member : members)
                if (member != userId) {
                    row.name = contacts->GetUserNameById(member);
                    break;
                }
            sessions->GetSessionInfo(ids[i], &row.info);
            rows.push_back(row);
        }
    };
    std::vector<Row> plainRows;
    // Prepared once, outside the timed lambda, so the medians leave out statement preparation. The
    // count and the partner's name come from correlated subqueries in the same statement. ?1 is
    // the user, who is excluded from the name lookup.
    clientdb::C_Statement listSql(
        db.Handle(),
        "SELECT s.sid_, (SELECT count(*) FROM t_session_records r WHERE r.sid_ = s.sid_), "
        "(SELECT e.name FROM t_session_member m JOIN contacts.t_emp e ON e.eid_ = m.uid "
        "  WHERE m.sid_ = s.sid_ AND m.left_ = 0 AND m.uid <> ?1 ORDER BY m.seq LIMIT 1), "
        "s.start_time, s.last_time, s.kind, s.flags, s.title, s.custom_title "
        "FROM t_session s WHERE s.kind IN (0, 6) ORDER BY s.last_time DESC, s.sid_ DESC LIMIT 30;");
    auto plainList = [&] {
        plainRows.clear();
        // The id is bound again each round. The Reset after the loop rewinds the statement so the
        // next round can step it again.
        listSql.Bind(1, userId);
        while (listSql.Step() == SQLITE_ROW) {
            sqlite3_stmt* s = listSql.Get();
            Row row{static_cast<uint64_t>(sqlite3_column_int64(s, 0)), static_cast<uint32_t>(sqlite3_column_int(s, 1)),
                    L"", SessionInfo{}};
            // sqlite3_column_text16 gives null for a NULL column, so a session with no other live
            // member keeps the empty name. This matches the engine road.
            if (const void* name = sqlite3_column_text16(s, 2)) row.name = static_cast<const wchar_t*>(name);
            row.info.startTime = static_cast<uint32_t>(sqlite3_column_int64(s, 3));
            row.info.lastTime = static_cast<uint32_t>(sqlite3_column_int64(s, 4));
            row.info.sessionKind = static_cast<uint32_t>(sqlite3_column_int64(s, 5));
            row.info.flags = static_cast<uint32_t>(sqlite3_column_int64(s, 6));
            clientdb::CopyColumn(s, 7, row.info.title, kSessionTitleChars);
            clientdb::CopyColumn(s, 8, row.info.customTitle, kSessionTitleChars);
            plainRows.push_back(row);
        }
        listSql.Reset();
    };

    // --- last message page -------------------------------------------------
    std::vector<std::wstring> page, plainPage;
    // The offset is derived from the engine's own CountMessages on every round, with 0 for an
    // empty session. The plain road uses pageOffset, which comes from the SQL count taken once
    // before timing.
    auto enginePage = [&] {
        MessageQuery query{};
        query.flags = kQueryNoTimeLimit;
        query.sessionId = largest;
        uint32_t n = messages->CountMessages(&query);
        query.offset = n ? (n - 1) / 15 * 15 : 0;
        query.limit = 15;
        page.clear();
        messages->GetMessagePage(
            &query,
            [](uint64_t, uint64_t, uint64_t, const wchar_t* xml, void* c) {
                static_cast<std::vector<std::wstring>*>(c)->push_back(xml);
                return 1;
            },
            &page);
    };
    clientdb::C_Statement pageSql(db.Handle(),
                                  "SELECT sid_, msgid_, sender, msg FROM t_session_records WHERE sid_ = ?1 "
                                  "ORDER BY time, msgid_ LIMIT 15 OFFSET ?2;");
    auto plainPageRead = [&] {
        plainPage.clear();
        pageSql.Bind(1, static_cast<int64_t>(largest)).Bind(2, pageOffset);
        while (pageSql.Step() == SQLITE_ROW)
            plainPage.push_back(static_cast<const wchar_t*>(sqlite3_column_text16(pageSql.Get(), 3)));
        pageSql.Reset();
    };

    // Each road is timed separately over the same number of rounds. The printouts below treat the
    // medians as milliseconds.
    double listEngine = Median(rounds, engineList), listPlain = Median(rounds, plainList);
    double pageEngine = Median(rounds, enginePage), pagePlain = Median(rounds, plainPageRead);

    // For information: a content search over every one-to-one session (no goal).
    double search = Median(3, [&] {
        SessionQuery query{};
        query.flags = kQueryNoTimeLimit | kQueryContentFilter;
        wcscpy(query.content, L"没有这句话");  // matches nothing: every message is read
        sessions->GetSessions(
            &query, [](uint64_t, void*) { return 1; }, nullptr);
    });

    // Only id, count, name and lastTime are compared. Titles, kind, flags and startTime may differ
    // without marking the rows as differing.
    bool sameList = rows.size() == plainRows.size();
    for (size_t i = 0; sameList && i < rows.size(); ++i)
        sameList = rows[i].id == plainRows[i].id && rows[i].count == plainRows[i].count &&
                   rows[i].name == plainRows[i].name && rows[i].info.lastTime == plainRows[i].info.lastTime;
    // An empty page counts as a mismatch, so two empty results cannot pass as agreement.
    bool samePage = page == plainPage && !page.empty();

    printf("engine_bench: %u messages in the largest session %llu, last page at offset %u, %d rounds\n", largestCount,
           static_cast<unsigned long long>(largest), pageOffset, rounds);
    printf("list: engine %.2f ms, plain query %.2f ms, ratio %.2f (%zu rows, %s)\n", listEngine, listPlain,
           listEngine / listPlain, rows.size(), sameList ? "same rows" : "ROWS DIFFER");
    printf("page: engine %.2f ms, plain query %.2f ms, ratio %.2f (%zu messages, %s)\n", pageEngine, pagePlain,
           pageEngine / pagePlain, page.size(), samePage ? "same rows" : "ROWS DIFFER");
    printf("info: content search reading every one-to-one message %.0f ms\n", search);
    // The goal needs matching rows on both roads. It also needs each engine median to be at most
    // twice its plain median and under 50. Exit code 3 reports a miss, and 0 reports that the goal
    // was met.
    bool ok = sameList && samePage && listEngine <= 2 * listPlain && pageEngine <= 2 * pagePlain && listEngine < 50 &&
              pageEngine < 50;
    printf("goal (each <= 2x the plain query and < 50 ms): %s\n", ok ? "met" : "NOT met");

    // The three service interfaces obtained through QueryInterface are released before the root
    // engine is shut down and released.
    contacts->Release();
    messages->Release();
    sessions->Release();
    root->Shutdown(3, 1);
    root->Release();
    return ok ? 0 : 3;
}
