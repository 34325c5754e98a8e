// Tovel.exe started as a user starts it: the login window with the engine's
// sign-in page comes up; signing in leads to the main window, closing the
// login window ends the program. Both end with exit code 0. The tool runs
// from a private copy of its folder: signing in writes its settings file.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/support/TovelSession.h"

namespace {

struct FindWindowOf {
    DWORD processId;
    const wchar_t* className;
    HWND found = nullptr;
};

BOOL CALLBACK MatchWindow(HWND hwnd, LPARAM param) {
    auto* f = reinterpret_cast<FindWindowOf*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    wchar_t className[64] = {};
    GetClassNameW(hwnd, className, 64);
    if (pid == f->processId && wcscmp(className, f->className) == 0 && IsWindowVisible(hwnd)) {
        f->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK MatchTopOrChild(HWND hwnd, LPARAM param) {
    if (!MatchWindow(hwnd, param)) return FALSE;
    EnumChildWindows(hwnd, MatchWindow, param);
    return reinterpret_cast<FindWindowOf*>(param)->found ? FALSE : TRUE;
}

HWND FindProcessWindow(DWORD processId, const wchar_t* className) {
    FindWindowOf f{processId, className};
    EnumWindows(MatchTopOrChild, reinterpret_cast<LPARAM>(&f));
    return f.found;
}

// The process's visible window of that class (top-level or child).
HWND WaitForWindow(DWORD processId, const wchar_t* className, HANDLE process, DWORD ms) {
    DWORD until = GetTickCount() + ms;
    while (GetTickCount() < until) {
        if (HWND hwnd = FindProcessWindow(processId, className)) return hwnd;
        if (WaitForSingleObject(process, 100) == WAIT_OBJECT_0) return nullptr;
    }
    return nullptr;
}

class TovelExe : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tool.MakeToolFolder(tovel::gui::BinFolder())) << "cannot lay out a tool folder";
        const std::wstring exe = m_tool.ToolFolder() + L"Tovel.exe";
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        std::wstring commandLine = L"\"" + exe + L"\"";
        ASSERT_TRUE(CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                                   m_tool.ToolFolder().c_str(), &si, &m_process));
        m_login = WaitForWindow(m_process.dwProcessId, L"Tovel_Login", m_process.hProcess, 30000);
        ASSERT_NE(m_login, nullptr) << "the login window did not come up";
        m_host = WaitForWindow(m_process.dwProcessId, L"WkeWebkit2", m_process.hProcess, 10000);
        ASSERT_NE(m_host, nullptr) << "the login window holds no web view";
    }

    void TearDown() override {
        if (m_process.hProcess) {
            if (WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT) {
                TerminateProcess(m_process.hProcess, 99);
                WaitForSingleObject(m_process.hProcess, 10000);  // before its folder is removed
            }
            CloseHandle(m_process.hProcess);
            CloseHandle(m_process.hThread);
        }
        for (const wchar_t* name : {L"TOVEL_DEMO_USER_ID", L"TOVEL_DEMO_LOGIN", L"TOVEL_DEMO_NAME"})
            SetEnvironmentVariableW(name, nullptr);
    }

    DWORD WaitForExit(DWORD ms) {
        DWORD code = STILL_ACTIVE;
        if (WaitForSingleObject(m_process.hProcess, ms) == WAIT_OBJECT_0) GetExitCodeProcess(m_process.hProcess, &code);
        return code;
    }

    tovel::gui::TovelSession m_tool;  // only its private tool folder
    PROCESS_INFORMATION m_process = {};
    HWND m_login = nullptr;
    HWND m_host = nullptr;
};

class TovelExeDemoUser : public TovelExe {
protected:
    void SetUp() override {
        // The sign-in page fills its form from these (as for "make run").
        SetEnvironmentVariableW(L"TOVEL_DEMO_USER_ID", L"12345");
        SetEnvironmentVariableW(L"TOVEL_DEMO_LOGIN", L"zhangsan");
        SetEnvironmentVariableW(L"TOVEL_DEMO_NAME", L"张三");
        TovelExe::SetUp();
    }
};

TEST_F(TovelExeDemoUser, SignInLeadsToTheMainWindowAndExitsWithZero) {
    // Enter on the page submits the form; until the page has loaded it is
    // ignored, so press it again until the login window goes.
    DWORD until = GetTickCount() + 30000;
    while (IsWindow(m_login) && GetTickCount() < until) {
        PostMessageW(m_host, WM_KEYDOWN, VK_RETURN, 1);
        Sleep(300);
    }
    ASSERT_FALSE(IsWindow(m_login)) << "signing in did not close the login window";
    HWND main = WaitForWindow(m_process.dwProcessId, L"Tovel_Main", m_process.hProcess, 30000);
    ASSERT_NE(main, nullptr) << "no main window after signing in";
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForExit(30000), 0u);
}

TEST_F(TovelExe, ClosingTheLoginWindowExitsWithZero) {
    PostMessageW(m_login, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForExit(30000), 0u);
}

}  // namespace
