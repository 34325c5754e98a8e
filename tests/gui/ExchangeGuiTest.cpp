// Export and import from the record viewer of the real Tovel.exe, as a user
// does it: pick a session, press export, name the file in the system's save
// dialog, wait for the export window's result; delete the session, press
// import, pick the package in the open dialog, and see the session back.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "base/Convert.h"
#include "tests/support/TovelSession.h"
#include "tests/gui/driver/Driver.h"

using namespace tovel::driver;
using namespace tovel::gui;

namespace {

using Rows = std::vector<std::vector<std::wstring>>;
constexpr DWORD kViewerTimeoutMs = 20000;
constexpr DWORD kDialogTimeoutMs = 30000;  // the first file dialog of a process loads the shell
constexpr DWORD kJobTimeoutMs = 60000;

// The skin's default-language texts of the two windows.
const wchar_t kPackageWritten[] = L"消息记录已导出。";
const wchar_t kImported[] = L"消息记录已导入。";
const wchar_t kImportFailed[] = L"导入消息记录失败：所选文件不是有效的消息记录包。";

unsigned long FreshUserId(unsigned slot) { return 110000 + (::GetCurrentProcessId() % 4000) * 8 + slot; }

// The session's message count in the one-to-one list, -1 when it is not listed.
int CountOf(const Rows& rows, const std::wstring& name) {
    for (const auto& row : rows)
        if (row.size() > 2 && row[0] == name) return _wtoi(row[2].c_str());
    return -1;
}

class ExchangeGui : public ::testing::Test {
protected:
    void SetUp() override {
        m_bin = BinFolder();
        ASSERT_TRUE(FileExists(m_bin + L"Tovel.exe"));
        ASSERT_TRUE(m_tool.MakeToolFolder(m_bin));
        m_out = m_tool.ToolFolder() + L"exports\\";
        ASSERT_TRUE(::CreateDirectoryW(m_out.c_str(), nullptr));
    }

    void TearDown() override {
        m_tool.Stop();
        if (m_userId) RemoveTree(LiveDataFolder(m_userId));
    }

    // Demo data of a fresh user, the tool signed in and the viewer open on
    // the one-to-one sessions of all time.
    void OpenViewerOnLiveData(unsigned slot) {
        m_userId = FreshUserId(slot);
        ASSERT_TRUE(MakeLiveData(m_bin, m_userId, L"gui_exchange", 400, 2));
        ASSERT_TRUE(m_tool.Start(m_userId, L"gui_exchange", L"测试用户")) << "no main window after signing in";
        ASSERT_TRUE(Click(WaitControl(m_tool.Main(), L"btn_view")));
        m_viewer = WaitTopWindow(L"Tovel_MsgMgrWindow", kViewerTimeoutMs, m_tool.Pid());
        ASSERT_NE(m_viewer, nullptr) << "no viewer";
        m_sessions = WaitControl(m_viewer, L"list_msgtype_session");
        ASSERT_FALSE(WaitRows().empty()) << "no one-to-one session";
        ASSERT_TRUE(ClearSelection(m_sessions));
        ASSERT_TRUE(SelectItem(WaitControl(m_viewer, L"comb_searchtimetype"), 0));
        ASSERT_TRUE(WaitRefilled()) << "the list was not read again for all time";
    }

    // The viewer selects the first row whenever it fills its list: once the
    // selection was cleared, a selected first row shows the list read anew.
    bool WaitRefilled() {
        return WaitUntil([&] { return GetSelectedItem(m_sessions) == 0; }, kViewerTimeoutMs);
    }

    Rows WaitRows() {
        Rows rows;
        WaitUntil([&] { return !(rows = ReadRows(m_sessions)).empty(); }, kViewerTimeoutMs);
        return rows;
    }

    // Presses `button` of the viewer and answers the file dialog it opens with `path`.
    void ChooseThrough(const wchar_t* button, const std::wstring& path) {
        HWND control = WaitControl(m_viewer, button);
        ASSERT_TRUE(WaitUntil([&] { return IsEnabled(control); })) << "the viewer's button stays disabled";
        ASSERT_TRUE(Click(control));
        HWND dialog = WaitFileDialog(kDialogTimeoutMs, m_tool.Pid());
        ASSERT_NE(dialog, nullptr) << "no file dialog";
        EXPECT_EQ(::GetWindow(dialog, GW_OWNER), m_viewer) << "the dialog is not the viewer's";
        ASSERT_TRUE(ChooseFile(dialog, path, kDialogTimeoutMs)) << "the dialog did not take the name";
    }

    // Waits for `window`'s prompt to read `text`, presses `closeButton` and waits until it is gone.
    void FinishWindow(const wchar_t* windowClass, const wchar_t* prompt, const std::wstring& text,
                      const wchar_t* closeButton) {
        HWND window = WaitTopWindow(windowClass, kViewerTimeoutMs, m_tool.Pid());
        ASSERT_NE(window, nullptr) << "no window " << windowClass;
        HWND label = WaitControl(window, prompt);
        EXPECT_TRUE(WaitText(label, text, kJobTimeoutMs)) << "the prompt reads something else";
        HWND close = WaitControl(window, closeButton);
        ASSERT_TRUE(WaitUntil([&] { return IsVisible(close); }));
        ASSERT_TRUE(WaitUntil([&] { return Click(close); }));
        ASSERT_TRUE(WaitWindowGone(window, 10000));
    }

    std::wstring m_bin, m_out;
    TovelSession m_tool;
    unsigned long m_userId = 0;
    HWND m_viewer = nullptr;
    HWND m_sessions = nullptr;
};

TEST_F(ExchangeGui, PackageRestoresADeletedSessionAndAForeignFileChangesNothing) {
    OpenViewerOnLiveData(0);
    const Rows before = WaitRows();
    const std::wstring name = before[0][0];
    const int count = CountOf(before, name);
    ASSERT_GT(count, 0);

    // Export: a name typed without extension becomes a ".zip" package.
    ASSERT_TRUE(SelectItem(m_sessions, 0));
    ChooseThrough(L"btn_export", m_out + L"package");
    FinishWindow(L"Tovel_ExportMsg", L"lbl_prompt", kPackageWritten, L"btn_close");
    const std::string zip = ReadFileBytes(m_out + L"package.zip");
    ASSERT_EQ(zip.compare(0, 2, "PK"), 0) << "no zip package";
    EXPECT_NE(zip.find("contacts.db"), std::string::npos);
    EXPECT_NE(zip.find("msg.db"), std::string::npos);

    // Delete the whole session (the delete window's default choice).
    ASSERT_TRUE(SelectItem(m_sessions, 0));
    ::PostMessageW(m_sessions, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(m_sessions), -1);
    ASSERT_TRUE(ChooseMenuItem(L"menu_msgmgr_list_del", kDefaultTimeoutMs, m_tool.Pid()));
    HWND del = WaitTopWindow(L"Tovel_DelMsgWindow", 10000, m_tool.Pid());
    ASSERT_NE(del, nullptr) << "no delete window";
    ASSERT_TRUE(WaitUntil([&] { return Click(WaitControl(del, L"btn_Ok")); }));
    ASSERT_TRUE(WaitWindowGone(del, 10000));
    ASSERT_TRUE(WaitUntil([&] { return CountOf(ReadRows(m_sessions), name) < 0; }, kViewerTimeoutMs))
        << "the session was not deleted";

    // Import the package: the viewer refreshes and the session is back, whole.
    ChooseThrough(L"btn_import", m_out + L"package.zip");
    FinishWindow(L"Tovel_ImportMsg", L"lbl_im_prompt", kImported, L"btn_im_close");
    EXPECT_TRUE(WaitUntil([&] { return CountOf(ReadRows(m_sessions), name) == count; }, kViewerTimeoutMs))
        << "the session is not restored with its " << count << " messages";
    const Rows restored = ReadRows(m_sessions);

    // A file that is no package: the failure text, and the records as they were.
    {
        HANDLE file =
            ::CreateFileW((m_out + L"notes.zip").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ::WriteFile(file, "not a package", 13, &written, nullptr);
        ::CloseHandle(file);
    }
    ASSERT_TRUE(ClearSelection(m_sessions));
    ChooseThrough(L"btn_import", m_out + L"notes.zip");
    FinishWindow(L"Tovel_ImportMsg", L"lbl_im_prompt", kImportFailed, L"btn_im_close");
    ASSERT_TRUE(WaitRefilled()) << "the list was not read again after the import";
    EXPECT_EQ(ReadRows(m_sessions), restored);
}

TEST_F(ExchangeGui, TranscriptModeWritesTheSessionAsRtf) {
    // The client's setting chooses the RTF transcript; the viewer then offers no import.
    const std::wstring config = m_tool.ToolFolder() + L"App.config";
    std::string text = ReadFileBytes(config);
    const size_t at = text.find("ExportMsgMode=\"0\"");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 17, "ExportMsgMode=\"1\"");
    {
        HANDLE file = ::CreateFileW(config.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        ::CloseHandle(file);
    }
    OpenViewerOnLiveData(1);
    EXPECT_FALSE(IsVisible(WaitControl(m_viewer, L"btn_import")));
    const Rows rows = WaitRows();
    const int count = CountOf(rows, rows[0][0]);
    ASSERT_GT(count, 0);

    ASSERT_TRUE(SelectItem(m_sessions, 0));
    ChooseThrough(L"btn_export", m_out + L"transcript");
    FinishWindow(L"Tovel_ExportMsg", L"lbl_prompt", L"导出完成，共导出 " + std::to_wstring(count) + L" 条消息。",
                 L"btn_close");
    const std::string rtf = ReadFileBytes(m_out + L"transcript.rtf");
    ASSERT_EQ(rtf.compare(0, 22, "{\\rtf1\\ansi\\ansicpg936"), 0) << "no transcript";
    EXPECT_EQ(rtf.substr(rtf.size() - 10), "\\cf0\\par }");
    // One blue sender line per message besides the header line (failed messages give none).
    size_t senderLines = 0;
    for (size_t i = rtf.find("\\cf1\\par "); i != std::string::npos; i = rtf.find("\\cf1\\par ", i + 1)) ++senderLines;
    EXPECT_GT(senderLines, 1u);
    EXPECT_LE(senderLines, static_cast<size_t>(count) + 1);
}

TEST_F(ExchangeGui, WebPagesOfTheSelectedSessionAndOfEveryKind) {
    OpenViewerOnLiveData(2);
    const Rows rows = WaitRows();
    const int count = CountOf(rows, rows[0][0]);
    ASSERT_GT(count, 0);
    const struct {
        const wchar_t* item;
        const wchar_t* folder;
        bool link;
    } runs[] = {{L"menu_html_session", L"one\\", false}, {L"menu_html_all", L"all\\", true}};
    for (const auto& run : runs) {
        const std::wstring folder = m_out + run.folder;
        ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
        ASSERT_TRUE(SelectItem(m_sessions, 0));
        HWND button = WaitControl(m_viewer, L"btn_export_html");
        ASSERT_TRUE(Click(button));
        ASSERT_TRUE(ChooseMenuItem(run.item, kDefaultTimeoutMs, m_tool.Pid())) << "no choice " << run.item;
        HWND dialog = WaitFileDialog(kDialogTimeoutMs, m_tool.Pid());
        ASSERT_NE(dialog, nullptr) << "no file dialog";
        ASSERT_TRUE(ChooseFile(dialog, folder + L"index.html", kDialogTimeoutMs));
        HWND window = WaitTopWindow(L"Tovel_HtmlExport", kViewerTimeoutMs, m_tool.Pid());
        ASSERT_NE(window, nullptr) << "no web page export window";
        if (run.link) {
            ASSERT_TRUE(Click(WaitControl(window, L"chk_link_files")));
        }
        ASSERT_TRUE(Click(WaitControl(window, L"btn_start")));
        HWND progress = WaitControl(window, L"lbl_progress");
        HWND close = WaitControl(window, L"btn_close");
        ASSERT_TRUE(WaitUntil([&] { return IsVisible(close); }, kJobTimeoutMs)) << "the export did not end";
        // The demo data names some received files that are not on disk: the
        // export lists each and never calls itself complete then.
        const std::wstring ending = GetText(progress);
        const std::wstring failures = GetText(WaitControl(window, L"lbl_failures"));
        const bool complete = ending.rfind(L"导出完成。", 0) == 0;
        EXPECT_TRUE(complete ? failures.empty() : (ending.rfind(L"导出不完整：", 0) == 0 && !failures.empty()))
            << tovel::ToUtf8(ending) << "\n" << tovel::ToUtf8(failures);
        for (size_t line = failures.find(L'\n'); line != std::wstring::npos; line = failures.find(L'\n', line + 1)) {
            const size_t end = failures.find(L'\n', line + 1);
            const std::wstring item = failures.substr(line + 1, end == std::wstring::npos ? end : end - line - 1);
            EXPECT_TRUE(item == L"……" || (item.size() > 6 && item.compare(item.size() - 6, 6, L"：文件不存在") == 0))
                << "only missing received files fail: " << tovel::ToUtf8(item);
        }
        if (run.link) {
            EXPECT_FALSE(complete) << "the demo data of every kind misses some received files";
        }
        ASSERT_TRUE(WaitUntil([&] { return Click(close); }));
        ASSERT_TRUE(WaitWindowGone(window, 10000));

        const std::string index = ReadFileBytes(folder + L"index.html");
        ASSERT_EQ(index.compare(0, 15, "<!DOCTYPE html>"), 0) << "no index page";
        const size_t rowsInIndex = [&] {
            size_t n = 0;
            for (size_t i = index.find("<tr><td>"); i != std::string::npos; i = index.find("<tr><td>", i + 1)) ++n;
            return n;
        }();
        if (run.link) {
            EXPECT_GT(rowsInIndex, 3u) << "every kind's conversations";
            EXPECT_NE(index.find("<td>接收的文件</td>"), std::string::npos);
        } else {
            EXPECT_EQ(rowsInIndex, 1u);
            EXPECT_NE(index.find("<td class=\"n\">" + std::to_string(count) + "</td>"), std::string::npos)
                << "the session's " << count << " messages";
        }
    }
}

}  // namespace
