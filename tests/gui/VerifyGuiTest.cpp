// Verify driven from outside through the real Tovel.exe: from the finished
// backup window and from the main window's backup menu, on a whole copy, on a
// changed one and on one without a manifest.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "tests/gui/ToolWindowTest.h"

using namespace tovel::driver;
using namespace tovel::gui;

namespace {

// Bounds the wait for a backup to reach its finished status; the verify timeout below bounds the
// wait for the verify window's end text, and the user id base goes to FreshUserId with this file's
// only slot, 0.
constexpr DWORD kBackupTimeoutMs = 120000;
constexpr DWORD kVerifyTimeoutMs = 60000;
constexpr unsigned long kUserIds = 58000;

// Checks the length first, so the compare never starts before the beginning of text; an empty tail
// always matches, and "a\FileRecv\x.txt" ends with "FileRecv\x.txt".
bool EndsWith(const std::wstring& text, const std::wstring& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class VerifyWindow : public ToolWindowTest {
protected:
    bool Menu(const wchar_t* button, const wchar_t* item) {
        return Click(WaitControl(m_main, button)) && ChooseMenuItem(item, kDefaultTimeoutMs, m_tool.Pid());
    }

    // Waits for the verify window's end text and returns it.
    std::wstring EndText(HWND verify) {
        HWND result = WaitControl(verify, L"lbl_result");
        std::wstring text;
        // The text is captured inside the predicate, so the returned value is the one that ended
        // the wait; on timeout the last read, possibly empty, is returned and only a non-fatal
        // failure is recorded.
        EXPECT_TRUE(
            WaitUntil([&] { return IsVisible(result) && !(text = GetText(result)).empty(); }, kVerifyTimeoutMs));
        // A finished verify must leave OK enabled, otherwise the window could not be closed.
        EXPECT_TRUE(IsEnabled(WaitControl(verify, L"btn_ok"))) << "no way to close the finished window";
        return text;
    }

    // Lines of the copy's manifest.
    size_t ManifestLines() {
        // The manifest sits beside the data folder, named after the user id.
        const std::string text = ReadFileBytes(m_tool.ToolFolder() + L"Yvo_Data\\backup-" + std::to_wstring(m_userId) + L".sha256");
        size_t n = 0;
        // Counts newline bytes, so a last line without a newline is not counted and an empty read
        // gives 0.
        for (char c : text) n += c == '\n';
        return n;
    }

    HWND OpenVerifyFromMenu() {
        // A failed menu choice is recorded but not fatal; the caller still gets the window wait's
        // result and null-checks it.
        EXPECT_TRUE(Menu(L"btn_backup", L"menu_verify"));
        return WaitTopWindow(L"Tovel_VerifyWnd", 15000, m_tool.Pid());
    }
};

TEST_F(VerifyWindow, AfterABackupTheCopyVerifiesAndAChangedFileIsListed) {
    m_userId = FreshUserId(kUserIds, 0);
    m_login = L"gui_verify";
    ASSERT_TRUE(MakeLiveData(m_bin, m_userId, m_login));
    SignIn();

    // From the finished backup window.
    ASSERT_TRUE(Menu(L"btn_backup", L"menu_backup"));
    HWND fetch = WaitTopWindow(L"Tovel_Fetch", 15000, m_tool.Pid());
    ASSERT_NE(fetch, nullptr);
    ASSERT_TRUE(WaitText(WaitControl(fetch, L"lbl_info"), L"状态: 已完成", kBackupTimeoutMs));
    HWND link = WaitControl(fetch, L"lbl_verify");
    ASSERT_TRUE(WaitUntil([&] { return IsVisible(link); }));
    ASSERT_TRUE(ClickLink(link, 0));
    HWND verify = WaitTopWindow(L"Tovel_VerifyWnd", 15000, m_tool.Pid());
    ASSERT_NE(verify, nullptr) << "the link opens no verify window";
    // Read after the backup finished, so the count matches what the verify window checks.
    const size_t listed = ManifestLines();
    // More than three lines means more than the three databases alone were listed.
    ASSERT_GT(listed, 3u) << "the backup wrote no manifest";
    EXPECT_EQ(EndText(verify), L"已校验 " + std::to_wstring(listed) + L" 个文件，全部一致");
    EXPECT_FALSE(IsVisible(WaitControl(verify, L"lst_problems")));
    ASSERT_TRUE(Click(WaitControl(verify, L"btn_ok")));
    ASSERT_TRUE(WaitWindowGone(verify));
    ASSERT_TRUE(Click(WaitControl(fetch, L"btn_ok")));
    ASSERT_TRUE(WaitWindowGone(fetch, 10000));
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(m_main) && IsWindowEnabled(m_main); }));

    // From the menu, on a copy where one received file lost its last byte.
    std::vector<std::wstring> received;
    const std::wstring files = m_tool.ToolFolder() + L"Yvo_Files\\" + std::to_wstring(m_userId) + L"\\FileRecv\\";
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((files + L"*").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do {
        // Folders and empty files are skipped, because a byte must be cut from the chosen file.
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && data.nFileSizeLow > 0)
            received.push_back(data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    ASSERT_FALSE(received.empty());
    HANDLE file = CreateFileW((files + received[0]).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    // A file of N bytes is cut to N-1: the pointer moves to N-1 and SetEndOfFile ends the file
    // there, so its size and contents no longer match the manifest.
    size.QuadPart -= 1;
    SetFilePointerEx(file, size, nullptr, FILE_BEGIN);
    SetEndOfFile(file);
    CloseHandle(file);

    verify = OpenVerifyFromMenu();
    ASSERT_NE(verify, nullptr) << "the menu opens no verify window";
    const std::wstring text = EndText(verify);
    // Only the one truncated file may be counted.
    EXPECT_NE(text.find(L"发现 1 个问题"), std::wstring::npos) << "end text does not count one problem";
    const auto rows = ReadRows(WaitControl(verify, L"lst_problems"));
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_GE(rows[0].size(), 2u);
    // The first column holds a longer path, so only its tail is compared.
    EXPECT_TRUE(EndsWith(rows[0][0], L"FileRecv\\" + received[0])) << "another file listed";
    EXPECT_EQ(rows[0][1], L"已改变");
    EXPECT_TRUE(IsVisible(WaitControl(verify, L"lbl_advice")));
    ASSERT_TRUE(Click(WaitControl(verify, L"btn_ok")));
    ASSERT_TRUE(WaitWindowGone(verify));

    // A copy from before manifests: said so, with a new backup on offer.
    ASSERT_TRUE(DeleteFileW((m_tool.ToolFolder() + L"Yvo_Data\\backup-" + std::to_wstring(m_userId) + L".sha256").c_str()));
    verify = OpenVerifyFromMenu();
    ASSERT_NE(verify, nullptr);
    EXPECT_NE(EndText(verify).find(L"没有校验清单"), std::wstring::npos);
    HWND backup = WaitControl(verify, L"btn_backup");
    ASSERT_TRUE(IsVisible(backup)) << "no offer to back up";
    ASSERT_TRUE(Click(backup));
    ASSERT_TRUE(WaitWindowGone(verify));
    // The offer runs the backup command: an earlier copy exists, so it asks first.
    MessageBoxInfo box;
    ASSERT_TRUE(WaitMessageBox(box, kDefaultTimeoutMs, m_tool.Pid()));
    EXPECT_EQ(box.text, L"本操作将会覆盖已备份的聊天记录，是否继续？");
    // Cancelling the overwrite prompt starts no backup, and the main window must come back usable.
    ASSERT_TRUE(CloseMessageBox(box, IDCANCEL));
    EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(m_main) && IsWindowEnabled(m_main); }));
}

}  // namespace
