// Operations that change the user's records: deletes, read states, import
// and the collect command.
#include <gmock/gmock.h>

#include "tests/support/EngineFixture.h"

using ::testing::ElementsAre;

namespace enginetest {
namespace {

// Exercises engine operations that change the fixture's message database: session deletion,
// age-limited deletion, imports from package databases, lock release after reads, and the collect
// command sent through the root. Before each test, SetUp writes the fixture, starts the engine and
// fetches the session and message managers. Count runs a scalar SQL query directly on the stored
// database. WritePackage builds an encrypted package database and returns its path for the import
// service. Results are checked both through engine calls and through the tables themselves.
class EngineChangeTest : public EngineTest {
protected:
    // The fixture must be on disk before StartEngine, and the managers are fetched from the
    // started engine.
    void SetUp() override {
        EngineTest::SetUp();
        WriteFixture();
        StartEngine();
        Get(YVO_IID_ENGINE_SESSIONMGR, m_sessions);
        Get(YVO_IID_ENGINE_MSGMGR, m_messages);
    }

    // Reads the message database directly, bypassing the engine, so the tests see what is actually
    // stored.
    int64_t Count(const std::string& sql) { return QueryInt(clientdb::kMessageDbName, sql); }

    // Writes an import package database next to the user's folder.
    std::wstring WritePackage(const wchar_t* name, const char* schema, const std::string& rows,
                              const std::string& key = clientdb::kDefaultDatabaseKey) {
        // Packages are written to the root folder, not the user folder. The key defaults to the
        // user's database key, and passing another key makes a package the engine cannot open.
        // Failures use EXPECT, so the path is still returned.
        std::wstring path = m_root_folder + name;
        clientdb::C_Database db;
        EXPECT_TRUE(db.Open(path, key, true, false));
        EXPECT_TRUE(db.Exec(schema)) << db.LastError();
        EXPECT_TRUE(db.Exec(rows.c_str())) << db.LastError();
        return path;
    }

    Ref<I_YVOSessionMgr> m_sessions;
    Ref<I_YVOMsgMgr> m_messages;
};

TEST_F(EngineChangeTest, DeletingASessionRemovesItsMessagesReadStatesAndFilesOnly) {
    // The viewer's order: session, then read states of the listed ids, then messages.
    std::vector<uint64_t> ids;
    EXPECT_EQ(YVO_OK, m_sessions->DeleteSession(11));
    // The ids are still listed after the session row is gone. A cut-off of 0 yields all 40 of
    // session 11's messages.
    EXPECT_EQ(40, m_messages->GetSessionMessageIds(11, 0, CollectId, &ids));
    Ref<I_YVOMsgReadMgr> reads;
    Get(YVO_IID_ENGINE_MSGREADMGR, reads);
    EXPECT_EQ(YVO_OK, reads->DeleteReadStates(ids.data(), static_cast<uint32_t>(ids.size())));
    // The fixture's read states all belong to session 11's messages, so the table ends up empty.
    EXPECT_EQ(0, Count("SELECT count(*) FROM t_msg_read;"));
    EXPECT_EQ(YVO_OK, m_messages->DeleteSessionMessages(11));

    EXPECT_EQ(0, Count("SELECT count(*) FROM t_session_records WHERE sid_ = 11;"));
    EXPECT_EQ(0, Count("SELECT count(*) FROM t_session WHERE sid_ = 11;"));
    EXPECT_EQ(0, Count("SELECT count(*) FROM t_session_member WHERE sid_ = 11;"));
    EXPECT_EQ(0, Count("SELECT count(*) FROM t_file WHERE sid_ = 11;"));
    // The 47 fixture messages minus session 11's 40 leave 7.
    EXPECT_EQ(7, Count("SELECT count(*) FROM t_session_records;"));  // the other sessions' messages
    EXPECT_EQ(2, Count("SELECT count(*) FROM t_file;"));
    SessionQuery query = MakeSessionQuery(0, kQueryNoTimeLimit);
    std::vector<uint64_t> left;
    m_sessions->GetSessions(&query, CollectId, &left);
    // Only session 11 disappears from the listing; 13 and 12 keep their order.
    EXPECT_THAT(left, ElementsAre(13u, 12u));
}

TEST_F(EngineChangeTest, AgeLimitedDeleteKeepsNewerMessagesAndTheSession) {
    // Messages are one minute apart starting at kT0.
    uint32_t cutOff = kT0 + 10 * 60;  // messages 0..9 are older
    MessageQuery counted = MakeMessageQuery(11, kQueryNoTimeLimit, 0, 15);
    EXPECT_EQ(40u, m_messages->CountMessages(&counted));
    std::vector<uint64_t> ids;
    // The cut-off is exclusive, so ids 5000 to 5009 are returned, ending with 5009.
    EXPECT_EQ(10, m_messages->GetSessionMessageIds(11, cutOff, CollectId, &ids));
    EXPECT_EQ(5009u, ids.back());
    EXPECT_EQ(YVO_OK, m_messages->DeleteMessagesBefore(11, cutOff));
    // A page asked for without counting again sees the remaining messages.
    MessageQuery tail = MakeMessageQuery(11, kQueryNoTimeLimit, 25, 15);
    std::vector<Message> page;
    // 30 messages remain (5010 to 5039). Offset 25 leaves 5 rows, starting with 5035.
    EXPECT_EQ(5, m_messages->GetMessagePage(&tail, CollectMessage, &page));
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(5035u, page.front().messageId);
    MessageQuery all = MakeMessageQuery(11, kQueryNoTimeLimit, 0, 15);
    EXPECT_EQ(30u, m_messages->CountMessages(&all));
    // Read states of the deleted messages go with them; the file of message 5010 stays.
    EXPECT_EQ(30, Count("SELECT count(*) FROM t_msg_read;"));
    EXPECT_EQ(2, Count("SELECT count(*) FROM t_file WHERE sid_ = 11;"));
    SessionInfo info{};
    ASSERT_NE(0, m_sessions->GetSessionInfo(11, &info));
    // The session's start time moves up to the cut-off, which is the time of the oldest remaining
    // message, 5010.
    EXPECT_EQ(cutOff, info.startTime);

    std::vector<uint64_t> old;
    // Only sessions 12 and kLeftGroup have activity before this time.
    EXPECT_EQ(2, m_sessions->GetSessionsBefore(1699500000, CollectId, &old));
    EXPECT_THAT(old, ElementsAre(12u, kLeftGroup));  // oldest first
}

TEST_F(EngineChangeTest, ImportMergesWithoutDuplicatesAndKeepsExistingRecords) {
    // The package uses the engine's own message schema, so table and column order match the user's
    // database.
    std::string schema = std::string(clientdb::TablesSql(clientdb::DbKind::Messages));
    // Package: session 11 again (a changed title, three of its messages, one new
    // message) and a new session 21 with two messages.
    std::wstring messages = WritePackage(L"msg.db", schema.c_str(), R"SQL(
        INSERT INTO t_session VALUES(11, 0, 2001, 1001, 0, 'changed', '', 1700000000, 1700002340);
        INSERT INTO t_session VALUES(21, 0, 3001, 1001, 0, '', '', 1700100000, 1700100060);
        INSERT INTO t_session_member VALUES(21, 1001, 0, 0), (21, 3001, 1, 0);
        INSERT INTO t_session_records VALUES(5000, 11, 2001, 1700000000, 0, '<changed/>', 'changed'),
          (5001, 11, 1001, 1700000060, 0, '<MsgUI/>', ''), (5002, 11, 2001, 1700000120, 0, '<MsgUI/>', ''),
          (5900, 11, 2001, 1700009000, 0, '<MsgUI/>', 'new in 11'),
          (9000, 21, 3001, 1700100000, 0, '<MsgUI/>', 'a'), (9001, 21, 1001, 1700100060, 0, '<MsgUI/>', 'b');
    )SQL");
    // The contacts package has rows for 2001 and a new 3001. Afterwards 2001's name is unchanged
    // and 3001 takes the package's name.
    std::wstring contacts = WritePackage(L"contacts.db", clientdb::TablesSql(clientdb::DbKind::Contacts), R"SQL(
        INSERT INTO t_emp VALUES(2001, 'lilei', 'renamed', '', '', 1), (3001, 'partner', '合作方', '', '', 0);
    )SQL");

    Ref<I_YVOImportMsg> import;
    Get(YVO_IID_ENGINE_IMPORTMSG, import);
    Ref<I_YVOContacts> names;
    Get(YVO_IID_ENGINE_CONTACTS, names);
    EXPECT_STREQ(L"", names->GetUserNameById(3001));  // cached as unknown before the import
    for (int round = 0; round < 2; ++round) {         // a second import changes nothing
        EXPECT_NE(0, import->ImportDatabase(contacts.c_str(), kImportContacts));
        EXPECT_NE(0, import->ImportDatabase(messages.c_str(), kImportMessages));
        MessageQuery all = MakeMessageQuery(11, kQueryNoTimeLimit, 0, 0);
        // Session 11 keeps its 40 fixture messages and gains only the new 5900; 5000 to 5002
        // already exist and are not added again.
        EXPECT_EQ(41u, m_messages->CountMessages(&all));
        all.sessionId = 21;
        EXPECT_EQ(2u, m_messages->CountMessages(&all));
        // 47 + 1 + 2 = 50 across all sessions, on both rounds.
        EXPECT_EQ(50, Count("SELECT count(*) FROM t_session_records;"));
    }
    std::vector<Message> first;
    m_messages->GetMessageById(5000, CollectMessage, &first);
    ASSERT_EQ(1u, first.size());
    // Existing rows win: message 5000 keeps its fixture XML, not the package's.
    EXPECT_NE(L"<changed/>", first[0].xml);
    EXPECT_STREQ(L"李雷", names->GetUserNameById(2001));
    EXPECT_STREQ(L"合作方", names->GetUserNameById(3001));
    SessionInfo info{};
    ASSERT_NE(0, m_sessions->GetSessionInfo(11, &info));
    // The package's title 'changed' is not taken over either.
    EXPECT_STREQ(L"", info.title);
    EXPECT_EQ(1700009000u, info.lastTime);  // the session now spans the imported message
    // The merged session is listed first in a one-to-one query again.
    SessionQuery query = MakeSessionQuery(0, kQueryNoTimeLimit);
    std::vector<uint64_t> ids;
    m_sessions->GetSessions(&query, CollectId, &ids);
    // Session 21's last time, 1700100060, is the newest, so it comes before 11 (1700009000).
    EXPECT_THAT(ids, ElementsAre(21u, 11u, 13u, 12u));
}

TEST_F(EngineChangeTest, FailedImportChangesNothing) {
    // Sessions merge first, then the messages fail (a column is missing): all rolled back.
    std::wstring broken =
        WritePackage(L"broken.db",
                     "CREATE TABLE t_session(sid_ INTEGER PRIMARY KEY, kind, peer_id, creator, flags, "
                     "title, custom_title, start_time, last_time);"
                     "CREATE TABLE t_session_records(msgid_ INTEGER PRIMARY KEY, sid_, sender, time, msg);",
                     "INSERT INTO t_session VALUES(31, 0, 2001, 1001, 0, '', '', 1, 2);"
                     "INSERT INTO t_session_records VALUES(9100, 31, 2001, 1, '<MsgUI/>');");
    // A valid database without any of the expected tables.
    std::wstring noTables = WritePackage(L"empty.db", "CREATE TABLE other(x);", "INSERT INTO other VALUES(1);");
    // Encrypted with a key other than the default, so the import cannot read it.
    std::wstring wrongKey =
        WritePackage(L"wrongkey.db", clientdb::TablesSql(clientdb::DbKind::Messages),
                     "INSERT INTO t_session VALUES(32, 0, 2001, 1001, 0, '', '', 1, 2);", "some-other-key!");
    std::wstring notADatabase = m_root_folder + L"text.db";
    {
        // A plain text file that the import must reject as not a database.
        HANDLE file = CreateFileW(notADatabase.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(file, "hello, not sqlite at all, but long enough to look like a header....", 68, &written, nullptr);
        CloseHandle(file);
    }

    Ref<I_YVOImportMsg> import;
    Get(YVO_IID_ENGINE_IMPORTMSG, import);
    // Every path returns 0: partial schema, no tables, wrong key, non-database file and a
    // nonexistent file.
    for (const std::wstring& path : {broken, noTables, wrongKey, notADatabase, m_root_folder + L"missing.db"}) {
        EXPECT_EQ(0, import->ImportDatabase(path.c_str(), kImportMessages)) << tovel::ToUtf8(path);
    }
    // An unrecognised import kind, 7, and a null path also return 0.
    EXPECT_EQ(0, import->ImportDatabase(broken.c_str(), 7));
    EXPECT_EQ(0, import->ImportDatabase(nullptr, kImportMessages));
    // Session 31 from the broken package is not kept: the fixture's 5 sessions and 47 messages are
    // all that remain.
    EXPECT_EQ(5, Count("SELECT count(*) FROM t_session;"));
    EXPECT_EQ(47, Count("SELECT count(*) FROM t_session_records;"));
    // The engine still works after the failures.
    MessageQuery all = MakeMessageQuery(11, kQueryNoTimeLimit, 0, 0);
    EXPECT_EQ(40u, m_messages->CountMessages(&all));
}

// Another connection (the backup's or the export's) must be able to write
// soon after the viewer's last call without the engine being called again,
// and at once after Flush.
TEST_F(EngineChangeTest, ReadsDoNotKeepTheFilesLocked) {
    // Opens a separate connection with busy timeout waitMs and tries one update. Returns false if
    // the open or the update fails.
    auto writeElsewhere = [this](int waitMs) {
        clientdb::C_Database db;
        if (!db.Open(m_userFolder + clientdb::kMessageDbName, clientdb::kDefaultDatabaseKey, false)) return false;
        sqlite3_busy_timeout(db.Handle(), waitMs);
        return db.Exec("UPDATE t_session SET title = 'x' WHERE sid_ = 12;");
    };
    MessageQuery all = MakeMessageQuery(11, kQueryNoTimeLimit, 0, 15);
    EXPECT_EQ(40u, m_messages->CountMessages(&all));
    // The write may wait up to 5000 ms, during which the engine's read must release its lock
    // without any further engine call.
    EXPECT_TRUE(writeElsewhere(5000));

    EXPECT_EQ(40u, m_messages->CountMessages(&all));
    EXPECT_EQ(YVO_OK, m_sessions->Flush());
    // After Flush the write must succeed with no waiting at all.
    EXPECT_TRUE(writeElsewhere(0));
    SessionInfo info{};
    ASSERT_NE(0, m_sessions->GetSessionInfo(12, &info));
    EXPECT_STREQ(L"x", info.title);  // and the engine sees the change
}

// Each command goes through the root's SendCommand with a second argument of 1. Quoting, a missing
// end tag, SQL text in an attribute, an oversized sender, a missing id, a wrong tag name, an
// unsupported id, an empty string and null are all covered.
TEST_F(EngineChangeTest, CollectCommandIsParsedSafely) {
    struct Case {
        const wchar_t* command;
        YVORESULT result;
    } cases[] = {
        {L"<Cmd Id=208 BusinessId=1 CollectUpdateType=1 SenderId=1001 GroupId=77 IsGroup=0 ><MsgUI/></Cmd>", YVO_OK},
        {L"<Cmd Id=\"208\" SenderId='2002' GroupId=12884901889 IsGroup=1>it's \"quoted\" &amp; <b>bold</b></Cmd>\r\n",
         YVO_OK},
        {L"<Cmd Id=208 SenderId=1001 GroupId=77 IsGroup=0 >no end tag", YVO_E_INVALIDARG},
        {L"<Cmd Id=208 SenderId=1001'); DROP TABLE t_session_records; -- >x</Cmd>", YVO_E_INVALIDARG},
        {L"<Cmd Id=208 SenderId=99999999999 >x</Cmd>", YVO_E_INVALIDARG},  // beyond 32 bits
        {L"<Cmd SenderId=1 >x</Cmd>", YVO_E_INVALIDARG},                   // no command id
        {L"<Cmdx Id=208 >x</Cmd>", YVO_E_INVALIDARG},
        {L"<Cmd Id=209 >x</Cmd>", YVO_E_NOTIMPL},
        {L"", YVO_E_INVALIDARG},
        {nullptr, YVO_E_INVALIDARG},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, m_root->SendCommand(c.command, 1)) << (c.command ? tovel::ToUtf8(c.command) : "null");

    // Only the two YVO_OK cases add collect rows. The message table keeps its 47 rows even though
    // one sender value carries SQL text.
    EXPECT_EQ(2, Count("SELECT count(*) FROM t_collect;"));
    EXPECT_EQ(47, Count("SELECT count(*) FROM t_session_records;"));
    // Unquoted attributes are parsed into their columns, and the element body becomes the content.
    EXPECT_EQ(1, Count("SELECT count(*) FROM t_collect WHERE sender = 1001 AND group_id = 77 AND is_group = 0 "
                       "AND business_id = 1 AND update_type = 1 AND content = '<MsgUI/>';"));
    // Quotes, the entity and the inner tags are stored as written. The group id needs more than 32
    // bits, unlike a sender, which is refused beyond 32 bits.
    EXPECT_EQ(1, Count("SELECT count(*) FROM t_collect WHERE sender = 2002 AND group_id = 12884901889 AND is_group = 1 "
                       "AND content = 'it''s \"quoted\" &amp; <b>bold</b>';"));
}

}  // namespace
}  // namespace enginetest
