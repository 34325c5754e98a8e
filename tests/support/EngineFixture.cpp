#include "tests/support/EngineFixture.h"

#include <cwchar>

#include "base/Convert.h"
#include "base/FileSystem.h"

namespace enginetest {

// Shared by every test of the process and set only by SetUpTestSuite.
HMODULE EngineTest::s_module = nullptr;
PFN_YvoCreateInterface EngineTest::s_pfnCreate = nullptr;

namespace {

// TOVEL_BIN is used when it is set and fits. A result of 0 means it is unset, and MAX_PATH or more
// is the size the value would need, so it did not fit. Otherwise the executable's own folder is
// used, keeping its trailing separator.
std::wstring BinFolder() {
    wchar_t buffer[MAX_PATH] = {};
    DWORD length = GetEnvironmentVariableW(L"TOVEL_BIN", buffer, MAX_PATH);
    if (length > 0 && length < MAX_PATH) return clientdb::WithTrailingSeparator(buffer);
    GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    std::wstring path = buffer;
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

void RemoveTree(const std::wstring& folder) { tovel::RemoveTree(folder); }

// Fixture content. Times: session 11 (one-to-one with 李雷) has 40 messages
// one minute apart from kT0; "hello" is in every tenth. Session 12 is a month
// older; 13 is a service session; two groups, the second left by the user.
const char kMessages[] = R"SQL(
INSERT INTO t_session VALUES(11, 0, 2001, 1001, 0, '', '', 1700000000, 1700002340);
INSERT INTO t_session VALUES(12, 0, 2004, 1001, 0, '', '', 1697400000, 1697400120);
INSERT INTO t_session VALUES(13, 6, 2005, 1001, 0, '', '', 1699990000, 1699990000);
INSERT INTO t_session VALUES(12884901889, 3, 0, 2002, 0, '项目组', '我的项目组', 1700000100, 1700000500);
INSERT INTO t_session VALUES(12884901890, 4, 0, 2003, 524288, '讨论', '', 1699000000, 1699000060);
INSERT INTO t_session_member VALUES(11, 1001, 0, 0), (11, 2001, 1, 0);
INSERT INTO t_session_member VALUES(12, 1001, 0, 0), (12, 2004, 1, 0);
INSERT INTO t_session_member VALUES(13, 1001, 0, 0), (13, 2005, 1, 0);
INSERT INTO t_session_member VALUES(12884901889, 2002, 0, 0), (12884901889, 1001, 1, 0), (12884901889, 2003, 2, 1);
INSERT INTO t_session_member VALUES(12884901890, 2003, 0, 0), (12884901890, 1001, 1, 1);
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 39)
  INSERT INTO t_session_records SELECT 5000 + i, 11, CASE i % 2 WHEN 0 THEN 2001 ELSE 1001 END, 1700000000 + i * 60, 0,
    '<MsgUI SenderId="' || (CASE i % 2 WHEN 0 THEN 2001 ELSE 1001 END) || '"><Message><MsgText>m' || i || '</MsgText></Message></MsgUI>',
    CASE i % 10 WHEN 0 THEN 'hello ' || i ELSE '消息 ' || i END FROM n;
INSERT INTO t_session_records VALUES(6000, 12, 2004, 1697400000, 0, '<MsgUI/>', 'old one'),
  (6001, 12, 1001, 1697400120, 0, '<MsgUI/>', 'old two'),
  (6100, 13, 2005, 1699990000, 0, '<MsgUI/>', 'service'),
  (7000, 12884901889, 2002, 1700000100, 0, '<MsgUI/>', '开会'),
  (7001, 12884901889, 2003, 1700000500, 1, '<MsgUI/>', '[报告 100%_final.docx]'),
  (7100, 12884901890, 2003, 1699000000, 0, '<MsgUI/>', 'bye'),
  (7101, 12884901890, 1001, 1699000060, 0, '<MsgUI/>', 'bye too');
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 39)
  INSERT INTO t_msg_read SELECT 5000 + i, 11, 1700003000 FROM n;
INSERT INTO t_file VALUES(1, 5010, 11, 0, 2001, 'a.txt', 'C:\Yvo_Files\1001\FileRecv\a.txt', 12, 1700000600),
  (2, 7001, 12884901889, 0, 2003, '报告 100%_final.docx', 'C:\Yvo_Files\1001\FileRecv\报告 100%_final.docx', 1536, 1700000500),
  (3, 6000, 12, 0, 2004, '报告 1000_final.docx', 'C:\x\报告 1000_final.docx', 3145728, 1697400000),
  (4, 5011, 11, 1, 2001, 'sent.pdf', 'D:\docs\sent.pdf', 99, 1700000660);
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 30)
  INSERT INTO t_sms_records SELECT 8000 + i, 13800138000, 1, i % 2, 1700000000 + i * 10, '<MsgUI><SmsMsg/></MsgUI>', 's' || i FROM n;
INSERT INTO t_sms_records VALUES(8100, 2001, 0, 0, 1700005000, '<MsgUI/>', 'x'), (8101, 2001, 0, 1, 1700005100, '<MsgUI/>', 'y');
INSERT INTO t_broadcast VALUES(1, 1700000000, '放假通知', '行政部', '<MsgUI><BroMsg/></MsgUI>', 0),
  (2, 1700100000, '网络维护', 'IT', '<MsgUI/>', 0), (3, 1700200000, '已删除', 'IT', '<MsgUI/>', 1);
INSERT INTO t_notice VALUES(1, 1700000000, '审批', '<MsgUI><AlertMsg/></MsgUI>', 0), (2, 1700000001, 'gone', '', 1);
)SQL";

// User 2004, the peer of session 12, has no row here; it appears only in Cache.db's
// t_enterpriseuser_a.
const char kContacts[] = R"SQL(
INSERT INTO t_emp VALUES(1001, 'me', '我自己', 'Me', 'wozi', 1), (2001, 'lilei', '李雷', 'Li Lei', 'lilei', 1),
  (2002, 'hanmeimei', '韩梅梅', 'Han Meimei', 'hanmeimei', 0), (2003, 'jim', 'Jim Green', 'Jim', 'jim', 1),
  (2005, 'assistant', '系统助手', 'Assistant', 'xitong', 0);
)SQL";

// User 3001 belongs to no session of the message fixture.
const char kCache[] = R"SQL(
INSERT INTO t_enterpriseuser_a VALUES(2004, 'wangwu', '王五', 'Wang Wu', 'wangwu', 1, 1);
INSERT INTO t_enterpriseuser_b VALUES(3001, 'partner', '合作方', 'Partner', 'hezuo', 0, 2);
)SQL";

}  // namespace

// The module handle is static, so the library is loaded once per process. A failed load leaves
// both statics null and is retried by the next suite, while every SetUp stops at its assertion.
void EngineTest::SetUpTestSuite() {
    if (!s_module) {
        s_module = LoadLibraryW((BinFolder() + L"YvoEngine.dll").c_str());
        if (s_module)
            s_pfnCreate = reinterpret_cast<PFN_YvoCreateInterface>(
                reinterpret_cast<void*>(GetProcAddress(s_module, "YvoCreateInterface")));
    }
}

void EngineTest::SetUp() {
    ASSERT_NE(nullptr, s_pfnCreate) << "YvoEngine.dll not loaded";
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name and process id keep different tests and parallel test processes apart. A
    // leftover folder with the same name is removed first.
    m_root_folder = clientdb::WithTrailingSeparator(temp) + L"engine_test_" +
                    tovel::FromUtf8(std::string(info->name())) + L"_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    RemoveTree(m_root_folder);
    CreateDirectoryW(m_root_folder.c_str(), nullptr);
    std::wstring dataRoot = m_root_folder + L"Yvo_Data";
    CreateDirectoryW(dataRoot.c_str(), nullptr);
    m_userFolder = dataRoot + L"\\1001\\";
    CreateDirectoryW(m_userFolder.c_str(), nullptr);
    SetEnvironmentVariableW(L"Yvo_Data", dataRoot.c_str());
}

// The engine root is released before the variable it was started under is cleared and before its
// data folder is removed.
void EngineTest::TearDown() {
    m_root.Reset();
    SetEnvironmentVariableW(L"Yvo_Data", nullptr);
    RemoveTree(m_root_folder);
}

// A failing ASSERT here returns only from this helper. The calling test keeps running unless it
// checks HasFatalFailure.
void EngineTest::ExecOn(const wchar_t* dbName, const std::string& sql) {
    clientdb::C_Database db;
    ASSERT_TRUE(db.Open(m_userFolder + dbName, clientdb::kDefaultDatabaseKey, true, false));
    ASSERT_TRUE(db.Exec(sql.c_str())) << db.LastError();
}

// Returns the first column of the first row, or -1 when the database does not open or the query
// yields no row. A stored -1 therefore cannot be told apart from a failure.
int64_t EngineTest::QueryInt(const wchar_t* dbName, const std::string& sql) {
    clientdb::C_Database db;
    if (!db.Open(m_userFolder + dbName, clientdb::kDefaultDatabaseKey, false)) return -1;
    clientdb::C_Statement stmt(db.Handle(), sql.c_str());
    return stmt.Step() == SQLITE_ROW ? sqlite3_column_int64(stmt.Get(), 0) : -1;
}

// For each database the tables and indexes are created before its rows are inserted, because the
// inserts need the tables.
void EngineTest::WriteFixture() {
    const struct {
        const wchar_t* name;
        clientdb::DbKind kind;
        const char* rows;
    } kDbs[] = {{clientdb::kMessageDbName, clientdb::DbKind::Messages, kMessages},
                {clientdb::kContactsDbName, clientdb::DbKind::Contacts, kContacts},
                {clientdb::kCacheDbName, clientdb::DbKind::Cache, kCache}};
    for (const auto& db : kDbs) {
        ExecOn(db.name, std::string(clientdb::TablesSql(db.kind)) + clientdb::IndexesSql(db.kind));
        ExecOn(db.name, db.rows);
    }
}

// Any previous root is released first, so each call starts a new engine logged in as kOwnId with
// the login name "me".
void EngineTest::StartEngine() {
    m_root.Reset();
    ASSERT_EQ(YVO_OK, s_pfnCreate(YVO_IID_ENGINE, m_root.out()));
    ASSERT_EQ(YVO_OK, m_root->SetAttributeInt(L"$(LoginId)", static_cast<int>(kOwnId)));
    ASSERT_EQ(YVO_OK, m_root->SetAttributeStr(L"$(LoginName)", L"me"));
}

// Each collector appends to the vector passed as context, whose element type must match, and
// answers 1 for every item.
int CollectId(uint64_t id, void* context) {
    static_cast<std::vector<uint64_t>*>(context)->push_back(id);
    return 1;
}

int CollectUser(uint32_t id, void* context) {
    static_cast<std::vector<uint32_t>*>(context)->push_back(id);
    return 1;
}

int CollectMessage(uint64_t sessionId, uint64_t messageId, uint64_t senderId, const wchar_t* xml, void* context) {
    static_cast<std::vector<Message>*>(context)->push_back(Message{sessionId, messageId, senderId, xml});
    return 1;
}

// The structure is zero-filled first, and at most the capacity minus one characters are copied, so
// the last character stays zero and the text is always terminated. With a capacity of 64, a
// 70-character content keeps only its first 63.
SessionQuery MakeSessionQuery(uint32_t kind, uint32_t flags, uint32_t start, uint32_t end, const wchar_t* content,
                              const wchar_t* contact) {
    SessionQuery query{};
    query.kind = kind;
    query.flags = flags;
    query.start = start;
    query.end = end;
    wcsncpy(query.content, content, kQueryContentChars - 1);
    wcsncpy(query.contact, contact, kQueryContactChars - 1);
    return query;
}

// Uses the same zero-fill and truncation as MakeSessionQuery; only the content text is copied
// here.
MessageQuery MakeMessageQuery(uint64_t sessionId, uint32_t flags, uint32_t offset, uint32_t limit, uint32_t start,
                              uint32_t end, const wchar_t* content) {
    MessageQuery query{};
    query.sessionId = sessionId;
    query.flags = flags;
    query.offset = offset;
    query.limit = limit;
    query.start = start;
    query.end = end;
    wcsncpy(query.content, content, kQueryContentChars - 1);
    return query;
}

}  // namespace enginetest
