// The viewer's pages, counts and cell texts on the engine's fixture databases.
#include <gmock/gmock.h>

#include <fstream>
#include <string>

#include "tests/viewer/ViewerFixture.h"

namespace viewertest {
namespace {

using enginetest::kGroup;
using enginetest::kLeftGroup;
using ::testing::HasSubstr;

// UTF-8, so cell texts can be compared with the narrow literals below.
std::string Narrow(const std::wstring& text) { return tovel::ToUtf8(text); }

class RecordPagesTest : public ViewerTest {
protected:
    // Services are not started here, so a test can add rows to the fixture databases before
    // StartServices opens them.
    void SetUp() override {
        ViewerTest::SetUp();
        WriteFixture();
    }
};

// 28 more one-to-one sessions (ids 100..127, older than the fixture's) make
// 31 with the fixture's three. Session 110 has no message; session 100, the
// oldest, is with a user nobody knows.
TEST_F(RecordPagesTest, ListPagesOf30CountSessionsWithoutMessagesAndNameUnknownPeers) {
    std::string sql;
    for (int i = 0; i < 28; ++i) {
        // Times 1650000000 + i*1000 are all older than the fixture's sessions, so these 28 sort
        // after them. Session 100 (i = 0) is the oldest and is with peer 9999; the others are with
        // 2001.
        const int sid = 100 + i, time = 1650000000 + i * 1000, peer = sid == 100 ? 9999 : 2001;
        sql += "INSERT INTO t_session VALUES(" + std::to_string(sid) + ", 0, " + std::to_string(peer) +
               ", 1001, 0, '', '', " + std::to_string(time) + ", " + std::to_string(time) + ");";
        sql += "INSERT INTO t_session_member VALUES(" + std::to_string(sid) + ", 1001, 0, 0), (" + std::to_string(sid) +
               ", " + std::to_string(peer) + ", 1, 0);";
        // Session 110 gets its members but no message row.
        if (sid != 110)
            sql += "INSERT INTO t_session_records VALUES(" + std::to_string(20000 + i) + ", " + std::to_string(sid) +
                   ", 2001, " + std::to_string(time) + ", 0, '<MsgUI/>', 'x');";
    }
    ExecOn(clientdb::kMessageDbName, sql);
    StartServices();

    C_RecordPages pages = MakePages(kKindSession);
    // 3 + 28 = 31 sessions at 30 a page make two pages, and the first is current.
    EXPECT_EQ(31, Query(pages));
    EXPECT_EQ(1, pages.ListPager().cur);
    EXPECT_EQ(2, pages.ListPager().count);
    // The empty session keeps its place in the numbering but gets no row.
    EXPECT_EQ(29, pages.RowCount());
    // Setting the current page by hand and loading page 2 leaves only the single oldest session,
    // 100.
    pages.ListPager().cur = 2;
    pages.GetSessionListData(2);
    ASSERT_EQ(1, pages.RowCount());
    const SessionRow* last = pages.SessionRowAt(kKindSession, 0);
    ASSERT_NE(nullptr, last);
    EXPECT_EQ(100u, last->sessionId);
    // A peer missing from the contacts gets the fixed invalid-user name and valid flag 0.
    EXPECT_EQ("无效用户", Narrow(last->name));
    EXPECT_EQ(0u, last->validFlag);
    EXPECT_EQ("无效用户", Narrow(pages.CellText(kKindSession, 0, 0)));
    EXPECT_EQ("", Narrow(pages.CellText(kKindSession, 1, 0)));  // past the rows
}

TEST_F(RecordPagesTest, CellTextsOfEveryKind) {
    StartServices();
    struct Cell {
        int row, column;
        std::string text;
    };
    // For each kind: how many records Query finds, and chosen cells by row and column. An empty
    // expected text marks a cell with nothing in it, including rows past the found count.
    const struct {
        int kind;
        int found;
        std::vector<Cell> cells;
    } kCases[] = {
        {kKindSession,
         3,
         {{0, 0, "李雷"}, {0, 2, "40"}, {1, 0, "系统助手(S)"}, {1, 2, "1"}, {2, 0, "王五"}, {2, 2, "2"}, {0, 3, ""}}},
        {kKindMultiSession,
         2,
         {{0, 0, "韩梅梅;我自己"},
          {0, 1, "我的项目组"},
          {0, 3, "2"},
          {0, 4, ""},
          {1, 0, "Jim Green"},
          {1, 1, "讨论"},
          {1, 3, "2"},
          {1, 4, "已退群"}}},
        {kKindFileReceived,
         3,
         {{0, 0, "a.txt"},
          {0, 1, "12 B"},
          {0, 2, "李雷"},
          {1, 0, "报告 100%_final.docx"},
          {1, 1, "1.50 KB"},
          {1, 2, "Jim Green"},
          {2, 1, "3.00 M"}}},
        {kKindFileSent, 1, {{0, 0, "sent.pdf"}, {0, 1, "99 B"}, {0, 2, "李雷"}, {0, 3, ""}}},
        {kKindSysBroadcast, 0, {{0, 0, ""}}},
        {kKindBroadcast, 2, {{0, 0, "网络维护"}, {0, 2, "IT"}, {1, 0, "放假通知"}, {1, 2, "行政部"}, {2, 0, ""}}},
        {kKindMobile, 2, {{0, 0, "李雷"}, {0, 2, "2"}, {1, 0, "13800138000"}, {1, 2, "31"}}},
        {kKindNotice, 1, {{0, 0, "审批"}, {0, 2, "1"}, {1, 0, ""}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.kind);
        C_RecordPages pages = MakePages(c.kind);
        EXPECT_EQ(c.found, Query(pages));
        for (const Cell& cell : c.cells)
            EXPECT_EQ(cell.text, Narrow(pages.CellText(c.kind, cell.row, cell.column)))
                << "row " << cell.row << " column " << cell.column;
        // Every kind shows its times through the same formatting.
        if (c.kind == kKindSession) {
            // Session 11's time column shows its newest message, m39 at kT0+39 min.
            EXPECT_EQ(FormatRecordTime(enginetest::kT0 + 39 * 60), pages.CellText(c.kind, 0, 1));
        }
        // Another kind's list never shows these rows.
        EXPECT_EQ(L"", pages.CellText((c.kind + 1) % kRecordKindCount, 0, 0));
    }
}

TEST_F(RecordPagesTest, LeftGroupHasNoMemberFlag) {
    StartServices();
    C_RecordPages pages = MakePages(kKindMultiSession);
    Query(pages);
    // Row 0 is the active group and row 1 the group that was left; leaving clears both the member
    // flag and the valid flag.
    const SessionRow* group = pages.SessionRowAt(kKindMultiSession, 0);
    const SessionRow* left = pages.SessionRowAt(kKindMultiSession, 1);
    ASSERT_TRUE(group && left);
    EXPECT_EQ(kGroup, group->sessionId);
    EXPECT_EQ(1u, group->memberFlag);
    EXPECT_EQ(1u, group->validFlag);
    EXPECT_EQ(kLeftGroup, left->sessionId);
    EXPECT_EQ(0u, left->memberFlag);
    EXPECT_EQ(0u, left->validFlag);
    EXPECT_EQ(kCollectKindMulti, pages.CollectKind());
}

TEST_F(RecordPagesTest, MessagePagesOf15NewestLast) {
    StartServices();
    C_RecordPages pages = MakePages(kKindSession);
    Query(pages);
    // 40 messages at 15 a page make three pages.
    ASSERT_EQ(3, pages.BeginSessionMessages(11));  // 40 messages
    EXPECT_EQ(11u, pages.ShownSessionId());
    // The last page holds 40 − 30 = 10 messages, m30 to m39, oldest first within the page.
    std::vector<std::wstring> newest = pages.GetMessagePage(3);
    ASSERT_EQ(10u, newest.size());
    EXPECT_THAT(Narrow(newest.front()), HasSubstr(">m30<"));
    EXPECT_THAT(Narrow(newest.back()), HasSubstr(">m39<"));
    // Page 1 starts at the oldest message, m0; page 0 lies outside the range and gives nothing.
    std::vector<std::wstring> oldest = pages.GetMessagePage(1);
    ASSERT_EQ(15u, oldest.size());
    EXPECT_THAT(Narrow(oldest.front()), HasSubstr(">m0<"));
    EXPECT_TRUE(pages.GetMessagePage(0).empty());

    // 31 mobile messages: three pages, the last holds one.
    C_RecordPages sms = MakePages(kKindMobile);
    Query(sms);
    // 31 messages at 15 a page split as 15, 15 and 1.
    ASSERT_EQ(3, sms.BeginSmsMessages(1));
    EXPECT_EQ(1u, sms.GetMessagePage(3).size());
    EXPECT_EQ(15u, sms.GetMessagePage(2).size());
    EXPECT_EQ(0, sms.BeginSmsMessages(2));  // no such row
}

TEST_F(RecordPagesTest, FiltersNarrowSessionsAndCounts) {
    StartServices();
    C_RecordPages pages = MakePages(kKindSession);
    // Under a content filter, a session's count covers only its matching messages. The content
    // goes into the message query, while the contact filter bit stays clear.
    pages.SetContent(L"hello");
    EXPECT_EQ(1, Query(pages));
    EXPECT_EQ("4", Narrow(pages.CellText(kKindSession, 0, 2)));  // every tenth of 40
    EXPECT_EQ(0u, pages.GetMessageQuery().flags & kQueryContactFilter);

    pages.SetContent(L"");
    pages.SetContact(L"王五");
    EXPECT_EQ(1, Query(pages));
    EXPECT_EQ("王五", Narrow(pages.CellText(kKindSession, 0, 0)));
    EXPECT_EQ(0u, pages.GetMessageQuery().flags & kQueryContactFilter);  // messages are never filtered by contact

    // A time range that holds only session 12's messages.
    pages.SetContact(L"");
    // Sixty seconds around session 12's messages: one session, with one message in range.
    pages.SetTimeRange(1697400000, 1697400060);
    EXPECT_EQ(1, Query(pages));
    EXPECT_EQ("1", Narrow(pages.CellText(kKindSession, 0, 2)));

    // Texts longer than the query fields are cut, never overrun.
    pages.SetContact(std::wstring(200, L'a'));
    pages.SetContent(std::wstring(500, L'b'));
    EXPECT_EQ(std::wstring(kQueryContactChars - 1, L'a'), pages.GetSessionQuery().contact);
    EXPECT_EQ(std::wstring(kQueryContentChars - 1, L'b'), pages.GetMessageQuery().content);
    pages.PrepareFileQuery();
    EXPECT_EQ(std::wstring(31, L'b'), pages.GetFileQuery().content);
}

TEST_F(RecordPagesTest, MessagesNameTheirSenderAndFindMovedAttachments) {
    StartServices();
    // live is where the client kept its files, browsed a copy below the test folder; attachments
    // are looked up in the browsed copy.
    UserDataContext live, browsed;
    live.userFilesFolder = L"C:\\Yvo_Files\\1001\\";
    browsed.loginId = L"1001";
    browsed.loginName = L"me";
    browsed.userFilesFolder = m_root_folder + L"copy\\Yvo_Files\\1001\\";
    browsed.contactsDbPath = browsed.messageDbPath = browsed.cacheDbPath = L"x.db";
    // One level at a time, since CreateDirectoryW does not make parents.
    CreateDirectoryW((m_root_folder + L"copy").c_str(), nullptr);
    CreateDirectoryW((m_root_folder + L"copy\\Yvo_Files").c_str(), nullptr);
    CreateDirectoryW(browsed.userFilesFolder.c_str(), nullptr);
    CreateDirectoryW((browsed.userFilesFolder + L"FileRecv").c_str(), nullptr);
    const std::wstring moved = browsed.userFilesFolder + L"FileRecv\\a.txt";
    std::ofstream(tovel::ToAnsi(moved)) << "a";
    C_RecordPages pages(m_services, live, browsed, kOwnId);

    // SenderName and UserCode are replaced from the contacts of sender 2001. The path from another
    // drive is rebased onto the browsed files folder by its part after Yvo_Files\1001\, where the
    // file exists.
    const std::wstring found = pages.NormalizeMessageXml(
        L"<MsgUI SenderId=\"2001\" SenderName=\"old\" UserCode=\"x\"><Message>"
        L"<File FilePath=\"D:\\gone\\Yvo_Files\\1001\\FileRecv\\a.txt\"/></Message></MsgUI>");
    EXPECT_THAT(Narrow(found), HasSubstr("SenderName=\"李雷\""));
    EXPECT_THAT(Narrow(found), HasSubstr("UserCode=\"lilei\""));
    EXPECT_THAT(found, HasSubstr(L"FilePath=\"" + moved + L"\""));

    // A path that climbs out of the files folder is left as it is, even
    // where the file it climbs to exists.
    for (const wchar_t* folder : {L"x", L"x\\Yvo_Files", L"x\\Yvo_Files\\1001", L"x\\Yvo_Files\\1001\\FileRecv"})
        CreateDirectoryW((m_root_folder + folder).c_str(), nullptr);
    // The file exists where the dotted path leads, so only the path check keeps the path from
    // being rewritten.
    std::ofstream(tovel::ToAnsi(m_root_folder + L"x\\Yvo_Files\\1001\\FileRecv\\a.txt")) << "secret";
    const std::wstring outside =
        L"<MsgUI SenderId=\"77\"><Message><File FilePath=\"D:\\Yvo_Files\\..\\..\\"
        L"x\\Yvo_Files\\1001\\FileRecv\\a.txt\"/></Message></MsgUI>";
    EXPECT_EQ(outside, pages.NormalizeMessageXml(outside));
    // Not XML: unchanged.
    EXPECT_EQ(L"<MsgUI", pages.NormalizeMessageXml(L"<MsgUI"));
}

TEST(RecordTextTest, SizesPagersAndDates) {
    const struct {
        uint64_t size;
        const wchar_t* text;
    } kSizes[] = {{12, L"12 B"}, {1023, L"1023 B"}, {1024, L"1.00 KB"}, {1536, L"1.50 KB"}, {3145728, L"3.00 M"}};
    for (const auto& c : kSizes) EXPECT_EQ(c.text, FormatFileSize(c.size)) << c.size;

    const struct {
        int cur, count, wantCur;
    } kPagers[] = {{0, 0, 0}, {1, 0, 0}, {0, 3, 1}, {-1, 3, 1}, {4, 3, 3}, {2, 3, 2}};
    for (const auto& c : kPagers) EXPECT_EQ(c.wantCur, ClampPager(c.cur, c.count).cur) << c.cur << "/" << c.count;
    // Page counts round up: 31 items at 15 a page make 3 pages, at 30 a page 2; no items, no
    // pages.
    EXPECT_EQ(3, PageCount(31, 15));
    EXPECT_EQ(2, PageCount(31, 30));
    EXPECT_EQ(0, PageCount(0, 30));

    // Today: the clock time only; another day: date and time.
    tm today{};
    today.tm_year = 2024 - 1900;
    today.tm_mon = 1;
    today.tm_mday = 29;
    today.tm_hour = 9;
    today.tm_min = 5;
    today.tm_sec = 7;
    today.tm_isdst = -1;
    // Today is 2024-02-29 09:05:07 local time; the same time one day earlier is on another day and
    // so shows its date.
    const uint32_t t = static_cast<uint32_t>(mktime(&today));
    EXPECT_EQ(L"09:05:07", FormatRecordTime(t, today));
    EXPECT_EQ(L"2024-02-28 09:05:07", FormatRecordTime(t - 86400, today));

    uint32_t start = 0, end = 0;
    // The start is the day's midnight and the end its last second, 86399 seconds later; midnight
    // is the fixed time minus 9:05:07.
    ASSERT_TRUE(ParseDateText(L"2024-02-29", false, start));
    ASSERT_TRUE(ParseDateText(L"2024-02-29", true, end));
    EXPECT_EQ(86399u, end - start);
    EXPECT_EQ(t - (9 * 3600 + 5 * 60 + 7), start);
    // Rejected: empty text, unpadded fields, non-digits, and months outside 1..12.
    for (const wchar_t* bad : {L"", L"2024-2-29", L"abcd-ef-gh", L"2024-13-01", L"2024-00-10"})
        EXPECT_FALSE(ParseDateText(bad, false, start)) << Narrow(bad);
}

}  // namespace
}  // namespace viewertest
