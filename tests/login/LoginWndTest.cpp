// The login window with its skin, the web view control and the engine's
// sign-in page, in this process: what the page's call does to the window, the
// refresh button, the origin check, and the host window's input handling.
#include "login/LoginWnd.h"

#include "host/UserRecord.h"
#include "login/WebEngine.h"

#include <gtest/gtest.h>
#include <imm.h>

#include <string>

namespace {

// The login address used by every test, and a complete sign-in response whose sex code 1 fits in
// 16 bits unchanged.
const wchar_t kLoginUrl[] = L"https://im.tamvi.example/tovel/login/";
const wchar_t kSignIn[] = L"{\"tamviid\":12345,\"sex\":1,\"loginName\":\"zs\",\"displayName\":\"张三\"}";

// A zero return, which includes an unset variable, reads as "<unset>" so it never matches an
// expected value.
std::wstring Env(const wchar_t* name) {
    wchar_t buffer[256] = {};
    DWORD n = GetEnvironmentVariableW(name, buffer, 256);
    return n ? std::wstring(buffer, n) : std::wstring(L"<unset>");
}

// Looks up an extra export of the loaded engine module by name. The result is null when the engine
// lacks it, which each caller asserts before use. s_hWkeModule is set only after LoadWebEngine
// succeeds in SetUpTestSuite.
template <typename T>
T TestHook(const char* name) {
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(s_hWkeModule, name)));
}

// Dispatches every queued message of the thread, sleeping 1 ms between passes, until `ms`
// milliseconds have passed. The first pass always runs, so PumpFor(0) still empties the queue
// once.
void PumpFor(DWORD ms) {
    DWORD until = GetTickCount() + ms;
    MSG msg;
    do {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(1);
    } while (GetTickCount() < until);
}

// Pumps until the view shows `url` (or a few seconds have passed).
bool WaitForPage(wkeWebView view, const std::wstring& url) {
    // Allows five seconds. A page counts only when the document is ready and the view's address
    // equals `url` exactly, so the old page still showing during a load does not pass.
    DWORD until = GetTickCount() + 5000;
    while (GetTickCount() < until) {
        PumpFor(5);
        if (s_wke.wkeIsDocumentReady(view) && url == s_wke.wkeGetURL(view)) return true;
    }
    return false;
}

// Once per suite, the skin folder under the program's directory becomes the resource path and the
// engine is loaded. Each test then gets the single login window with the login page loaded and two
// engine test hooks.
class LoginWindow : public testing::Test {
protected:
    static void SetUpTestSuite() {
        UiLib::CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr));
        // The skin path must be set before any window is built, since the login window reads its
        // layout from there.
        UiLib::CPaintManagerUI::SetResourcePath((UiLib::CPaintManagerUI::GetInstancePath() + L"skin").c_str());
        ASSERT_EQ(LoadWebEngine(), 1);
    }

    void SetUp() override {
        SetEnvironmentVariableW(L"$(LoginId)", L"before");
        SetEnvironmentVariableW(L"$(LoginName)", L"before");
        CurrentUserRecord() = UserRecord{};
        // GetObjectW(true) builds the window when none exists and otherwise returns the existing
        // one, which the next line checks.
        m_wnd = C_LoginWnd::GetObjectW(true);
        ASSERT_NE(m_wnd, nullptr);
        EXPECT_EQ(C_LoginWnd::GetObjectW(true), m_wnd);  // one instance
        ASSERT_NE(m_wnd->GetWebLogin(), nullptr);
        m_view = m_wnd->GetWebLogin()->GetWebView();
        m_host = m_wnd->GetWebLogin()->GetHostWindow();
        ASSERT_NE(m_view, nullptr);
        ASSERT_NE(m_host, nullptr);
        ASSERT_EQ(m_wnd->LoadLoginPage(kLoginUrl), 1);
        ASSERT_TRUE(WaitForPage(m_view, kLoginUrl));
        m_callBound = TestHook<PFN_wkeTestCallBound>("wkeTestCallBound");
        m_navigate = TestHook<PFN_wkeTestNavigate>("wkeTestNavigate");
        ASSERT_TRUE(m_callBound && m_navigate);
    }

    // Tests that ran the window modally have already ended it. Otherwise the HWND is destroyed
    // here, messages are pumped so destruction finishes, and the instance must then be gone.
    void TearDown() override {
        if (C_LoginWnd* wnd = C_LoginWnd::GetObjectW(false)) DestroyWindow(wnd->GetHWND());
        PumpFor(20);
        EXPECT_EQ(C_LoginWnd::GetObjectW(false), nullptr);
    }

    // Runs the window modally while `during` acts from a timer of the loop.
    template <typename Fn>
    UINT RunModal(Fn during) {
        static Fn* s_during;
        s_during = &during;
        UINT_PTR timer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR id, DWORD) CALLBACK {
            KillTimer(nullptr, id);
            (*s_during)();
        });
        UINT result = m_wnd->ShowModal();
        KillTimer(nullptr, timer);
        // After the modal loop the window has closed, so the pointer is dropped and no later code
        // uses it.
        m_wnd = nullptr;
        return result;
    }

    C_LoginWnd* m_wnd = nullptr;
    wkeWebView m_view = nullptr;
    HWND m_host = nullptr;
    PFN_wkeTestCallBound m_callBound = nullptr;
    PFN_wkeTestNavigate m_navigate = nullptr;
};

// The bound call arrives while the modal loop runs. A successful sign-in ends the loop with 1,
// removes the instance, and publishes the id, name and sex code.
TEST_F(LoginWindow, SignedInResponseClosesWithOne) {
    UINT result = RunModal([&] { m_callBound(m_view, "msgBox", kSignIn); });
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(C_LoginWnd::GetObjectW(false), nullptr);
    EXPECT_EQ(Env(L"$(LoginId)"), L"12345");
    EXPECT_EQ(Env(L"$(LoginName)"), L"zs");
    EXPECT_EQ(CurrentUserRecord().dwUserId, 12345u);
    EXPECT_EQ(CurrentUserRecord().wSexCode, 1);
}

// The state is read inside the modal loop, where the window is shown, and the window is then
// closed as a user would close it.
TEST_F(LoginWindow, StaysMaximisedWhileShownModally) {
    bool zoomed = false;
    RunModal([&] {
        HWND hwnd = C_LoginWnd::GetObjectW(false)->GetHWND();
        zoomed = IsZoomed(hwnd) && IsWindowVisible(hwnd);
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
    });
    EXPECT_TRUE(zoomed);
}

TEST_F(LoginWindow, EngineThatCannotTellThePageStillSignsIn) {
    // Without the two calls that read the page's address the configured login
    // address is all there is to check; signing in must stay possible.
    const WkeFunctions saved = s_wke;
    // With this entry point null the page's address cannot be read, so the response is checked
    // against the configured login address only.
    s_wke.jsGetWebView = nullptr;
    UINT result = RunModal([&] {
        HWND hwnd = C_LoginWnd::GetObjectW(false)->GetHWND();
        m_callBound(m_view, "msgBox", kSignIn);
        PostMessageW(hwnd, WM_CLOSE, 0, 0);  // ends a refused sign-in (not 1); too late after one
    });
    // The full function table is restored right after the loop, before any check, so later tests
    // get the complete engine.
    s_wke = saved;
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(CurrentUserRecord().dwUserId, 12345u);
}

// A user close ends the loop with a value other than 1 and signs no one in.
TEST_F(LoginWindow, ClosingWithoutSigningInIsNotOne) {
    UINT result = RunModal([&] { PostMessageW(C_LoginWnd::GetObjectW(false)->GetHWND(), WM_CLOSE, 0, 0); });
    EXPECT_NE(result, 1u);
    EXPECT_EQ(C_LoginWnd::GetObjectW(false), nullptr);
    EXPECT_EQ(CurrentUserRecord().dwUserId, 0u);
}

// These calls run outside the modal loop, and the hook returns true even when the response is
// refused. A zero id still publishes LoginId as "0", yet the window stays open. After a
// form-submit navigation to another host, a full sign-in changes neither the variable nor the
// record.
TEST_F(LoginWindow, UnparsableZeroOrForeignCallsLeaveTheWindowOpen) {
    EXPECT_TRUE(m_callBound(m_view, "msgBox", L"not json"));
    EXPECT_TRUE(m_callBound(m_view, "msgBox", L"  "));
    PumpFor(30);
    EXPECT_EQ(Env(L"$(LoginId)"), L"before");

    EXPECT_TRUE(m_callBound(m_view, "msgBox", L"{\"tamviid\":0,\"loginName\":\"n\"}"));
    PumpFor(30);
    EXPECT_EQ(Env(L"$(LoginId)"), L"0");

    // Another site in the same view cannot name the user.
    EXPECT_TRUE(m_navigate(m_view, L"https://evil.example/login/", WKE_NAVIGATION_TYPE_FORMSUBMITTE));
    ASSERT_TRUE(WaitForPage(m_view, L"https://evil.example/login/"));
    EXPECT_TRUE(m_callBound(m_view, "msgBox", kSignIn));
    PumpFor(30);
    EXPECT_EQ(Env(L"$(LoginId)"), L"0");
    EXPECT_EQ(CurrentUserRecord().dwUserId, 0u);

    // The window must still be the same live instance after all the refused calls.
    ASSERT_EQ(C_LoginWnd::GetObjectW(false), m_wnd);
    EXPECT_TRUE(IsWindow(m_wnd->GetHWND()));
}

// The view first moves to another page on the same host. A click sent to btn_refresh must then
// load the address the window started with, not the current page.
TEST_F(LoginWindow, RefreshReloadsTheStartUpUrl) {
    EXPECT_TRUE(m_navigate(m_view, L"https://im.tamvi.example/tovel/other", WKE_NAVIGATION_TYPE_OTHER));
    ASSERT_TRUE(WaitForPage(m_view, L"https://im.tamvi.example/tovel/other"));
    UiLib::CControlUI* refresh = m_wnd->GetPaintManager().FindControl(L"btn_refresh");
    ASSERT_NE(refresh, nullptr);
    m_wnd->GetPaintManager().SendNotify(refresh, L"click");
    EXPECT_TRUE(WaitForPage(m_view, kLoginUrl));
}

// The host window refuses link-click navigations and lets reloads go ahead. The download hook
// returns 1, cookies are off, and the window title follows the page's title.
TEST_F(LoginWindow, HostWindowAnswersTheViewsRequests) {
    // Link clicks stay on the page; other navigations go ahead.
    EXPECT_FALSE(m_navigate(m_view, L"https://im.tamvi.example/x", WKE_NAVIGATION_TYPE_LINKCLICK));
    EXPECT_TRUE(m_navigate(m_view, L"https://im.tamvi.example/y", WKE_NAVIGATION_TYPE_RELOAD));
    auto download = TestHook<PFN_wkeTestDownload>("wkeTestDownload");
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(download(m_view, "https://im.tamvi.example/file.zip"), 1);
    EXPECT_FALSE(s_wke.wkeIsCookieEnabled(m_view));
    EXPECT_STREQ(s_wke.wkeGetWindowTitleW(m_view), L"Tamvi 登录");  // follows the page title
}

// The host window holds a property whose value is a global atom naming the control. The view's
// size follows the host window, and the host's visibility follows the control's. SetPos with {10,
// 50, 410, 350} gives a client area of 410 - 10 = 400 by 350 - 50 = 300.
TEST_F(LoginWindow, HostWindowFollowsTheControl) {
    // Outside drivers find the view by its skin name, like any native control.
    wchar_t name[64] = {};
    GlobalGetAtomNameW(static_cast<ATOM>(reinterpret_cast<UINT_PTR>(GetPropW(m_host, UiLib::kControlNameProp))), name,
                       64);
    EXPECT_STREQ(name, L"web_login");

    RECT host = {};
    GetWindowRect(m_host, &host);
    EXPECT_EQ(s_wke.wkeGetWidth(m_view), host.right - host.left);
    EXPECT_EQ(s_wke.wkeGetHeight(m_view), host.bottom - host.top);

    m_wnd->GetWebLogin()->SetVisible(false);
    EXPECT_FALSE(IsWindowVisible(m_host));
    m_wnd->GetWebLogin()->SetVisible(true);
    EXPECT_TRUE(IsWindowVisible(m_host));

    RECT rc = {10, 50, 410, 350};
    m_wnd->GetWebLogin()->SetPos(rc);
    PumpFor(20);
    GetClientRect(m_host, &host);
    EXPECT_EQ(host.right, 400);
    EXPECT_EQ(host.bottom, 300);
    EXPECT_EQ(s_wke.wkeGetWidth(m_view), 400);
}

// A button press focuses and captures the host window, and the release frees the capture. The
// typed keys fill the form: "4321" into the first field, Tab, then "li" into the next. Enter is
// sent inside the modal loop because the sign-in it triggers ends that loop with 1.
TEST_F(LoginWindow, MouseAndKeysReachThePage) {
    SendMessageW(m_host, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    EXPECT_EQ(GetFocus(), m_host);
    EXPECT_EQ(GetCapture(), m_host);
    SendMessageW(m_host, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(GetCapture(), nullptr);

    // The keyboard through the host window fills the form and submits it.
    for (wchar_t c : std::wstring(L"4321")) SendMessageW(m_host, WM_CHAR, c, 1);
    SendMessageW(m_host, WM_KEYDOWN, VK_TAB, 1);
    for (wchar_t c : std::wstring(L"li")) SendMessageW(m_host, WM_CHAR, c, 1);
    UINT result = RunModal([&] { SendMessageW(m_host, WM_KEYDOWN, VK_RETURN, 1); });
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(Env(L"$(LoginId)"), L"4321");
    EXPECT_EQ(Env(L"$(LoginName)"), L"li");
}

// Removing the control from its container deletes it. After pumping, its host window must be
// destroyed and the engine's view count must drop from 1 to 0, so no view outlives its host.
TEST_F(LoginWindow, ControlRemovedBeforeItsHostWindowEndsCleanly) {
    auto viewCount = TestHook<PFN_wkeTestViewCount>("wkeTestViewCount");
    ASSERT_NE(viewCount, nullptr);
    EXPECT_EQ(viewCount(), 1);
    wke2::CWkeWebkit2UI* web = m_wnd->GetWebLogin();
    auto* parent = static_cast<UiLib::IContainerUI*>(web->GetParent()->GetInterface(L"IContainer"));
    ASSERT_NE(parent, nullptr);
    ASSERT_TRUE(parent->Remove(web));  // deletes the control; its host window closes afterwards
    PumpFor(50);
    EXPECT_FALSE(IsWindow(m_host));
    EXPECT_EQ(viewCount(), 0);
}

// Once composition starts, the host returns 0, and the top-level window's input context is set
// from the view's caret rectangle. The candidate window is placed at the caret's lower-left corner
// and kept off the caret area with CFS_EXCLUDE. The composition window is placed at the same point
// with CFS_POINT.
TEST_F(LoginWindow, InputMethodWindowsFollowTheCaret) {
    SendMessageW(m_host, WM_SETFOCUS, 0, 0);
    wkeRect caret = s_wke.wkeGetCaretRect(m_view);
    ASSERT_GT(caret.h, 0);
    EXPECT_EQ(SendMessageW(m_host, WM_IME_STARTCOMPOSITION, 0, 0), 0);
    HWND paint = m_wnd->GetHWND();
    HIMC context = ImmGetContext(paint);
    ASSERT_NE(context, nullptr);
    CANDIDATEFORM candidate = {};
    ASSERT_TRUE(ImmGetCandidateWindow(context, 0, &candidate));
    COMPOSITIONFORM composition = {};
    ASSERT_TRUE(ImmGetCompositionWindow(context, &composition));
    ImmReleaseContext(paint, context);
    EXPECT_EQ(candidate.dwStyle, static_cast<DWORD>(CFS_EXCLUDE));
    EXPECT_EQ(candidate.ptCurrentPos.x, caret.x);
    EXPECT_EQ(candidate.ptCurrentPos.y, caret.y + caret.h);
    EXPECT_EQ(candidate.rcArea.top, caret.y);
    EXPECT_EQ(candidate.rcArea.right, caret.x + caret.w);
    EXPECT_EQ(composition.dwStyle, static_cast<DWORD>(CFS_POINT));
    EXPECT_EQ(composition.ptCurrentPos.x, caret.x);
    EXPECT_EQ(composition.ptCurrentPos.y, caret.y + caret.h);
}

// Wheel and context-menu messages carry screen coordinates, so each case adds the host's client
// origin and expects the view to receive client offsets such as 7, 9. Mouse moves are already
// client coordinates. Key flags keep only the extended and repeat bits; alt-down and key-up are
// dropped. A keyboard context menu keeps -1, -1 untranslated.
TEST_F(LoginWindow, InputReachesTheViewInViewTerms) {
    auto lastInput = TestHook<PFN_wkeTestLastInput>("wkeTestLastInput");
    ASSERT_NE(lastInput, nullptr);
    POINT origin = {0, 0};
    ClientToScreen(m_host, &origin);
    // Low word: repeat count 1. High word: scan code 0x1C with the extended, repeat, alt-down and
    // transition bits set, so the mapping of each flag is tested at once.
    const LPARAM keyBits = MAKELPARAM(1, 0x1C | KF_EXTENDED | KF_REPEAT | KF_ALTDOWN | KF_UP);
    struct {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        wkeTestInput expected;
    } cases[] = {
        {WM_MOUSEMOVE, MK_SHIFT | MK_CONTROL, MAKELPARAM(30, 40), {WM_MOUSEMOVE, 30, 40, 0, MK_SHIFT | MK_CONTROL}},
        {WM_MOUSEWHEEL,
         MAKEWPARAM(MK_CONTROL, static_cast<WORD>(-120)),
         MAKELPARAM(origin.x + 7, origin.y + 9),
         {WM_MOUSEWHEEL, 7, 9, -120, MK_CONTROL}},
        {WM_CONTEXTMENU,
         reinterpret_cast<WPARAM>(m_host),
         MAKELPARAM(origin.x + 11, origin.y + 12),
         {WM_CONTEXTMENU, 11, 12, 0, 0}},
        // From the keyboard: the point stays (-1, -1).
        {WM_CONTEXTMENU, reinterpret_cast<WPARAM>(m_host), MAKELPARAM(-1, -1), {WM_CONTEXTMENU, -1, -1, 0, 0}},
        {WM_KEYDOWN, VK_LEFT, keyBits, {WM_KEYDOWN, VK_LEFT, 0, 0, WKE_EXTENDED | WKE_REPEAT}},
        {WM_KEYUP, VK_LEFT, MAKELPARAM(1, 0x1C), {WM_KEYUP, VK_LEFT, 0, 0, 0}},
        {WM_CHAR, L'x', MAKELPARAM(1, KF_REPEAT), {WM_CHAR, L'x', 0, 0, WKE_REPEAT}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "message 0x" << std::hex << c.message);
        SendMessageW(m_host, c.message, c.wParam, c.lParam);
        wkeTestInput got = {};
        // The hook reports the last input the view received; a missing record stops the loop at
        // the first failing message.
        ASSERT_TRUE(lastInput(m_view, &got));
        EXPECT_EQ(got.message, c.expected.message);
        EXPECT_EQ(got.x, c.expected.x);
        EXPECT_EQ(got.y, c.expected.y);
        EXPECT_EQ(got.delta, c.expected.delta);
        EXPECT_EQ(got.flags, c.expected.flags);
    }
}

}  // namespace
