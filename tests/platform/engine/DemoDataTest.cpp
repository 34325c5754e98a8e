// The demo generator's data, read back through the engine.
#include <gmock/gmock.h>

#include "demo/DemoData.h"
#include "base/FileSystem.h"
#include "tests/support/EngineFixture.h"

namespace enginetest {
namespace {

// Generates demo data into the fixture's root folder, starts the engine on it, and checks that the
// generated sessions, messages and files can be read back and that one seed always gives the same
// records. Options builds the generator settings from a base folder with fixed counts and seed.
// AddCount is a session-listing callback whose context is a pair of message manager and running
// sum; for each session it adds that session's message count to the sum.
class DemoDataTest : public EngineTest {
protected:
    // Each root is the base plus a folder name ending in a backslash. The sent folder name holds
    // non-ASCII characters and a space, so wide-character paths are exercised. Seed 5 and the
    // fixed end time make two runs comparable.
    demo::DemoOptions Options(const std::wstring& base) {
        demo::DemoOptions options;
        options.dataRoot = base + L"Yvo_Data\\";
        options.filesRoot = base + L"Yvo_Files\\";
        options.receivedRoot = base + L"Received Files\\";
        options.sentFolder = base + L"发送 文件\\";
        options.userId = kOwnId;
        options.seed = 5;
        options.messages = 300;
        options.sessions = 23;
        options.files = 25;
        options.fileBytes = 100;
        options.endTime = 1765000000;
        return options;
    }

    // The query has no time limit and zero page fields, so the whole session is counted. Returns 1
    // for every session id.
    static int AddCount(uint64_t id, void* context) {
        auto* self = static_cast<std::pair<I_YVOMsgMgr*, uint64_t>*>(context);
        MessageQuery query = MakeMessageQuery(id, kQueryNoTimeLimit, 0, 0);
        self->second += self->first->CountMessages(&query);
        return 1;
    }
};

TEST_F(DemoDataTest, GeneratedRecordsAreAllReachableThroughTheEngine) {
    demo::DemoSummary summary;
    std::wstring error;
    ASSERT_TRUE(demo::GenerateDemoData(Options(m_root_folder), summary, error)) << tovel::ToUtf8(error);
    // The summary reports 325 messages, not the 300 asked for in Options; the assertion pins that
    // exact total.
    EXPECT_EQ(325u, summary.messages);
    EXPECT_EQ(23u, summary.sessions);

    StartEngine();
    Ref<I_YVOSessionMgr> sessions;
    Ref<I_YVOMsgMgr> messages;
    Ref<I_YVOFileMgr> files;
    Get(YVO_IID_ENGINE_SESSIONMGR, sessions);
    Get(YVO_IID_ENGINE_MSGMGR, messages);
    Get(YVO_IID_ENGINE_FILEMGR, files);
    // Every message belongs to a session the viewer lists (one-to-one or multi-person).
    std::pair<I_YVOMsgMgr*, uint64_t> total{messages.get(), 0};
    SessionQuery single = MakeSessionQuery(kSessionKindSingle, kQueryNoTimeLimit);
    SessionQuery multi = MakeSessionQuery(kSessionKindGroup, kQueryNoTimeLimit);
    int listed = sessions->GetSessions(&single, AddCount, &total) +
                 sessions->GetMultiSessions(&multi, kSessionKindDiscussion, AddCount, &total);
    // Single plus group and discussion listings return 23 sessions, matching the sessions option.
    EXPECT_EQ(23, listed);
    EXPECT_EQ(summary.messages, total.second);

    FileQuery query{};
    query.flags = kQueryNoTimeLimit;
    int received = files->CountFiles(&query);
    query.direction = kFileSent;
    // The first count uses the zeroed query with only the time flag set; the second sets
    // kFileSent. Together they must equal the generated file count.
    EXPECT_EQ(static_cast<int>(summary.files), received + files->CountFiles(&query));
    EXPECT_GT(received, 0);
    // Every attachment path is either present or counted as missing.
    uint32_t present = 0;
    {
        clientdb::C_Database db;
        ASSERT_TRUE(db.Open(m_userFolder + clientdb::kMessageDbName, clientdb::kDefaultDatabaseKey, false));
        clientdb::C_Statement stmt(db.Handle(), "SELECT path FROM t_file;");
        // Each stored UTF-8 path is converted to a wide string and looked up on disk.
        while (stmt.Step() == SQLITE_ROW)
            present += tovel::FileExists(tovel::FromUtf8(clientdb::ColumnUtf8(stmt.Get(), 0))) ? 1 : 0;
    }
    EXPECT_EQ(summary.files - summary.missingFiles, present);

    // The databases are encrypted: without the key nothing reads.
    clientdb::C_Database plain;
    EXPECT_FALSE(plain.Open(m_userFolder + clientdb::kMessageDbName, "", false));
}

TEST_F(DemoDataTest, SameSeedGivesSameData) {
    std::wstring error;
    demo::DemoSummary first, second;
    ASSERT_TRUE(demo::GenerateDemoData(Options(m_root_folder), first, error)) << tovel::ToUtf8(error);
    // The digest combines text length, id modulo 1000 and time modulo 977, so a changed text, id
    // or timestamp will very likely change the sum.
    const std::string digest = "SELECT sum(length(msg) * (msgid_ % 1000)) + sum(time % 977) FROM t_session_records;";
    int64_t firstDigest = QueryInt(clientdb::kMessageDbName, digest);
    ASSERT_TRUE(demo::GenerateDemoData(Options(m_root_folder), second, error)) << tovel::ToUtf8(error);
    EXPECT_EQ(firstDigest, QueryInt(clientdb::kMessageDbName, digest));
    // Besides the digest, the summaries must agree on the largest session and the missing-file
    // count.
    EXPECT_EQ(first.largestSession, second.largestSession);
    EXPECT_EQ(first.missingFiles, second.missingFiles);
}

}  // namespace
}  // namespace enginetest
