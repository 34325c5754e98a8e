// The tool's own windows driven from outside as a user drives them: sign in,
// the main window and its menus, backups with and without an earlier copy,
// the backup history, the view button, the chooser and the data path window.
// Every test runs its own copy of the tool folder and a user id of its own,
// so the live data and the backup copy of one test never meet another's.
#include <gtest/gtest.h>

#include <windows.h>

#include <ctime>
#include <string>
#include <vector>

#include "tests/gui/ToolWindowTest.h"

using namespace tovel::driver;
using namespace tovel::gui;

namespace {

using Rows = std::vector<std::vector<std::wstring>>;

constexpr DWORD kBackupTimeoutMs = 120000;
constexpr DWORD kViewerTimeoutMs = 20000;

constexpr unsigned long kUserIds = 50000;

// Holds the tool's backups at their packing step: the tool folder's archive
// service is replaced by TovelZipGate.dll, which waits for this gate's events
// (named after this process, handed to the tool through its environment).
class ZipGate {
public:
    ZipGate() {
        m_name = L"TovelZipGate." + std::to_wstring(::GetCurrentProcessId());
        m_reached = ::CreateEventW(nullptr, TRUE, FALSE, (m_name + L".reached").c_str());
        m_open = ::CreateEventW(nullptr, TRUE, FALSE, (m_name + L".open").c_str());
    }
    ~ZipGate() {
        Open();
        Forget();
        ::CloseHandle(m_reached);
        ::CloseHandle(m_open);
    }
    ZipGate(const ZipGate&) = delete;
    ZipGate& operator=(const ZipGate&) = delete;

    // Puts the gate in the tool folder and names it to tools started from now on.
    bool Install(const std::wstring& bin, const std::wstring& toolFolder) {
        ::SetEnvironmentVariableW(L"TOVEL_TEST_ZIP_GATE", m_name.c_str());
        return m_reached && m_open &&
               ::CopyFileW((toolFolder + L"YvoZip.dll").c_str(), (toolFolder + L"YvoZipReal.dll").c_str(), FALSE) &&
               ::CopyFileW((bin + L"TovelZipGate.dll").c_str(), (toolFolder + L"YvoZip.dll").c_str(), FALSE);
    }
    // Tools started later are not held (the running one keeps the name).
    void Forget() { ::SetEnvironmentVariableW(L"TOVEL_TEST_ZIP_GATE", nullptr); }
    bool WaitReached(DWORD timeoutMs) { return ::WaitForSingleObject(m_reached, timeoutMs) == WAIT_OBJECT_0; }
    void Open() { ::SetEvent(m_open); }
    // Holds the next packing step again.
    void Shut() {
        ::ResetEvent(m_open);
        ::ResetEvent(m_reached);
    }

private:
    std::wstring m_name;
    HANDLE m_reached = nullptr;
    HANDLE m_open = nullptr;
};

class TovelWindows : public ToolWindowTest {
protected:
    HWND MainControl(const wchar_t* name) { return WaitControl(m_main, name); }

    // Chooses an item of one of the main window's menus.
    bool Menu(const wchar_t* button, const wchar_t* item) {
        return Click(MainControl(button)) && ChooseMenuItem(item, kDefaultTimeoutMs, m_tool.Pid());
    }

    bool HistoryHasUser() const {
        const std::string settings = ReadFileBytes(m_tool.ToolFolder() + L"Tovel.config");
        return settings.find("<Item id=\"" + std::to_string(m_userId) + "\"") != std::string::npos;
    }

    // How the finished backup window is closed.
    enum class CloseBy { Ok, CaptionButton, Escape };

    // Runs a backup from the menu to its end and closes its window, which
    // records the complete backup in the history whichever way it is closed.
    void BackUpAndConfirm(CloseBy closeBy = CloseBy::Ok) {
        ASSERT_TRUE(Menu(L"btn_backup", L"menu_backup"));
        HWND fetch = WaitTopWindow(L"Tovel_Fetch", 15000, m_tool.Pid());
        ASSERT_NE(fetch, nullptr) << "no backup window";
        EXPECT_FALSE(IsWindowVisible(m_main)) << "the main window stays visible during the backup";
        HWND ok = WaitControl(fetch, L"btn_ok");
        HWND info = WaitControl(fetch, L"lbl_info");
        ASSERT_TRUE(WaitText(info, L"状态: 已完成", kBackupTimeoutMs)) << "last status: " << GetText(info).size();
        ASSERT_TRUE(WaitUntil([&] { return IsEnabled(ok); }));
        EXPECT_EQ(GetProgress(WaitControl(fetch, L"progress")), 100);
        HWND usage2 = WaitControl(fetch, L"lbl_usage2");
        EXPECT_TRUE(IsVisible(usage2));
        EXPECT_NE(GetText(usage2).find(m_tool.ToolFolder()), std::wstring::npos) << "the tool's folder is not shown";
        EXPECT_TRUE(IsVisible(WaitControl(fetch, L"lbl_usage4")));
        EXPECT_FALSE(IsVisible(WaitControl(fetch, L"lbl_failed"))) << "a clean backup shows a failure line";
        EXPECT_EQ(GetText(WaitControl(fetch, L"lbl_usage1")).rfind(L"备份完成！", 0), 0u);
        switch (closeBy) {
        case CloseBy::Ok: ASSERT_TRUE(Click(ok)); break;
        case CloseBy::CaptionButton: ASSERT_TRUE(CloseTopWindow(fetch)); break;
        case CloseBy::Escape: ASSERT_TRUE(PressKey(ok, VK_ESCAPE)); break;
        }
        ASSERT_TRUE(WaitWindowGone(fetch, 10000));
        ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(m_main) != FALSE; })) << "main window not shown again";
        EXPECT_TRUE(WaitUntil([&] { return HistoryHasUser(); })) << "the complete backup is not in the history";
    }

    // Starts a backup held at its packing step by `gate` and cancels it: its
    // window goes, its job is still ending.
    void StartAndCancelHeldBackup(ZipGate& gate) {
        ASSERT_TRUE(Menu(L"btn_backup", L"menu_backup"));
        MessageBoxInfo box;
        if (WaitMessageBox(box, 2000, m_tool.Pid())) {  // an earlier copy: overwrite it
            ASSERT_TRUE(CloseMessageBox(box, IDOK));
        }
        HWND fetch = WaitTopWindow(L"Tovel_Fetch", 15000, m_tool.Pid());
        ASSERT_NE(fetch, nullptr);
        ASSERT_TRUE(gate.WaitReached(kBackupTimeoutMs)) << "the backup never reached its packing step";
        ASSERT_TRUE(Click(WaitControl(fetch, L"btn_cancel")));
        ASSERT_TRUE(WaitWindowGone(fetch, 10000));
        ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(m_main) != FALSE; }));
    }
};

TEST_F(TovelWindows, MainWindowShowsTheUserAndVersionAndExitsFromTheFileMenu) {
    m_userId = FreshUserId(kUserIds, 0);
    m_login = L"gui_main";
    SignIn();
    EXPECT_NE(GetText(MainControl(L"title")).find(L"[gui_main]"), std::wstring::npos);
    // "V" and the four parts of the program's file version.
    EXPECT_EQ(GetText(MainControl(L"lbl_version")), L"V1.0.0.0");
    ASSERT_TRUE(Menu(L"btn_file", L"menu_exit"));
    EXPECT_EQ(m_tool.WaitForExit(30000), 0u);
}

TEST_F(TovelWindows, WithoutChatDataViewIsOffAndBothCommandsSaySo) {
    m_userId = FreshUserId(kUserIds, 1);
    m_login = L"gui_nodata";
    SignIn();
    EXPECT_FALSE(IsEnabled(MainControl(L"btn_view")));

    ASSERT_TRUE(Menu(L"btn_backup", L"menu_backup"));
    MessageBoxInfo box;
    ASSERT_TRUE(WaitMessageBox(box, kDefaultTimeoutMs, m_tool.Pid()));
    EXPECT_EQ(box.caption, L"提示");
    EXPECT_EQ(box.text, L"未找到[gui_nodata]的聊天记录！");
    ASSERT_TRUE(CloseMessageBox(box, IDOK));
    EXPECT_EQ(FindTopWindow(L"Tovel_Fetch", m_tool.Pid()), nullptr);
}

TEST_F(TovelWindows, DataPathWindowTellsValidFromInvalidFiles) {
    m_userId = FreshUserId(kUserIds, 2);
    m_login = L"gui_paths";
    ASSERT_TRUE(MakeLiveData(m_bin, m_userId, m_login));
    // A copy with a usable contact database, an empty message database and no cache.
    ASSERT_TRUE(MakeCopyFolder());
    ASSERT_TRUE(::CopyFileW((LiveDataFolder(m_userId) + L"Contacts.db").c_str(),
                            (CopyFolder() + L"Contacts.db").c_str(), FALSE));
    HANDLE empty =
        ::CreateFileW((CopyFolder() + L"msg.db").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(empty, INVALID_HANDLE_VALUE);
    ::CloseHandle(empty);
    SignIn();

    ASSERT_TRUE(Click(MainControl(L"lbl_version")));
    HWND paths = WaitTopWindow(L"Tovel_Path", 10000, m_tool.Pid());
    ASSERT_NE(paths, nullptr);
    Rows rows;
    ASSERT_TRUE(WaitUntil([&] { return (rows = ReadRows(WaitControl(paths, L"lst_path"))).size() == 6; }));
    const std::wstring live = LiveDataFolder(m_userId);
    const Rows expected = {
        {L"本地", live + L"Contacts.db", L"有效"},    {L"本地", live + L"msg.db", L"有效"},
        {L"本地", live + L"Cache.db", L"有效"},       {L"备份", CopyFolder() + L"Contacts.db", L"有效"},
        {L"备份", CopyFolder() + L"msg.db", L"无效"}, {L"备份", CopyFolder() + L"Cache.db", L"无效"},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 3u) << "row " << i;
        EXPECT_EQ(rows[i][0], expected[i][0]) << "row " << i;
        EXPECT_EQ(_wcsicmp(rows[i][1].c_str(), expected[i][1].c_str()), 0) << "row " << i;
        EXPECT_EQ(rows[i][2], expected[i][2]) << "row " << i;
    }
    EXPECT_FALSE(IsWindowEnabled(m_main)) << "the main window takes input under the data path window";
    ASSERT_TRUE(Click(WaitControl(paths, L"btn_close")));
    ASSERT_TRUE(WaitWindowGone(paths));
    EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(m_main) != FALSE; }));
}

TEST_F(TovelWindows, FirstBackupRunsWithoutAskingAndIsRecordedForTheViewButton) {
    m_userId = FreshUserId(kUserIds, 3);
    m_login = L"gui_backup";
    ASSERT_TRUE(MakeLiveData(m_bin, m_userId, m_login));
    SignIn();
    EXPECT_TRUE(IsEnabled(MainControl(L"btn_view"))) << "complete live data, yet nothing to view";
    EXPECT_FALSE(HistoryHasUser());

    BackUpAndConfirm();  // no confirmation box in between: there was no copy
    EXPECT_TRUE(WaitUntil([&] { return HistoryHasUser(); })) << "the confirmed backup is not in the history";
    for (const wchar_t* db : {L"Contacts.db", L"msg.db", L"Cache.db"})
        EXPECT_TRUE(FileExists(CopyFolder() + db)) << "no copy of the database";

    // A second backup finds the received files unchanged and says so.
    ASSERT_TRUE(Menu(L"btn_backup", L"menu_backup"));
    MessageBoxInfo box;
    ASSERT_TRUE(WaitMessageBox(box, kDefaultTimeoutMs, m_tool.Pid()));
    ASSERT_TRUE(CloseMessageBox(box, IDOK));
    HWND again = WaitTopWindow(L"Tovel_Fetch", 15000, m_tool.Pid());
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(WaitText(WaitControl(again, L"lbl_info"), L"状态: 已完成", kBackupTimeoutMs));
    HWND unchanged = WaitControl(again, L"lbl_unchanged");
    ASSERT_TRUE(WaitUntil([&] { return IsVisible(unchanged); })) << "the skipped files go unmentioned";
    EXPECT_NE(GetText(unchanged).find(L"个文件的大小和修改时间与原文件相同，视为未变，已跳过"), std::wstring::npos);
    ASSERT_TRUE(Click(WaitControl(again, L"btn_ok")));
    ASSERT_TRUE(WaitWindowGone(again, 10000));
    ASSERT_TRUE(Menu(L"btn_file", L"menu_exit"));
    ASSERT_EQ(m_tool.WaitForExit(30000), 0u);

    // The client's data is gone: the history keeps the view button on, and
    // the view command goes to the copy without asking.
    ASSERT_TRUE(RemoveTree(LiveDataFolder(m_userId).substr(0, LiveDataFolder(m_userId).size() - 1)));
    SignIn();
    EXPECT_TRUE(IsEnabled(MainControl(L"btn_view")));
    ASSERT_TRUE(Click(MainControl(L"btn_view")));
    HWND viewer = WaitTopWindow(L"Tovel_MsgMgrWindow", kViewerTimeoutMs, m_tool.Pid());
    EXPECT_EQ(FindTopWindow(L"Tovel_Chooice", m_tool.Pid()), nullptr) << "asked although only the copy exists";
    ASSERT_NE(viewer, nullptr) << "the copy is not opened";
    ASSERT_TRUE(CloseTopWindow(viewer));
    ASSERT_TRUE(WaitWindowGone(viewer, kViewerTimeoutMs));
    EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(m_main) != FALSE; }));
}

TEST_F(TovelWindows, BackupWithFailuresShowsThemBesideTheEndState) {
    m_userId = FreshUserId(kUserIds, 6);
    m_login = L"gui_failed";
    ASSERT_TRUE(MakeLiveData(m_bin, m_userId, m_login));
    // A folder where the copy of the message database has to go.
    ASSERT_TRUE(MakeCopyFolder());
    ASSERT_TRUE(::CreateDirectoryW((CopyFolder() + L"msg.db").c_str(), nullptr));
    SignIn();

    ASSERT_TRUE(Menu(L"btn_backup", L"menu_backup"));
    HWND fetch = WaitTopWindow(L"Tovel_Fetch", 15000, m_tool.Pid());
    ASSERT_NE(fetch, nullptr);
    ASSERT_TRUE(WaitText(WaitControl(fetch, L"lbl_info"), L"状态: 已完成", kBackupTimeoutMs));
    HWND failed = WaitControl(fetch, L"lbl_failed");
    ASSERT_TRUE(WaitUntil([&] { return IsVisible(failed); })) << "a failed file goes unmentioned";
    EXPECT_NE(GetText(failed).find(L"项未能备份"), std::wstring::npos);
    // The headline says the copy is incomplete, never that the backup is done.
    HWND headline = WaitControl(fetch, L"lbl_usage1");
    EXPECT_TRUE(IsVisible(headline));
    EXPECT_EQ(GetText(headline).find(L"备份完成"), std::wstring::npos) << "an incomplete backup called complete";
    EXPECT_NE(GetText(headline).find(L"备份不完整：1 项未能备份"), std::wstring::npos);

    ASSERT_TRUE(ClickLink(failed, 0));
    MessageBoxInfo box;
    ASSERT_TRUE(WaitMessageBox(box, kDefaultTimeoutMs, m_tool.Pid()));
    EXPECT_NE(box.text.find(L"未能备份"), std::wstring::npos);
    EXPECT_NE(box.text.find(L"msg.db"), std::wstring::npos) << "the failed file is not listed";
    ASSERT_TRUE(CloseMessageBox(box, IDNO));
    EXPECT_TRUE(IsWindow(fetch)) << "the list closed the backup window";

    // Once the obstacle is gone, the retry link copies what failed and the
    // failure line goes.
    ASSERT_TRUE(::RemoveDirectoryW((CopyFolder() + L"msg.db").c_str()));
    ASSERT_TRUE(ClickLink(failed, 1));
    HWND ok = WaitControl(fetch, L"btn_ok");
    ASSERT_TRUE(WaitUntil([&] { return !IsVisible(failed) && IsEnabled(ok); }, kBackupTimeoutMs))
        << "the retry left: " << GetText(failed).size();
    EXPECT_TRUE(WaitText(WaitControl(fetch, L"lbl_info"), L"状态: 已完成", kBackupTimeoutMs));
    EXPECT_EQ(GetText(headline).rfind(L"备份完成！", 0), 0u) << "the complete retry is not said to be complete";
    EXPECT_FALSE(ReadFileBytes(CopyFolder() + L"msg.db").empty());
    EXPECT_NE(ReadFileBytes(m_tool.ToolFolder() + L"Yvo_Data\\backup-" + std::to_wstring(m_userId) + L".sha256")
                  .find("Yvo_Data/" + std::to_string(m_userId) + "/msg.db\n"),
              std::string::npos);
    // Escape closes it and the backup goes into the history as with OK.
    ASSERT_TRUE(PressKey(ok, VK_ESCAPE));
    ASSERT_TRUE(WaitWindowGone(fetch, 10000));
    EXPECT_TRUE(WaitUntil([&] { return HistoryHasUser(); })) << "closed with Escape, the backup went unrecorded";
}

TEST_F(TovelWindows, EarlierCopyIsOverwrittenOnlyAfterConfirmationAndCancelRecordsNothing) {
    m_userId = FreshUserId(kUserIds, 4);
    m_login = L"gui_again";
    ASSERT_TRUE(MakeLiveData(m_bin, m_userId, m_login, 20000, 40));
    ASSERT_TRUE(CopyLiveData());
    const std::string copiedMessages = ReadFileBytes(CopyFolder() + L"msg.db");
    // The first backup is held at its packing step until the test opens the gate.
    ZipGate gate;
    ASSERT_TRUE(gate.Install(m_bin, m_tool.ToolFolder()));
    SignIn();
    gate.Forget();

    // Cancel in the confirmation: nothing starts, nothing changes.
    ASSERT_TRUE(Menu(L"btn_backup", L"menu_backup"));
    MessageBoxInfo box;
    ASSERT_TRUE(WaitMessageBox(box, kDefaultTimeoutMs, m_tool.Pid()));
    EXPECT_EQ(box.caption, L"提示");
    EXPECT_EQ(box.text, L"本操作将会覆盖已备份的聊天记录，是否继续？");
    ASSERT_TRUE(CloseMessageBox(box, IDCANCEL));

    // OK starts the backup; cancelling it closes the window and records nothing.
    ASSERT_TRUE(Menu(L"btn_backup", L"menu_backup"));
    ASSERT_TRUE(WaitMessageBox(box, kDefaultTimeoutMs, m_tool.Pid()));
    // The main window took the menu again, so the cancelled command is over:
    // it started nothing and changed nothing.
    EXPECT_EQ(FindTopWindow(L"Tovel_Fetch", m_tool.Pid()), nullptr);
    EXPECT_TRUE(IsWindowVisible(m_main));
    EXPECT_EQ(ReadFileBytes(CopyFolder() + L"msg.db"), copiedMessages);
    ASSERT_TRUE(CloseMessageBox(box, IDOK));
    HWND fetch = WaitTopWindow(L"Tovel_Fetch", 15000, m_tool.Pid());
    ASSERT_NE(fetch, nullptr);
    ASSERT_TRUE(gate.WaitReached(kBackupTimeoutMs)) << "the backup never reached its packing step";
    // Running: OK stays off and no usage is shown.
    EXPECT_TRUE(WaitUntil([&] { return GetText(WaitControl(fetch, L"lbl_info")).rfind(L"数据库: ", 0) == 0; }));
    EXPECT_FALSE(IsEnabled(WaitControl(fetch, L"btn_ok"))) << "OK before the backup finished";
    EXPECT_FALSE(IsVisible(WaitControl(fetch, L"lbl_usage1"))) << "usage shown while running";
    EXPECT_NE(GetText(WaitControl(fetch, L"lbl_info")), L"状态: 已完成");
    ASSERT_TRUE(Click(WaitControl(fetch, L"btn_cancel")));
    ASSERT_TRUE(WaitWindowGone(fetch, 10000));
    gate.Open();  // the cancelled job may end now
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(m_main) != FALSE; }));
    EXPECT_FALSE(HistoryHasUser());

    // The tool is still usable: a second backup runs to its end.
    ASSERT_TRUE(Menu(L"btn_backup", L"menu_backup"));
    ASSERT_TRUE(WaitMessageBox(box, kDefaultTimeoutMs, m_tool.Pid()));
    ASSERT_TRUE(CloseMessageBox(box, IDOK));
    HWND again = WaitTopWindow(L"Tovel_Fetch", 15000, m_tool.Pid());
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(WaitText(WaitControl(again, L"lbl_info"), L"状态: 已完成", kBackupTimeoutMs));
    ASSERT_TRUE(Click(WaitControl(again, L"btn_ok")));
    ASSERT_TRUE(WaitWindowGone(again, 10000));
    EXPECT_TRUE(WaitUntil([&] { return HistoryHasUser(); }, 15000)) << "exit code " << m_tool.WaitForExit(0);
}

TEST_F(TovelWindows, ChooserShowsTheBackupDateAndEndsWithSixSevenOrEight) {
    m_userId = FreshUserId(kUserIds, 5);
    m_login = L"gui_choose";
    ASSERT_TRUE(MakeLiveData(m_bin, m_userId, m_login));
    SignIn();
    // Closed with the caption button: recorded all the same, so the chooser
    // shows today's date.
    BackUpAndConfirm(CloseBy::CaptionButton);

    const time_t now = time(nullptr);
    struct tm local {};
    localtime_s(&local, &now);
    wchar_t date[64] = {};
    swprintf(date, 64, L"（%04d年%02d月%02d日）", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);

    // Each way out of the chooser returns to a usable main window.
    struct Case {
        const char* what;
        int row;  // -1: cancel
    };
    for (const Case& c : {Case{"this computer", 0}, Case{"the copy", 1}, Case{"cancel", -1}}) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Click(MainControl(L"btn_view")));
        HWND chooser = WaitTopWindow(L"Tovel_Chooice", 10000, m_tool.Pid());
        ASSERT_NE(chooser, nullptr);
        HWND list = WaitControl(chooser, L"lst_chooice");
        const Rows rows = ReadRows(list);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0][0], L"本机上的聊天记录");
        EXPECT_EQ(rows[1][0], std::wstring(L"备份的聊天记录") + date) << "no backup date on the copy's item";
        HWND ok = WaitControl(chooser, L"btn_ok");
        EXPECT_FALSE(IsEnabled(ok)) << "OK before a choice";
        if (c.row >= 0) {
            ASSERT_TRUE(SelectItem(list, c.row));
            ASSERT_TRUE(WaitUntil([&] { return IsEnabled(ok); }));
            ASSERT_TRUE(Click(ok));
        } else {
            ASSERT_TRUE(Click(WaitControl(chooser, L"btn_cancel")));
        }
        ASSERT_TRUE(WaitWindowGone(chooser));
        // A choice opens the record viewer; closing it brings the main window back.
        if (c.row >= 0) {
            HWND viewer = WaitTopWindow(L"Tovel_MsgMgrWindow", 20000, m_tool.Pid());
            ASSERT_NE(viewer, nullptr) << "no viewer after the choice";
            ASSERT_TRUE(CloseTopWindow(viewer));
            ASSERT_TRUE(WaitWindowGone(viewer, 10000));
        }
        EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(m_main) && IsWindowVisible(m_main); }));
    }
}

// A cancelled backup whose job is still ending holds the copy: the data path
// window and the exit wait for it with a box that goes by itself, and the
// tool never ends under a job that is still writing.
TEST_F(TovelWindows, DataPathsAndExitWaitForACancelledBackupThatIsStillEnding) {
    m_userId = FreshUserId(kUserIds, 7);
    m_login = L"gui_ending";
    ASSERT_TRUE(MakeLiveData(m_bin, m_userId, m_login));
    ZipGate gate;
    ASSERT_TRUE(gate.Install(m_bin, m_tool.ToolFolder()));
    SignIn();
    gate.Forget();

    StartAndCancelHeldBackup(gate);
    ASSERT_TRUE(Click(MainControl(L"lbl_version")));
    MessageBoxInfo box;
    ASSERT_TRUE(WaitMessageBox(box, kDefaultTimeoutMs, m_tool.Pid())) << "the data paths did not wait";
    EXPECT_EQ(box.text, L"上一个任务仍在结束，结束后将自动继续……");
    EXPECT_EQ(FindTopWindow(L"Tovel_Path", m_tool.Pid()), nullptr);
    gate.Open();
    ASSERT_TRUE(WaitWindowGone(box.hwnd, kBackupTimeoutMs)) << "the box stays after the job ended";
    HWND paths = WaitTopWindow(L"Tovel_Path", 10000, m_tool.Pid());
    ASSERT_NE(paths, nullptr);
    Rows rows;
    ASSERT_TRUE(WaitUntil([&] { return (rows = ReadRows(WaitControl(paths, L"lst_path"))).size() == 6; }));
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(rows[i][2], L"有效") << "live row " << i;
    ASSERT_TRUE(Click(WaitControl(paths, L"btn_close")));
    ASSERT_TRUE(WaitWindowGone(paths));

    gate.Shut();
    StartAndCancelHeldBackup(gate);
    ASSERT_TRUE(Menu(L"btn_file", L"menu_exit"));
    ASSERT_TRUE(WaitMessageBox(box, kDefaultTimeoutMs, m_tool.Pid())) << "the exit did not wait for the job";
    EXPECT_EQ(box.text, L"上一个任务仍在结束，结束后将自动继续……");
    EXPECT_EQ(m_tool.WaitForExit(500), static_cast<DWORD>(STILL_ACTIVE));
    gate.Open();
    EXPECT_EQ(m_tool.WaitForExit(kBackupTimeoutMs), 0u) << "the tool did not end after its job";
}

// Without the engine's configuration the viewer cannot start: the user is told why.
TEST_F(TovelWindows, ViewWithoutTheEngineConfigurationSaysWhy) {
    m_userId = FreshUserId(kUserIds, 7);  // live data only: shares the slot of the test above
    m_login = L"gui_noconfig";
    ASSERT_TRUE(MakeLiveData(m_bin, m_userId, m_login));
    SignIn();
    ASSERT_TRUE(::DeleteFileW((m_tool.ToolFolder() + L"App.config").c_str()));
    ASSERT_TRUE(Click(MainControl(L"btn_view")));
    MessageBoxInfo box;
    ASSERT_TRUE(WaitMessageBox(box, kViewerTimeoutMs, m_tool.Pid())) << "the view command did nothing, silently";
    EXPECT_NE(box.text.find(L"无法打开聊天记录"), std::wstring::npos);
    EXPECT_NE(box.text.find(m_tool.ToolFolder() + L"App.config"), std::wstring::npos) << "the file is not named";
    ASSERT_TRUE(CloseMessageBox(box, IDOK));
    EXPECT_EQ(FindTopWindow(L"Tovel_MsgMgrWindow", m_tool.Pid()), nullptr);
    EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(m_main) && IsWindowEnabled(m_main); }));
}

}  // namespace
