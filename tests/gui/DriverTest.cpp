// The outside driver against a toolkit program running in another process.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "base/Convert.h"
#include "tests/gui/driver/Driver.h"

using namespace tovel::driver;

namespace {

// Returns the folder of the running test program, ending with its separator; find_last_of gives
// npos when there is none, and npos + 1 wraps to 0, so the result is then empty.
std::wstring BinFolder() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring s(path);
    return s.substr(0, s.find_last_of(L"\\/") + 1);
}

class DriverTest : public ::testing::Test {
protected:
    // The sample program is started from the test program's own folder; the path is quoted so
    // spaces survive, and it is passed as &cmd[0] because CreateProcessW needs a writable command
    // line. A fatal assert here stops SetUp, and gtest then skips the test body.
    void SetUp() override {
        std::wstring cmd = L"\"" + BinFolder() + L"UiSampleApp.exe\"";
        STARTUPINFOW si{sizeof(si)};
        ASSERT_TRUE(::CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &m_process));
        // The window is looked up with the child's process id, and the wait allows up to 15
        // seconds for the program to start.
        m_main = WaitTopWindow(L"Tovel_Sample", 15000, m_process.dwProcessId);
        ASSERT_NE(m_main, nullptr);
        m_status = WaitControl(m_main, L"lbl_status");
        ASSERT_NE(m_status, nullptr);
    }
    // Asks the main window to close and gives the process 10 seconds to end before terminating it,
    // then releases both handles; hProcess stays null when CreateProcessW failed.
    void TearDown() override {
        if (m_process.hProcess) {
            if (::IsWindow(m_main)) CloseTopWindow(m_main);
            if (::WaitForSingleObject(m_process.hProcess, 10000) != WAIT_OBJECT_0)
                ::TerminateProcess(m_process.hProcess, 1);
            ::CloseHandle(m_process.hThread);
            ::CloseHandle(m_process.hProcess);
        }
    }
    // Both helpers wait rather than read once, because the sample program updates its controls on
    // its own thread after each action.
    HWND Control(const wchar_t* name) { return WaitControl(m_main, name); }
    bool StatusIs(const std::wstring& text) { return WaitText(m_status, text); }

    // Zero-initialised so TearDown can tell whether a process was ever started.
    PROCESS_INFORMATION m_process{};
    HWND m_main = nullptr;
    HWND m_status = nullptr;
};

TEST_F(DriverTest, FindsControlsByNameAndClicksThem) {
    EXPECT_EQ(ControlName(m_status), L"lbl_status");
    // The same window is reached by the name given in SetUp and, in the next line, by this title.
    EXPECT_EQ(GetText(m_main), L"Tovel示例");
    EXPECT_EQ(FindTopWindow(L"Tovel示例", m_process.dwProcessId), m_main);
    EXPECT_EQ(FindControl(m_main, L"no_such_control"), nullptr);
    ASSERT_TRUE(Click(Control(L"btn_hello")));
    EXPECT_TRUE(StatusIs(L"hello"));
    EXPECT_FALSE(IsEnabled(Control(L"btn_off")));
    // Clicking a disabled control reports failure instead of sending the click.
    EXPECT_FALSE(Click(Control(L"btn_off")));
    ASSERT_TRUE(Click(Control(L"chk_all")));
    EXPECT_TRUE(StatusIs(L"checked"));
    EXPECT_TRUE(IsChecked(Control(L"chk_all")));
}

TEST_F(DriverTest, TypesChineseTextAndPressesReturn) {
    HWND edit = Control(L"ed_name");
    ASSERT_TRUE(TypeText(edit, L"张三 abc"));
    ASSERT_TRUE(PressKey(edit, VK_RETURN));
    EXPECT_TRUE(StatusIs(L"return:张三 abc"));
}

TEST_F(DriverTest, ReadsAndSelectsListRowsAndComboItems) {
    HWND list = Control(L"lst_rows");
    const std::vector<std::vector<std::wstring>> rows = {{L"r0", L"甲"}, {L"r1", L"乙"}, {L"r2", L"丙"}};
    // ReadRows gives one vector of cell texts per row; the combo box below yields single-cell
    // rows.
    EXPECT_EQ(ReadRows(list), rows);
    ASSERT_TRUE(SelectItem(list, 2));
    EXPECT_TRUE(StatusIs(L"lst_rows:2"));
    EXPECT_EQ(GetSelectedItem(list), 2);

    HWND combo = Control(L"comb_kind");
    EXPECT_EQ(ReadRows(combo), (std::vector<std::vector<std::wstring>>{{L"全部"}, {L"最近七天"}}));
    ASSERT_TRUE(SelectItem(combo, 1));
    EXPECT_TRUE(StatusIs(L"combo:1"));
}

TEST_F(DriverTest, ChoosesMenuItemsAndLinks) {
    ASSERT_TRUE(Click(Control(L"btn_menu")));
    ASSERT_TRUE(ChooseMenuItem(L"menu_two", kDefaultTimeoutMs, m_process.dwProcessId));
    EXPECT_TRUE(StatusIs(L"menu:menu_two"));
    // The popup must go away once an item is chosen, or later lookups could find a stale menu.
    EXPECT_TRUE(WaitUntil([&] { return !FindTopWindow(L"Tovel_Menu", m_process.dwProcessId); }));
    ASSERT_TRUE(ClickLink(Control(L"lbl_links"), 1));
    EXPECT_TRUE(StatusIs(L"link:1"));
}

TEST_F(DriverTest, ReadsAndAnswersMessageBoxes) {
    ASSERT_TRUE(Click(Control(L"btn_msgbox")));
    MessageBoxInfo box;
    ASSERT_TRUE(WaitMessageBox(box, kDefaultTimeoutMs, m_process.dwProcessId));
    EXPECT_EQ(box.caption, L"提示");
    EXPECT_EQ(box.text, L"你好，世界");
    ASSERT_TRUE(CloseMessageBox(box, IDCANCEL));
    EXPECT_TRUE(StatusIs(L"msgbox:2"));
}

// Each case opens the modal window, checks that its owner is disabled, ends it by OK, by Cancel or
// by closing the window, and checks the status each way gives; closing reports the same status as
// Cancel.
TEST_F(DriverTest, ModalWindowDisablesItsOwnerUntilItEnds) {
    struct Case {
        const wchar_t* action;
        const wchar_t* status;
    };
    const Case cases[] = {{L"btn_ok", L"modal:1"}, {L"btn_cancel", L"modal:2"}, {L"close", L"modal:2"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(Click(Control(L"btn_modal")));
        HWND modal = WaitTopWindow(L"Tovel_SampleModal", kDefaultTimeoutMs, m_process.dwProcessId);
        ASSERT_NE(modal, nullptr);
        // The owner is disabled only while the modal window runs.
        EXPECT_TRUE(WaitUntil([&] { return !IsEnabled(m_main); }));
        if (std::wstring(c.action) == L"close")
            ASSERT_TRUE(CloseTopWindow(modal));
        else
            ASSERT_TRUE(Click(WaitControl(modal, c.action)));
        // The last two cases end with the same status: wait for the window
        // to go, so the status read is this case's own.
        ASSERT_TRUE(WaitWindowGone(modal, kDefaultTimeoutMs));
        EXPECT_TRUE(WaitUntil([&] { return IsEnabled(m_main); })) << "the owner stays disabled";
        EXPECT_TRUE(StatusIs(c.status)) << c.status;
    }
}

// Runs the console driver against the sample window and captures its standard output and error
// through one inherited pipe.
TEST_F(DriverTest, ConsoleDriverPrintsTextsForScripts) {
    ASSERT_TRUE(Click(Control(L"btn_hello")));
    ASSERT_TRUE(StatusIs(L"hello"));
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE readPipe = nullptr, writePipe = nullptr;
    // The read end is made non-inheritable so the child holds only the write end.
    ASSERT_TRUE(::CreatePipe(&readPipe, &writePipe, &sa, 0));
    ::SetHandleInformation(readPipe, HANDLE_FLAG_INHERIT, 0);
    std::wstring cmd = L"\"" + BinFolder() + L"TovelDriver.exe\" rows Tovel_Sample lst_rows";
    STARTUPINFOW si{sizeof(si)};
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writePipe;
    si.hStdError = writePipe;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(
        ::CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
    ::CloseHandle(writePipe);
    std::string out;
    char buf[512];
    DWORD n = 0;
    while (::ReadFile(readPipe, buf, sizeof(buf), &n, nullptr) && n) out.append(buf, n);
    ::WaitForSingleObject(pi.hProcess, 10000);
    // Preset to a nonzero value so that a failed GetExitCodeProcess also fails the check.
    DWORD code = 99;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(readPipe);
    EXPECT_EQ(code, 0u);
    // The driver prints UTF-8, one line per row with cells separated by tabs.
    EXPECT_EQ(tovel::FromUtf8(out), L"r0\t甲\nr1\t乙\nr2\t丙\n");
}

}  // namespace
