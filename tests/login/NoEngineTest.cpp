// The login window when the web engine is missing: the web view control has
// no host window, loading a page only stores the address, and the window
// still shows and can be closed.
#include "login/LoginWnd.h"

#include "login/WebEngine.h"

#include <gtest/gtest.h>

namespace {

TEST(LoginWindowWithoutEngine, ShowsWithoutAPageAndCanBeClosed) {
    UiLib::CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr));
    UiLib::CPaintManagerUI::SetResourcePath((UiLib::CPaintManagerUI::GetInstancePath() + L"skin").c_str());
    ASSERT_EQ(s_hWkeModule, nullptr);  // LoadWebEngine is never called here

    C_LoginWnd* wnd = C_LoginWnd::GetObjectW(true);
    ASSERT_NE(wnd, nullptr);
    wke2::CWkeWebkit2UI* web = wnd->GetWebLogin();
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->GetHostWindow(), nullptr);
    EXPECT_EQ(web->GetWebView(), nullptr);
    EXPECT_EQ(wnd->LoadLoginPage(L"https://im.tamvi.example/tovel/login/"), 1);
    RECT rc = {0, 0, 200, 100};
    web->SetPos(rc);  // moves nothing

    // jsMsgBox is never reached without an engine. Once the modal loop runs,
    // a timer of the window notes whether the window is on screen and closes
    // it as a user would; the window then closes normally.
    static bool s_shownInLoop = false;
    s_shownInLoop = false;
    ASSERT_NE(SetTimer(wnd->GetHWND(), 1, 10,
                       [](HWND hwnd, UINT, UINT_PTR id, DWORD) {
                           KillTimer(hwnd, id);
                           s_shownInLoop = IsWindowVisible(hwnd) != FALSE;
                           PostMessageW(hwnd, WM_CLOSE, 0, 0);
                       }),
              0u);
    EXPECT_EQ(wnd->ShowModal(), 2u);
    EXPECT_TRUE(s_shownInLoop) << "the login window never showed";
    EXPECT_EQ(C_LoginWnd::GetObjectW(false), nullptr);
}

// A window whose creation fails leaves no instance behind: the next request
// builds a whole new one.
TEST(LoginWindowWithoutEngine, FailedCreationLeavesNoHalfBuiltInstance) {
    UiLib::CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr));
    UiLib::CPaintManagerUI::SetResourcePath((UiLib::CPaintManagerUI::GetInstancePath() + L"skin").c_str());
    // Refuses the creation of the login window on this thread.
    HHOOK hook = SetWindowsHookExW(
        WH_CBT,
        [](int code, WPARAM wParam, LPARAM lParam) -> LRESULT {
            wchar_t name[64] = {};
            if (code == HCBT_CREATEWND && GetClassNameW(reinterpret_cast<HWND>(wParam), name, 64) &&
                wcscmp(name, L"Tovel_Login") == 0)
                return 1;
            return CallNextHookEx(nullptr, code, wParam, lParam);
        },
        nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    EXPECT_EQ(C_LoginWnd::GetObjectW(true), nullptr);
    EXPECT_EQ(C_LoginWnd::GetObjectW(false), nullptr);
    UnhookWindowsHookEx(hook);

    C_LoginWnd* wnd = C_LoginWnd::GetObjectW(true);
    ASSERT_NE(wnd, nullptr);
    EXPECT_TRUE(IsWindow(wnd->GetHWND()));
    EXPECT_NE(wnd->GetWebLogin(), nullptr);
    PostMessageW(wnd->GetHWND(), WM_CLOSE, 0, 0);
    EXPECT_EQ(wnd->ShowModal(), 2u);
    EXPECT_EQ(C_LoginWnd::GetObjectW(false), nullptr);
}

}  // namespace
