// Queries of every record kind against the small fixture.
#include <gmock/gmock.h>

#include "base/FileSystem.h"
#include "tests/support/EngineFixture.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace enginetest {
namespace {

// Checks the engine's read side against the small fixture. Covered are service lookup on the root;
// session listings by kind, time range and filters; message counting and paging; session details,
// members and contact names; file pages; mobile messages; broadcasts and notices; and the
// behaviour with no data or with the wrong key. SetUp writes the fixture, starts the engine and
// fetches the session and message managers. Sessions runs a listing and checks that its returned
// count equals the ids collected. The free collector functions copy each callback record into the
// vector passed as context and return 1.
class EngineQueryTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        WriteFixture();
        StartEngine();
        Get(YVO_IID_ENGINE_SESSIONMGR, m_sessions);
        Get(YVO_IID_ENGINE_MSGMGR, m_messages);
    }

    // Every listing check therefore also checks that the returned count matches the number of
    // callbacks.
    std::vector<uint64_t> Sessions(const SessionQuery& query) {
        std::vector<uint64_t> ids;
        int count = m_sessions->GetSessions(&query, CollectId, &ids);
        EXPECT_EQ(static_cast<int>(ids.size()), count);
        return ids;
    }

    Ref<I_YVOSessionMgr> m_sessions;
    Ref<I_YVOMsgMgr> m_messages;
};

TEST_F(EngineQueryTest, RootHandsOutEveryServiceAndRefusesUnknownIds) {
    for (const wchar_t* iid : {YVO_IID_ENGINE, YVO_IID_ENGINE_CONTACTS, YVO_IID_ENGINE_MSGMGR,
                               YVO_IID_ENGINE_SESSIONMGR, YVO_IID_ENGINE_FILEMGR, YVO_IID_ENGINE_SMSMGR,
                               YVO_IID_ENGINE_MSGREADMGR, YVO_IID_ENGINE_IMPORTMSG, YVO_IID_ENGINE_EMOTICON}) {
        Ref<I_YVOUnknown> service;
        // Every listed interface id must succeed and give a non-null service.
        EXPECT_EQ(YVO_OK, m_root->QueryInterface(iid, service.out())) << iid;
        EXPECT_NE(nullptr, service.get());
    }
    Ref<I_YVOUnknown> none;
    // An unknown id returns YVO_E_NOTIMPL and leaves the out reference null; a null out pointer
    // gives YVO_E_POINTER.
    EXPECT_EQ(YVO_E_NOTIMPL, m_root->QueryInterface(L"TRMO.YvoEngine.Nothing", none.out()));
    EXPECT_EQ(nullptr, none.get());
    EXPECT_EQ(YVO_E_POINTER, m_root->QueryInterface(YVO_IID_ENGINE_MSGMGR, nullptr));
}

TEST_F(EngineQueryTest, SessionListsFollowKindTimeAndFilters) {
    // One-to-one includes the service session (kind 6); newest activity first.
    EXPECT_THAT(Sessions(MakeSessionQuery(0, kQueryNoTimeLimit)), ElementsAre(11u, 13u, 12u));
    // Inclusive range: ends exactly on session 11's last message.
    EXPECT_THAT(Sessions(MakeSessionQuery(0, kQueryTimeRange, 1700002340, 1700009999)), ElementsAre(11u));
    // One second past session 11's last message excludes it.
    EXPECT_THAT(Sessions(MakeSessionQuery(0, kQueryTimeRange, 1700002341, 1700009999)), IsEmpty());
    // 0x2 wins over a range that would exclude everything.
    EXPECT_EQ(3u, Sessions(MakeSessionQuery(0, kQueryNoTimeLimit | kQueryTimeRange, 1, 2)).size());
    // Only session 11 has a message containing the text.
    EXPECT_THAT(Sessions(MakeSessionQuery(0, kQueryNoTimeLimit | kQueryContentFilter, 0, 0, L"hello")),
                ElementsAre(11u));
    EXPECT_THAT(Sessions(MakeSessionQuery(0, kQueryNoTimeLimit | kQueryContactFilter, 0, 0, L"", L"王五")),
                ElementsAre(12u));  // known only to the directory cache
    // Part of a contact's text is enough to match.
    EXPECT_THAT(Sessions(MakeSessionQuery(0, kQueryNoTimeLimit | kQueryContactFilter, 0, 0, L"", L"lile")),
                ElementsAre(11u));
    // Wildcards typed by the user are plain characters.
    EXPECT_THAT(Sessions(MakeSessionQuery(0, kQueryNoTimeLimit | kQueryContactFilter, 0, 0, L"", L"%")), IsEmpty());

    SessionQuery multi = MakeSessionQuery(kSessionKindGroup, kQueryNoTimeLimit);
    std::vector<uint64_t> ids;
    // Groups and discussions are listed together; the session the user left is still included.
    EXPECT_EQ(2, m_sessions->GetMultiSessions(&multi, kSessionKindDiscussion, CollectId, &ids));
    EXPECT_THAT(ids, ElementsAre(kGroup, kLeftGroup));
    EXPECT_THAT(
        Sessions(MakeSessionQuery(kSessionKindGroup, kQueryNoTimeLimit | kQueryContactFilter, 0, 0, L"", L"我的项目")),
        ElementsAre(kGroup));
}

TEST_F(EngineQueryTest, MessagePagesCountAndOrder) {
    MessageQuery all = MakeMessageQuery(11, kQueryNoTimeLimit, 0, 15);
    EXPECT_EQ(40u, m_messages->CountMessages(&all));
    // Last page of ceil(40 / 15) = 3: the ten newest, oldest first.
    MessageQuery last = MakeMessageQuery(11, kQueryNoTimeLimit, 30, 15);
    std::vector<Message> page;
    EXPECT_EQ(10, m_messages->GetMessagePage(&last, CollectMessage, &page));
    ASSERT_EQ(10u, page.size());
    for (size_t i = 0; i < page.size(); ++i) {
        EXPECT_EQ(11u, page[i].sessionId);
        // Session 11's ids run from 5000 to 5039 in time order, so the last page holds 5030 to
        // 5039.
        EXPECT_EQ(5030u + i, page[i].messageId);
    }
    EXPECT_EQ(2001u, page[0].senderId);
    // The XML comes back exactly as stored, with its sender attribute matching senderId.
    EXPECT_EQ(L"<MsgUI SenderId=\"2001\"><Message><MsgText>m30</MsgText></Message></MsgUI>", page[0].xml);
    MessageQuery middle = MakeMessageQuery(11, kQueryNoTimeLimit, 15, 15);
    page.clear();
    // Offset 15 with page size 15 yields 5015 to 5029.
    EXPECT_EQ(15, m_messages->GetMessagePage(&middle, CollectMessage, &page));
    EXPECT_EQ(5015u, page.front().messageId);
    EXPECT_EQ(5029u, page.back().messageId);

    struct Case {
        uint32_t flags, start, end;
        const wchar_t* content;
        uint32_t expected;
    } cases[] = {
        {kQueryTimeRange, kT0 + 60, kT0 + 120, L"", 2},  // both bounds included
        {kQueryTimeRange, kT0 + 61, kT0 + 119, L"", 0},
        {kQueryNoTimeLimit | kQueryContentFilter, 0, 0, L"hello", 4},
        {kQueryNoTimeLimit | kQueryContentFilter, 0, 0, L"", 40},  // empty text filters nothing
        {kQueryTimeRange | kQueryContentFilter, kT0, kT0 + 600, L"hello", 2},
        {0, 5, 6, L"", 40},  // no time flag: no limit
    };
    // Every case uses offset 0 and page size 15, yet expects up to 40, so counting ignores the
    // page size.
    for (const Case& c : cases) {
        MessageQuery query = MakeMessageQuery(11, c.flags, 0, 15, c.start, c.end, c.content);
        EXPECT_EQ(c.expected, m_messages->CountMessages(&query)) << "flags " << c.flags << " start " << c.start;
    }
    // A null query counts 0.
    EXPECT_EQ(0u, m_messages->CountMessages(nullptr));

    std::vector<Message> one;
    EXPECT_NE(0, m_messages->GetMessageById(7001, CollectMessage, &one));
    ASSERT_EQ(1u, one.size());
    EXPECT_EQ(kGroup, one[0].sessionId);
    // An unknown id returns 0.
    EXPECT_EQ(0, m_messages->GetMessageById(424242, CollectMessage, &one));
}

TEST_F(EngineQueryTest, SessionDetailsMembersAndNames) {
    SessionInfo info;
    // The 0xCC fill means each checked field, including the empty custom title, must have been
    // written by GetSessionInfo.
    memset(&info, 0xCC, sizeof info);
    ASSERT_NE(0, m_sessions->GetSessionInfo(kLeftGroup, &info));
    EXPECT_EQ(kLeftGroup, info.sessionId);
    EXPECT_EQ(kSessionFlagLeft, info.flags & kSessionFlagLeft);
    EXPECT_EQ(4u, info.sessionKind);
    EXPECT_STREQ(L"讨论", info.title);
    EXPECT_STREQ(L"", info.customTitle);
    EXPECT_EQ(1699000060u, info.lastTime);
    // An unknown session returns 0.
    EXPECT_EQ(0, m_sessions->GetSessionInfo(999, &info));

    std::vector<uint32_t> current, everyone;
    m_sessions->GetListMembers(kGroup, CollectUser, &current);
    m_sessions->GetMembers(kGroup, CollectUser, &everyone);
    EXPECT_THAT(current, ElementsAre(2002u, 1001u));  // list order, without the one who left
    EXPECT_THAT(everyone, ElementsAre(2002u, 1001u, 2003u));

    Ref<I_YVOContacts> contacts;
    Get(YVO_IID_ENGINE_CONTACTS, contacts);
    EXPECT_EQ(YVO_OK, contacts->Initialize(1));
    EXPECT_STREQ(L"李雷", contacts->GetUserNameById(2001));
    EXPECT_STREQ(L"", contacts->GetUserNameById(2004));  // not a contact
    // FindUser returns a record pointer, or null for an unknown id.
    const ContactRecord* user = contacts->FindUser(2002);
    ASSERT_NE(nullptr, user);
    EXPECT_STREQ(L"hanmeimei", user->code);
    EXPECT_STREQ(L"韩梅梅", contacts->GetUserName(user));
    EXPECT_EQ(nullptr, contacts->FindUser(9999));

    UserInfo found;
    // 2004 is not a contact, yet GetUserInfo still resolves its name and code.
    EXPECT_NE(0, m_sessions->GetUserInfo(2004, &found));
    EXPECT_STREQ(L"王五", found.name);
    EXPECT_STREQ(L"wangwu", found.code);
    UserInfo missing;
    missing.name[0] = missing.code[0] = L'0';
    // On failure the output is left untouched: the preset '0' survives.
    EXPECT_EQ(0, m_sessions->GetUserInfo(9999, &missing));
    EXPECT_EQ(L'0', missing.name[0]);
}

int CollectFile(FileRecord* record, void* context) {
    static_cast<std::vector<FileRecord>*>(context)->push_back(*record);
    return 1;
}

TEST_F(EngineQueryTest, FilesArePagedNewestFirstPerDirection) {
    Ref<I_YVOFileMgr> files;
    Get(YVO_IID_ENGINE_FILEMGR, files);
    FileQuery query{};
    query.direction = kFileReceived;
    query.ownUserId = kOwnId;
    query.flags = kQueryNoTimeLimit;
    // The fixture has three files received by the own user.
    EXPECT_EQ(3, files->CountFiles(&query));
    query.limit = 2;
    query.offset = 1;
    std::vector<FileRecord> page;
    // Offset 1 and limit 2 skip the newest received file and return the next two, still newest
    // first.
    EXPECT_EQ(2, files->GetFilePage(&query, CollectFile, &page));
    ASSERT_EQ(2u, page.size());
    EXPECT_EQ(7001u, page[0].messageId);
    EXPECT_STREQ(L"报告 100%_final.docx", page[0].fileName);
    EXPECT_EQ(1536u, page[0].size);
    EXPECT_EQ(2003u, page[0].peerUserId);
    EXPECT_EQ(1700000500u, page[0].time);
    EXPECT_EQ(3145728u, page[1].size);

    // "%" and "_" in the content text match only themselves.
    query = FileQuery{};
    query.flags = kQueryNoTimeLimit | kQueryContentFilter;
    wcscpy(query.content, L"100%_f");
    // The '%' and '_' in the text match only files whose name contains them literally.
    EXPECT_EQ(1, files->CountFiles(&query));
    query.direction = kFileSent;
    query.content[0] = 0;
    // With the text cleared and the direction set to sent, the fixture has one file.
    EXPECT_EQ(1, files->CountFiles(&query));
}

int CollectConversation(SmsConversation* record, void* context) {
    static_cast<std::vector<SmsConversation>*>(context)->push_back(*record);
    return 1;
}

// The text argument is ignored; only message ids are kept.
int CollectSms(uint64_t messageId, const wchar_t*, void* context) {
    static_cast<std::vector<uint64_t>*>(context)->push_back(messageId);
    return 1;
}

TEST_F(EngineQueryTest, MobileMessageConversationsAndPages) {
    Ref<I_YVOSmsMgr> sms;
    Get(YVO_IID_ENGINE_SMSMGR, sms);
    MessageQuery range = MakeMessageQuery(0, kQueryNoTimeLimit, 0, 0);
    std::vector<SmsConversation> conversations;
    // Two conversations, newest first: a user peer and a phone-number peer flagged by
    // isPhoneNumber.
    EXPECT_EQ(2, sms->GetSmsConversations(&range, CollectConversation, &conversations));
    ASSERT_EQ(2u, conversations.size());
    EXPECT_EQ(2001u, conversations[0].peer);  // newest first
    EXPECT_EQ(0u, conversations[0].isPhoneNumber);
    EXPECT_EQ(8101u, conversations[0].lastMessageId);
    EXPECT_EQ(13800138000u, conversations[1].peer);
    EXPECT_EQ(1u, conversations[1].isPhoneNumber);
    EXPECT_EQ(8030u, conversations[1].lastMessageId);
    EXPECT_NE(0, m_messages->HasSmsRecord(conversations[1].lastMessageId));
    EXPECT_EQ(0, m_messages->HasSmsRecord(1));

    // The second argument selects the peer kind: the phone number counts 31 with 1 and 0 with 0.
    EXPECT_EQ(31u, sms->CountSmsMessages(13800138000ull, 1));
    EXPECT_EQ(0u, sms->CountSmsMessages(13800138000ull, 0));
    // 31 messages: the last page (offset 30) holds one.
    MessageQuery page = MakeMessageQuery(13800138000ull, kQueryNoTimeLimit, 30, 15);
    // Kind 1 marks the peer as a phone number, as in CountSmsMessages.
    page.kind = 1;
    std::vector<uint64_t> ids;
    EXPECT_EQ(1, sms->GetSmsMessages(&page, CollectSms, &ids));
    EXPECT_THAT(ids, ElementsAre(8030u));
}

// Also requires every broadcast's time text to be empty.
int CollectBroadcast(BroadcastRecord* record, void* context) {
    static_cast<std::vector<uint64_t>*>(context)->push_back(record->id);
    EXPECT_EQ(L'\0', record->timeText[0]);
    return 1;
}

int CollectNotice(NoticeRecord* record, void* context) {
    static_cast<std::vector<std::wstring>*>(context)->push_back(record->text);
    return 1;
}

TEST_F(EngineQueryTest, BroadcastsAndNoticesSkipDeletedAndIgnorePageFields) {
    // The viewer passes its message query with the page fields of the last
    // message page shown: they must not cut the list.
    MessageQuery query = MakeMessageQuery(11, kQueryNoTimeLimit, 15, 1);
    std::vector<uint64_t> broadcasts;
    EXPECT_EQ(2, m_messages->GetBroadcasts(&query, CollectBroadcast, &broadcasts));
    // Two broadcasts, newest first; HasBroadcast finds 1 but not 3.
    EXPECT_THAT(broadcasts, ElementsAre(2u, 1u));
    EXPECT_NE(0, m_messages->HasBroadcast(1));
    EXPECT_EQ(0, m_messages->HasBroadcast(3));

    // The inclusive one-second range keeps one broadcast and one notice.
    query = MakeMessageQuery(0, kQueryTimeRange, 0, 0, 1699999999, 1700000000);
    broadcasts.clear();
    EXPECT_EQ(1, m_messages->GetBroadcasts(&query, CollectBroadcast, &broadcasts));
    std::vector<std::wstring> notices;
    EXPECT_EQ(1, m_messages->GetNotices(&query, CollectNotice, &notices));
    EXPECT_THAT(notices, ElementsAre(L"审批"));
    EXPECT_EQ(0, m_messages->HasNotice(2));
}

TEST_F(EngineQueryTest, WithoutDatabasesOrLoginEverythingIsEmpty) {
    // A fresh engine for a user without data; the host exports are absent here.
    m_sessions.Reset();
    m_messages.Reset();
    m_root.Reset();
    Ref<I_YVOEngine> engine;
    // The root is created directly through s_pfnCreate, so no login id is set yet.
    ASSERT_EQ(YVO_OK, s_pfnCreate(YVO_IID_ENGINE, engine.out()));
    Ref<I_YVOSessionMgr> sessions;
    ASSERT_EQ(YVO_OK, engine->QueryInterface(YVO_IID_ENGINE_SESSIONMGR, sessions.out()));
    SessionQuery query = MakeSessionQuery(0, kQueryNoTimeLimit);
    std::vector<uint64_t> ids;
    EXPECT_EQ(0, sessions->GetSessions(&query, CollectId, &ids));  // no login id yet
    // An unknown login id still returns YVO_OK from the setter.
    ASSERT_EQ(YVO_OK, engine->SetAttributeInt(L"$(LoginId)", 4242));
    EXPECT_EQ(0, sessions->GetSessions(&query, CollectId, &ids));  // no msg.db for 4242
    ASSERT_EQ(YVO_OK, engine->SetAttributeInt(L"$(LoginId)", static_cast<int>(kOwnId)));
    EXPECT_EQ(3, sessions->GetSessions(&query, CollectId, &ids));
    EXPECT_EQ(YVO_OK, engine->Shutdown(3, 1));
    // Having looked up login 4242 does not leave a database for it behind.
    EXPECT_FALSE(tovel::FileExists(m_root_folder + L"Yvo_Data\\4242\\msg.db"));
}

TEST_F(EngineQueryTest, DatabasesOpenOnlyWithTheirKey) {
    m_sessions.Reset();
    m_messages.Reset();
    // Re-key the user's databases: the engine must not read them with the default key.
    for (const wchar_t* name : {clientdb::kMessageDbName, clientdb::kContactsDbName, clientdb::kCacheDbName}) {
        clientdb::C_Database db;
        ASSERT_TRUE(db.Open(m_userFolder + name, clientdb::kDefaultDatabaseKey, false));
        // The length argument, 15, is the byte length of the new key string.
        ASSERT_EQ(SQLITE_OK, sqlite3_rekey(db.Handle(), "another-key-123", 15));
    }
    StartEngine();
    Get(YVO_IID_ENGINE_SESSIONMGR, m_sessions);
    SessionQuery query = MakeSessionQuery(0, kQueryNoTimeLimit);
    std::vector<uint64_t> ids;
    // With only the default key, the engine lists no sessions.
    EXPECT_EQ(0, m_sessions->GetSessions(&query, CollectId, &ids));
    // The host can hand the engine its key setting; it is never read back.
    ASSERT_EQ(YVO_OK, m_root->SetAttributeStr(L"DatabaseKey", L"another-key-123"));
    EXPECT_EQ(3, m_sessions->GetSessions(&query, CollectId, &ids));
    // Reading the key attribute back returns an empty string.
    EXPECT_STREQ(L"", m_root->GetAttributeStr(L"DatabaseKey"));
}

}  // namespace
}  // namespace enginetest
