// The exported host functions and the host-call wrappers, in a process whose
// executable exports them (this test links the exports' objects), with the
// engine not started.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "config/XmlConfiger.h"
#include "base/Convert.h"
#include "host/EngineBootstrap.h"
#include "host/HostApi.h"
#include "host/HostCalls.h"
#include "base/LogCapture.h"

namespace {

using tovel::LogCapture;

// "[Label L000123] text\n" with any line number.
::testing::AssertionResult IsLogLine(const std::wstring& line, const std::wstring& label, const std::wstring& text) {
    // A matching line is the head, six digits, "] " (2 characters), the text, then a newline. For
    // label X and text t, "[X L000123] t\n" is 4 + 8 + 1 + 1 = 14 characters.
    const std::wstring head = L"[" + label + L" L";
    if (line.size() == head.size() + 8 + text.size() + 1 && line.compare(0, head.size(), head) == 0 &&
        line.compare(head.size() + 6, 2, L"] ") == 0 && line.compare(head.size() + 8, text.size(), text) == 0 &&
        line.back() == L'\n')
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "log line was: " << tovel::ToUtf8(line);
}

// Argument errors give YVO_E_INVALIDARG and one log line naming the parameter. Valid ids give
// YVO_E_NOTIMPL without logging while no engine is started.
TEST(HostExportsStopped, QueryInterfaceChecksArgumentsAndFindsNothing) {
    struct Case {
        const wchar_t* id;
        bool withOut;
        YVORESULT expected;
        const wchar_t* logText;  // null: no log line
    };
    const Case cases[] = {
        {nullptr, true, YVO_E_INVALIDARG, L"Parameter pctszIID is NULL"},
        {YVO_IID_ENGINE, false, YVO_E_INVALIDARG, L"Parameter ppvIObject is NULL"},
        {YVO_IID_ENGINE, true, YVO_E_NOTIMPL, nullptr},
        {YVO_IID_LOGGER, true, YVO_E_NOTIMPL, nullptr},
    };
    for (const Case& c : cases) {
        LogCapture log;
        void* pv = reinterpret_cast<void*>(1);
        EXPECT_EQ(YvoQueryInterface(c.id, c.withOut ? &pv : nullptr), c.expected);
        auto lines = log.Lines();
        if (c.logText) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(IsLogLine(lines[0], L"YvoQueryInterface", c.logText));
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

// With nothing started, each export logs the object it lacks exactly once and returns zero.
TEST(HostExportsStopped, ServiceExportsLogTheMissingObjectAndReturnZero) {
    LogCapture log;
    EXPECT_EQ(YvoUIGetLogger(nullptr, nullptr), nullptr);
    EXPECT_EQ(YvoSendEvent(578, 0), 0);
    EXPECT_EQ(YvoRegisterEvent(
                  578, [](UINT, ULONG_PTR, void*) {}, nullptr),
              0);
    EXPECT_EQ(YvoUnregisterEvent(578, nullptr), 0);
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(IsLogLine(lines[0], L"YvoUIGetLogger", L"Parameter s_pILogger is NULL"));
    EXPECT_TRUE(IsLogLine(lines[1], L"YvoSendEvent", L"Parameter s_pIEventMgr is NULL"));
    EXPECT_TRUE(IsLogLine(lines[2], L"YvoRegisterEvent", L"Parameter s_pIEventMgr is NULL"));
    EXPECT_TRUE(IsLogLine(lines[3], L"YvoUnregisterEvent", L"Parameter s_pIEventMgr is NULL"));
}

TEST(HostExportsStopped, UninitPluginWithoutEngineOnlyLogs) {
    LogCapture log;
    UninitPlugin();
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(IsLogLine(lines[0], L"UninitPlugin", L"Parameter s_pIEngine is NULL"));
}

// No configuration is open, so reads return 0 whatever default or buffer is passed (LogLevel asks
// for default 3 and still gets 0), and writes return FALSE.
TEST(HostExportsStopped, AttributesOfAClosedStoreAreZero) {
    wchar_t buffer[16] = L"preset";
    EXPECT_EQ(YvoUIGetAttributeStr(L"YvoApp\\Engine", L"LogFile", buffer, 16, TRUE), 0);
    EXPECT_EQ(YvoUIGetAttributeInt(L"YvoApp\\Engine", L"LogLevel", 3, TRUE), 0);
    EXPECT_EQ(YvoUISetAttributeStr(L"YvoApp\\Engine", L"LogFile", L"x.log"), FALSE);
    // The feature switch reads through the export, and finds the store closed.
    EXPECT_EQ(YvoHostGetFunctionSwitch(L"FastLoadContacts"), 0);
}

// The application configuration opened on a small file of the test's own.
class HostExportsWithConfig : public ::testing::Test {
protected:
    // The configuration is opened under AppConfigLock because the exports read the same store.
    // Open returning 0 means success. The file has the CloudDisk element in two letter cases.
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        m_path = std::wstring(temp) + L"tovel-hostapi-" + std::to_wstring(GetCurrentProcessId()) + L".config";
        std::ofstream(std::filesystem::path(m_path), std::ios::binary)
            << "<YvoApp><Function FastLoadContacts=\"1\"><CloudDisk_Mersa Enable=\"1\"/>"
               "<CLOUDDISK_MERSA Enable=\"1\"/></Function><Engine LogFile=\"abcd\"/></YvoApp>";
        std::lock_guard<std::recursive_mutex> lock(tovel::AppConfigLock());
        ASSERT_EQ(tovel::AppConfig().Open(m_path.c_str(), nullptr, false), 0);
    }
    // The store is closed under the lock before its file is deleted.
    void TearDown() override {
        {
            std::lock_guard<std::recursive_mutex> lock(tovel::AppConfigLock());
            tovel::AppConfig().Close();
        }
        DeleteFileW(m_path.c_str());
    }
    std::string FileText() {
        std::ifstream in(std::filesystem::path(m_path), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::wstring m_path;
};

// The exact path CloudDisk_Mersa reads 0 even though the file sets Enable="1". A path that is not
// configured also reads 0.
TEST_F(HostExportsWithConfig, CloudDiskSwitchIsAlwaysOffForTheExactPath) {
    struct Case {
        const wchar_t* path;
        int expected;
    };
    const Case cases[] = {
        {L"YvoApp\\Function\\CloudDisk_Mersa", 0},
        {L"YvoApp\\Function\\CLOUDDISK_MERSA", 1},  // other letter case is an ordinary read
    };
    for (const Case& c : cases) EXPECT_EQ(YvoUIGetAttributeInt(c.path, L"Enable", 7, TRUE), c.expected) << c.path;
    EXPECT_EQ(YvoHostGetFunctionSwitch(L"FastLoadContacts"), 1);
    EXPECT_EQ(YvoHostGetFunctionSwitch(L"NotConfigured"), 0);
}

TEST_F(HostExportsWithConfig, StringAttributesFollowTheStoreAndWritesAreSaved) {
    wchar_t small[4] = L"";
    // "abcd" needs 5 characters with its terminator, so a 4-character buffer gives -5. A buffer of
    // 16 gives the length 4.
    EXPECT_EQ(YvoUIGetAttributeStr(L"YvoApp\\Engine", L"LogFile", small, 4, TRUE), -5);
    wchar_t buffer[16] = L"";
    EXPECT_EQ(YvoUIGetAttributeStr(L"YvoApp\\Engine", L"LogFile", buffer, 16, TRUE), 4);
    EXPECT_STREQ(buffer, L"abcd");

    EXPECT_EQ(YvoUISetAttributeStr(nullptr, L"a", L"b"), FALSE);
    EXPECT_EQ(YvoUISetAttributeStr(L"YvoApp\\Engine", nullptr, L"b"), FALSE);
    // Writing to a path that does not exist creates its elements. The text is later checked in the
    // file as UTF-8 bytes.
    EXPECT_EQ(YvoUISetAttributeStr(L"YvoApp\\New\\Element", L"Name", L"\u503C"), TRUE);
    EXPECT_EQ(YvoUISetAttributeInt(L"YvoApp\\App", L"SetupTimestamp", 42), TRUE);
    EXPECT_EQ(YvoUIGetAttributeInt(L"YvoApp\\App", L"SetupTimestamp", 0, TRUE), 42);
    {
        std::lock_guard<std::recursive_mutex> lock(tovel::AppConfigLock());
        EXPECT_TRUE(tovel::AppConfig().IsModified());
        // Closing a modified store saves it, and FileText then reads the saved file.
        tovel::AppConfig().Close();
    }
    std::string text = FileText();
    EXPECT_NE(text.find("<Element Name=\"\xE5\x80\xBC\""), std::string::npos) << text;
    EXPECT_NE(text.find("SetupTimestamp=\"42\""), std::string::npos) << text;
}

// A borderless window, so that its client area is its whole rectangle.
HWND MakeWindow(int width, int height) {
    // WS_POPUP and the STATIC class give a window without borders, and the test checks that its
    // client height equals its height.
    return CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, width, height, nullptr, nullptr, nullptr, nullptr);
}

TEST(HostCenterWindow, CentresAndKeepsATallWindowTopOnScreen) {
    const int sw = GetSystemMetrics(SM_CXSCREEN);
    const int sh = GetSystemMetrics(SM_CYSCREEN);
    struct Case {
        int width, height, x, y;
    };
    // The expected left is (screen - width) / 2 in integer division; for example, a screen width
    // of 1920 and width 301 give 809. A window taller than the screen goes to top 10 instead of a
    // negative top.
    const Case cases[] = {
        {301, 201, (sw - 301) / 2, (sh - 201) / 2},
        {200, sh + 100, (sw - 200) / 2, 10},
        {sw + 41, 100, (sw - (sw + 41)) / 2, (sh - 100) / 2},  // x may be negative
    };
    for (const Case& c : cases) {
        HWND hWnd = MakeWindow(c.width, c.height);
        ASSERT_NE(hWnd, nullptr);
        RECT client;
        GetClientRect(hWnd, &client);
        ASSERT_EQ(client.bottom, c.height);
        EXPECT_TRUE(YvoHostCenterWindow(hWnd));  // the wrapper finds this executable's export
        RECT rc;
        GetWindowRect(hWnd, &rc);
        EXPECT_EQ(rc.left, c.x) << c.width << "x" << c.height;
        EXPECT_EQ(rc.top, c.y) << c.width << "x" << c.height;
        EXPECT_EQ(rc.bottom - rc.top, c.height);
        DestroyWindow(hWnd);
    }
}

// QueryInterface goes through this executable's export and logs nothing. GetLanguage and
// GetErrorLangInfo find no export, so the first returns null and the second returns the fallback
// pointer itself. Each call logs its fallback again.
TEST(HostCalls, WrappersUseTheExportsAndFallBackForTheTwoMissingNames) {
    LogCapture log;
    void* pv = nullptr;
    EXPECT_EQ(YvoHostQueryInterface(YVO_IID_ENGINE, &pv), YVO_E_NOTIMPL);  // through the export: no line
    EXPECT_EQ(YvoHostGetLanguage(1), nullptr);
    EXPECT_EQ(YvoHostGetLanguage(2), nullptr);
    const wchar_t* fallback = L"\u6570\u636E\u5E93\u6253\u5F00\u5931\u8D25";
    EXPECT_EQ(YvoHostGetErrorLangInfo(5001, fallback), fallback);
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u);
    // The failed lookup is kept, and every call logs its fallback.
    EXPECT_TRUE(IsLogLine(lines[0], L"YvoHostGetLanguage", L"Parameter s_pfnGetLanguage is NULL"));
    EXPECT_TRUE(IsLogLine(lines[1], L"YvoHostGetLanguage", L"Parameter s_pfnGetLanguage is NULL"));
    EXPECT_TRUE(IsLogLine(lines[2], L"YvoHostGetErrorLangInfo", L"Parameter s_pfnGetErrorLangInfo is NULL"));
}

TEST(HostExportTable, ToolExecutableExportsTheTenFunctions) {
    const char* bin = getenv("TOVEL_BIN");
    // TOVEL_BIN is tried first; otherwise Tovel.exe is taken from beside the test executable.
    std::wstring exe = (bin ? tovel::FromUtf8(bin) + L"\\" : std::wstring()) + L"Tovel.exe";
    if (GetFileAttributesW(exe.c_str()) == INVALID_FILE_ATTRIBUTES) {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        exe = std::wstring(self);
        exe = exe.substr(0, exe.find_last_of(L'\\') + 1) + L"Tovel.exe";
    }
    // DONT_RESOLVE_DLL_REFERENCES maps the executable for GetProcAddress without loading its
    // dependencies or running its entry point.
    HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(module, nullptr) << "Tovel.exe not found beside the tests";
    for (const char* name : {"YvoQueryInterface", "YvoUIGetLogger", "YvoSendEvent", "YvoRegisterEvent",
                             "YvoUnregisterEvent", "YvoUIGetAttributeStr", "YvoUISetAttributeStr",
                             "YvoUIGetAttributeInt", "YvoUISetAttributeInt", "YvoCenterWindow"}) {
        EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
    }
    // These two names must not be exported.
    for (const char* name : {"YvoGetLanguage", "YvoGetErrorLangInfo"}) EXPECT_EQ(GetProcAddress(module, name), nullptr);
    FreeLibrary(module);
}

}  // namespace
