// The record viewer through the real Tovel.exe, as a user drives it: open it
// from the main window on the live data and on the copy, switch kinds, filter,
// page, read a conversation, delete one session's older messages, collect a
// message, close it and open it again (the engine starts afresh).
#include <gtest/gtest.h>

#include <windows.h>

#include <ctime>
#include <string>
#include <vector>

#include "base/Convert.h"
#include "platform/clientdb/ClientDb.h"
#include "tests/gui/ToolWindowTest.h"

using namespace tovel::driver;
using namespace tovel::gui;

namespace {

using Rows = std::vector<std::vector<std::wstring>>;
constexpr DWORD kViewerTimeoutMs = 20000;

constexpr unsigned long kUserIds = 70000;

// "3/7" -> {3, 7}; {-1, -1} when it does not read.
std::pair<int, int> Pager(const std::wstring& text) {
    int cur = -1, count = -1;
    if (swscanf(text.c_str(), L"%d/%d", &cur, &count) != 2) return {-1, -1};
    return {cur, count};
}

// One number read straight from one of the user's live databases, the way
// the engine stores it (-1 when the database cannot be read, for example while
// the engine writes).
int64_t QueryNumber(const std::wstring& database, const std::string& sql, int64_t bind = 0) {
    clientdb::C_Database db;
    if (!db.Open(database, clientdb::kDefaultDatabaseKey, false)) return -1;
    clientdb::C_Statement stmt(db.Handle(), sql.c_str());
    if (!stmt.Ok()) return -1;
    if (sql.find('?') != std::string::npos) stmt.Bind(1, bind);
    return stmt.Step() == SQLITE_ROW ? sqlite3_column_int64(stmt.Get(), 0) : -1;
}

class ViewerGui : public ToolWindowTest {
protected:
    std::wstring LiveDb(const wchar_t* name) const { return LiveDataFolder(m_userId) + name; }

    // A number from the live message database, read again until it reads.
    int64_t MessageDbNumber(const std::string& sql, int64_t bind = 0) {
        int64_t n = -1;
        WaitUntil([&] { return (n = QueryNumber(LiveDb(clientdb::kMessageDbName), sql, bind)) >= 0; });
        return n;
    }

    // The one-to-one session the session list names `name` (its peer's
    // contact name), or -1.
    int64_t OneToOneSessionOf(const std::wstring& name) {
        clientdb::C_Database contacts;
        if (!contacts.Open(LiveDb(clientdb::kContactsDbName), clientdb::kDefaultDatabaseKey, false)) return -1;
        clientdb::C_Statement peer(contacts.Handle(), "SELECT eid_ FROM t_emp WHERE name = ?;");
        peer.Bind(1, tovel::ToUtf8(name));
        if (peer.Step() != SQLITE_ROW) return -1;
        return MessageDbNumber("SELECT sid_ FROM t_session WHERE kind = 0 AND peer_id = ?;",
                               sqlite3_column_int64(peer.Get(), 0));
    }

    HWND OpenViewer() {
        if (!Click(WaitControl(m_main, L"btn_view"))) return nullptr;
        return WaitTopWindow(L"Tovel_MsgMgrWindow", kViewerTimeoutMs, m_tool.Pid());
    }

    void CloseViewer(HWND viewer) {
        ASSERT_TRUE(CloseTopWindow(viewer));
        ASSERT_TRUE(WaitWindowGone(viewer, 10000));
        EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(m_main) != FALSE; })) << "main window not shown again";
    }

    // Waits until the list shows rows (the first query runs half a second after opening).
    Rows WaitRows(HWND list) {
        Rows rows;
        WaitUntil(
            [&] {
                rows = ReadRows(list);
                return !rows.empty();
            },
            kViewerTimeoutMs);
        return rows;
    }

    // A copy of the user's data that differs from the live data: other
    // demo data (another seed, twice the sessions) in the copy's folder.
    bool MakeDifferentCopy() {
        const std::wstring root = m_tool.ToolFolder() + L"othercopy";  // no "\\" before the closing quote
        const std::wstring arguments = L"--root \"" + root + L"\" --user-id " + std::to_wstring(m_userId) +
                                       L" --login-name \"" + m_login +
                                       L"\" --seed 12 --messages 3000 --sessions 12 --files 4";
        return RunProgram(m_bin + L"TovelDemo.exe", arguments) == 0 && MakeCopyFolder() &&
               CopyTree(root + L"\\AppData\\Yvo_Data\\" + std::to_wstring(m_userId), CopyFolder());
    }

    // The rows of the one-to-one list in a viewer opened through the chooser
    // with the given item (0: this computer, 1: the copy).
    Rows RowsThroughTheChooser(int item) {
        Rows rows;
        if (!Click(WaitControl(m_main, L"btn_view"))) return rows;
        HWND chooser = WaitTopWindow(L"Tovel_Chooice", 10000, m_tool.Pid());
        if (!chooser || !SelectItem(WaitControl(chooser, L"lst_chooice"), item) ||
            !Click(WaitControl(chooser, L"btn_ok")))
            return rows;
        HWND viewer = WaitTopWindow(L"Tovel_MsgMgrWindow", kViewerTimeoutMs, m_tool.Pid());
        if (!viewer) return rows;
        rows = WaitRows(WaitControl(viewer, L"list_msgtype_session"));
        CloseViewer(viewer);
        return rows;
    }
};

TEST_F(ViewerGui, BrowseFilterPageDeleteAndCollectOnTheLiveData) {
    m_userId = FreshUserId(kUserIds, 1);
    m_login = L"gui_viewer";
    ASSERT_TRUE(MakeLiveData(m_bin, m_userId, m_login, 600, 4));
    SignIn();
    HWND viewer = OpenViewer();
    ASSERT_NE(viewer, nullptr) << "no viewer";
    EXPECT_FALSE(IsWindowVisible(m_main)) << "the main window stays visible under the viewer";

    // The first query: one-to-one sessions of the last seven days.
    HWND sessions = WaitControl(viewer, L"list_msgtype_session");
    Rows rows = WaitRows(sessions);
    ASSERT_FALSE(rows.empty()) << "no one-to-one session in the last seven days";
    EXPECT_EQ(Pager(GetText(WaitControl(viewer, L"slbl_page_value"))), std::make_pair(1, 1));
    HWND rich = WaitControl(viewer, L"rdt_msg_detail_all");
    HWND msgPage = WaitControl(viewer, L"lbl_page_value");
    auto [cur, count] = Pager(GetText(msgPage));
    EXPECT_GE(count, 1);
    EXPECT_EQ(cur, count) << "the newest page comes first";
    EXPECT_FALSE(GetText(rich).empty()) << "the conversation is not shown";

    // All time: at least as many sessions.
    HWND timeType = WaitControl(viewer, L"comb_searchtimetype");
    ASSERT_TRUE(SelectItem(timeType, 0));
    ASSERT_TRUE(WaitUntil([&] { return ReadRows(sessions).size() >= rows.size(); }));
    rows = ReadRows(sessions);
    EXPECT_FALSE(IsVisible(WaitControl(viewer, L"HL_seltime")));

    // The first message page of the largest conversation.
    if (count > 1) {
        ASSERT_TRUE(Click(WaitControl(viewer, L"btn_first_page")));
        EXPECT_TRUE(WaitText(msgPage, L"1/" + std::to_wstring(count)));
        EXPECT_FALSE(IsEnabled(WaitControl(viewer, L"btn_prev_page")));
    }

    // Multi-person sessions: their list, with the member header.
    HWND kind = WaitControl(viewer, L"comb_searchtype");
    ASSERT_TRUE(SelectItem(kind, 1));
    HWND multi = WaitControl(viewer, L"lst_msgtype_muti");
    EXPECT_FALSE(WaitRows(multi).empty()) << "no multi-person session";
    EXPECT_TRUE(IsVisible(WaitControl(viewer, L"lb_detail_session_member")));
    // Escape leaves the viewer open: checked once two later choices, queued
    // behind the key, have shown their results.
    ASSERT_TRUE(PressKey(multi, VK_ESCAPE));
    // System broadcasts are never filled.
    ASSERT_TRUE(SelectItem(kind, 4));
    EXPECT_TRUE(WaitText(WaitControl(viewer, L"slbl_page_value"), L"0/0")) << "the kind's query did not run";
    EXPECT_TRUE(ReadRows(WaitControl(viewer, L"lst_msgtype_sysboardcast")).empty());
    EXPECT_FALSE(IsEnabled(WaitControl(viewer, L"btn_export"))) << "export offered for a kind without sessions";

    // Back to one-to-one; a content filter nobody wrote empties the list.
    ASSERT_TRUE(SelectItem(kind, 0));
    ASSERT_FALSE(WaitRows(sessions).empty());
    EXPECT_TRUE(IsWindow(viewer) && IsWindowVisible(viewer)) << "Escape closed the viewer";
    EXPECT_TRUE(IsEnabled(WaitControl(viewer, L"btn_export")));

    // Refresh from the multi-person option's menu: the one-to-one option stays the current one.
    HWND single = WaitControl(viewer, L"opl_sessionmsg");
    HWND multiOption = WaitControl(viewer, L"opl_mutim_sessionmsg");
    ::PostMessageW(multiOption, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(multiOption), -1);
    ASSERT_TRUE(ChooseMenuItem(L"menu_msgmgr_refresh", kDefaultTimeoutMs, m_tool.Pid()));
    EXPECT_TRUE(WaitUntil([&] { return IsChecked(single) && !IsChecked(multiOption); }));
    EXPECT_FALSE(WaitRows(sessions).empty());
    HWND content = WaitControl(viewer, L"ed_content");
    ASSERT_TRUE(TypeText(content, L"zzqx-nothing-like-this"));
    ASSERT_TRUE(PressKey(content, VK_RETURN));
    EXPECT_TRUE(WaitUntil([&] { return ReadRows(sessions).empty(); })) << "the content filter is not applied";
    ASSERT_TRUE(Click(WaitControl(viewer, L"btn_clear")));
    ASSERT_TRUE(Click(WaitControl(viewer, L"btn_search")));
    rows = WaitRows(sessions);
    ASSERT_FALSE(rows.empty());

    // Delete the first session's messages older than a week: the session and
    // its newer messages stay, the older ones are gone from the engine's data.
    const std::wstring name = rows[0][0];
    const int64_t session = OneToOneSessionOf(name);
    ASSERT_GT(session, 0) << "no session of the listed contact";
    const std::string older = "SELECT COUNT(*) FROM t_session_records WHERE sid_ = ? AND time < ";
    const std::string newer = "SELECT COUNT(*) FROM t_session_records WHERE sid_ = ? AND time >= ";
    const int64_t clickedAt = time(nullptr);
    const std::string beforeClick = std::to_string(clickedAt - 604800);
    ASSERT_GT(MessageDbNumber(older + beforeClick, session), 0)
        << "the demo session has no message older than a week to delete";
    // Newer than the cut-off by a margin the delete takes far less than.
    const std::string keptFrom = std::to_string(clickedAt - 604800 + 600);
    const int64_t keptBefore = MessageDbNumber(newer + keptFrom, session);
    const std::string others = "SELECT COUNT(*) FROM t_session_records WHERE sid_ <> ?";
    const int64_t othersBefore = MessageDbNumber(others, session);
    ASSERT_TRUE(SelectItem(sessions, 0));
    ::PostMessageW(sessions, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(sessions), -1);
    ASSERT_TRUE(ChooseMenuItem(L"menu_msgmgr_list_del", kDefaultTimeoutMs, m_tool.Pid()));
    HWND del = WaitTopWindow(L"Tovel_DelMsgWindow", 10000, m_tool.Pid());
    ASSERT_NE(del, nullptr) << "no delete window";
    EXPECT_NE(GetText(WaitControl(del, L"lbl_prompt_show")).find(name), std::wstring::npos)
        << "prompt without the session";
    ASSERT_TRUE(Click(WaitControl(del, L"rad_del_select")));
    ASSERT_TRUE(Click(WaitControl(del, L"btn_Ok")));
    ASSERT_TRUE(WaitWindowGone(del, 10000));
    ASSERT_TRUE(WaitUntil([&] {
        Rows now = ReadRows(sessions);
        for (const auto& row : now)
            if (row[0] == name) return _wtoi(row[2].c_str()) <= _wtoi(rows[0][2].c_str());
        return false;
    })) << "the session went, or grew";
    EXPECT_TRUE(WaitUntil([&] { return MessageDbNumber(older + beforeClick, session) == 0; }))
        << "messages older than a week are left in the session";
    EXPECT_EQ(MessageDbNumber(newer + keptFrom, session), keptBefore) << "newer messages were deleted too";
    EXPECT_EQ(MessageDbNumber(others, session), othersBefore) << "other sessions lost messages";
    EXPECT_EQ(MessageDbNumber("SELECT COUNT(*) FROM t_session WHERE sid_ = ?;", session), 1)
        << "the session itself was deleted";

    // Collect a message of the session shown: the command reaches the engine,
    // which keeps the collected item for that session and sender. A message
    // whose file is not at hand is refused with a message box; then the next
    // one is tried.
    ASSERT_TRUE(SelectItem(sessions, 0));
    const int64_t shown = OneToOneSessionOf(ReadRows(sessions)[0][0]);
    ASSERT_GT(shown, 0) << "no session of the listed contact";
    const std::string collected = "SELECT COUNT(*) FROM t_collect WHERE group_id = ? AND is_group = 0";
    ASSERT_EQ(MessageDbNumber("SELECT COUNT(*) FROM t_collect"), 0);
    bool sent = false;
    for (int index = 0; index < 10 && !sent; ++index) {
        ASSERT_TRUE(CollectRichMessage(rich, index));
        bool refused = false;
        ASSERT_TRUE(WaitUntil(
            [&] {
                refused = FindTopWindow(L"#32770", m_tool.Pid()) != nullptr;
                sent = QueryNumber(LiveDb(clientdb::kMessageDbName), collected, shown) > 0;
                return refused || sent;
            },
            kViewerTimeoutMs))
            << "message " << index << " was neither collected nor refused";
        if (refused) {
            MessageBoxInfo box;
            ASSERT_TRUE(WaitMessageBox(box, kDefaultTimeoutMs, m_tool.Pid()));
            EXPECT_EQ(box.caption, L"操作提示");
            EXPECT_EQ(box.text, L"请接收并下载完成后进行此操作！");
            ASSERT_TRUE(CloseMessageBox(box, IDOK));
        }
    }
    ASSERT_TRUE(sent) << "no message of the session could be collected";
    EXPECT_EQ(MessageDbNumber("SELECT COUNT(*) FROM t_collect"), 1) << "more than the one item collected";
    // The item names the message's sender, a member of the session, and holds the message.
    EXPECT_EQ(MessageDbNumber("SELECT COUNT(*) FROM t_collect c JOIN t_session_member m ON m.sid_ = c.group_id "
                              "AND m.uid = c.sender WHERE c.group_id = ? AND c.business_id = 1 "
                              "AND c.update_type = 1 AND c.content LIKE '%<MsgUI%'",
                              shown),
              1);
    EXPECT_TRUE(IsWindow(viewer));

    CloseViewer(viewer);
    // The engine was stopped with the viewer and starts again for the next one.
    HWND again = OpenViewer();
    ASSERT_NE(again, nullptr) << "the viewer does not open a second time";
    EXPECT_FALSE(WaitRows(WaitControl(again, L"list_msgtype_session")).empty());
    CloseViewer(again);
}

TEST_F(ViewerGui, TheCopyThroughTheChooser) {
    m_userId = FreshUserId(kUserIds, 2);
    m_login = L"gui_viewcopy";
    ASSERT_TRUE(MakeLiveData(m_bin, m_userId, m_login, 300, 4));
    ASSERT_TRUE(CopyLiveData());
    SignIn();
    ASSERT_TRUE(Click(WaitControl(m_main, L"btn_view")));
    HWND chooser = WaitTopWindow(L"Tovel_Chooice", 10000, m_tool.Pid());
    ASSERT_NE(chooser, nullptr);
    ASSERT_TRUE(SelectItem(WaitControl(chooser, L"lst_chooice"), 1));
    ASSERT_TRUE(Click(WaitControl(chooser, L"btn_ok")));
    HWND viewer = WaitTopWindow(L"Tovel_MsgMgrWindow", kViewerTimeoutMs, m_tool.Pid());
    ASSERT_NE(viewer, nullptr);
    EXPECT_FALSE(WaitRows(WaitControl(viewer, L"list_msgtype_session")).empty()) << "nothing listed from the copy";
    CloseViewer(viewer);
}

// The chooser's first item opens the data on this computer, the second the
// copy: with a copy that differs from the live data, the first shows what
// the viewer shows when only the live data exists.
TEST_F(ViewerGui, ChooserOpensTheLiveDataWithTheFirstItemAndTheCopyWithTheSecond) {
    m_userId = FreshUserId(kUserIds, 3);
    m_login = L"gui_choosewhich";
    ASSERT_TRUE(MakeLiveData(m_bin, m_userId, m_login, 300, 4));
    SignIn();
    HWND alone = OpenViewer();  // no copy yet: no chooser, the live data
    ASSERT_NE(alone, nullptr);
    const Rows live = WaitRows(WaitControl(alone, L"list_msgtype_session"));
    ASSERT_FALSE(live.empty());
    CloseViewer(alone);

    ASSERT_TRUE(MakeDifferentCopy());
    EXPECT_EQ(RowsThroughTheChooser(0), live) << "the first item did not open the data on this computer";
    const Rows copy = RowsThroughTheChooser(1);
    EXPECT_FALSE(copy.empty());
    EXPECT_NE(copy, live) << "the second item did not open the copy";
}

// A viewer that cannot start on the copy (the engine's App.config is
// missing) leaves the live data selected: the next backup reads the live
// data, not the copy onto itself.
TEST_F(ViewerGui, ViewerFailingOnTheCopyLeavesTheNextBackupOnTheLiveData) {
    m_userId = FreshUserId(kUserIds, 4);
    m_login = L"gui_viewfails";
    ASSERT_TRUE(MakeLiveData(m_bin, m_userId, m_login, 300, 4));
    ASSERT_TRUE(MakeDifferentCopy());
    const std::string liveCache = ReadFileBytes(LiveDataFolder(m_userId) + L"Cache.db");
    ASSERT_FALSE(ReadFileBytes(CopyFolder() + L"Cache.db") == liveCache);
    ASSERT_TRUE(::DeleteFileW((m_tool.ToolFolder() + L"App.config").c_str()));
    SignIn();

    ASSERT_TRUE(Click(WaitControl(m_main, L"btn_view")));
    HWND chooser = WaitTopWindow(L"Tovel_Chooice", 10000, m_tool.Pid());
    ASSERT_NE(chooser, nullptr);
    ASSERT_TRUE(SelectItem(WaitControl(chooser, L"lst_chooice"), 1));
    ASSERT_TRUE(Click(WaitControl(chooser, L"btn_ok")));
    ASSERT_TRUE(WaitWindowGone(chooser));
    // The viewer says why it did not open.
    MessageBoxInfo box;
    ASSERT_TRUE(WaitMessageBox(box, kDefaultTimeoutMs, m_tool.Pid()));
    EXPECT_NE(box.text.find(L"无法打开聊天记录"), std::wstring::npos);
    ASSERT_TRUE(CloseMessageBox(box, IDOK));

    // The backup, from the menu, over the earlier copy.
    ASSERT_TRUE(Click(WaitControl(m_main, L"btn_backup")));
    ASSERT_TRUE(ChooseMenuItem(L"menu_backup", kDefaultTimeoutMs, m_tool.Pid()));
    ASSERT_TRUE(WaitMessageBox(box, kDefaultTimeoutMs, m_tool.Pid()));
    ASSERT_EQ(box.text, L"本操作将会覆盖已备份的聊天记录，是否继续？");
    ASSERT_TRUE(CloseMessageBox(box, IDOK));
    HWND fetch = WaitTopWindow(L"Tovel_Fetch", 15000, m_tool.Pid());
    ASSERT_NE(fetch, nullptr);
    ASSERT_TRUE(WaitText(WaitControl(fetch, L"lbl_info"), L"状态: 已完成", 120000));
    ASSERT_TRUE(Click(WaitControl(fetch, L"btn_ok")));
    ASSERT_TRUE(WaitWindowGone(fetch, 10000));

    EXPECT_EQ(FindTopWindow(L"Tovel_MsgMgrWindow", m_tool.Pid()), nullptr) << "a viewer without its engine";
    EXPECT_TRUE(ReadFileBytes(CopyFolder() + L"Cache.db") == liveCache) << "the backup did not read the live data";
}

}  // namespace
