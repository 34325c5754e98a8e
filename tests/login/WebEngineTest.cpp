// The engine binding and the engine's own sign-in page, driven as the host
// window drives them: load, paint, keys, the bound "msgBox", navigation.
#include "login/LoginResponse.h"
#include "login/WebEngine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The address of the engine's sign-in page used by every test.
const wchar_t kLoginUrl[] = L"https://im.tamvi.example/tovel/login/";

// Holds the first argument of each "msgBox" call as text. It is global because the bound function
// is a plain function pointer with no context.
std::vector<std::wstring> s_calls;
// When set, the next RecordCall destroys this view from inside the bound call, once, and then
// clears it.
wkeWebView s_destroyInCall = nullptr;

jsValue RecordCall(jsExecState es) {
    s_calls.push_back(s_wke.jsToStringW(es, s_wke.jsArg(es, 0)));
    if (s_destroyInCall) {
        s_wke.wkeDestroyWebView(s_destroyInCall);
        s_destroyInCall = nullptr;
    }
    return s_wke.jsUndefined();
}

template <typename T>
T TestHook(const char* name) {
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(s_hWkeModule, name)));
}

// Dispatches messages until the document is ready or five seconds have passed; it returns at once
// if the document is already ready.
void Pump(wkeWebView view) {
    DWORD until = GetTickCount() + 5000;
    MSG msg;
    while (!s_wke.wkeIsDocumentReady(view) && GetTickCount() < until) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        Sleep(1);
    }
}

// Sends each character as a key press only, with no key-down or key-up, which is enough for the
// page's text fields.
void Type(wkeWebView view, const std::wstring& text) {
    for (wchar_t c : text) s_wke.wkeFireKeyPressEvent(view, c, 0, false);
}

// The engine is loaded once per suite. Each test binds "msgBox" to RecordCall before creating an
// 800 by 600 view. TearDown destroys the view unless the test already cleared m_view, and it
// clears the demo variable.
class WebEngine : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(LoadWebEngine(), 1); }
    void SetUp() override {
        s_calls.clear();
        s_wke.jsBindFunction("msgBox", &RecordCall, 1);
        m_view = s_wke.wkeCreateWebView();
        ASSERT_NE(m_view, nullptr);
        s_wke.wkeResize(m_view, 800, 600);
    }
    void TearDown() override {
        if (m_view) s_wke.wkeDestroyWebView(m_view);
        SetEnvironmentVariableW(L"TOVEL_DEMO_USER_ID", nullptr);
    }
    void Load(const wchar_t* url) {
        s_wke.wkeLoadURLW(m_view, url);
        Pump(m_view);
        ASSERT_TRUE(s_wke.wkeIsDocumentReady(m_view));
    }
    wkeWebView m_view = nullptr;
};

// WKE_PUBLIC_API expands CHECK_BOUND once per engine entry point, and each null member of s_wke
// adds a named failure.
TEST_F(WebEngine, EveryEntryPointIsBound) {
    int missing = 0;
#define CHECK_BOUND(name, result, params) \
    if (!s_wke.name) {                    \
        ADD_FAILURE() << #name;           \
        ++missing;                        \
    }
    WKE_PUBLIC_API(CHECK_BOUND)
#undef CHECK_BOUND
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(LoadWebEngine(), 1);  // a second call keeps the loaded engine
}

// Enter with an empty id sends nothing. "zs\"x" minus two backspaces leaves "zs". The display name
// contains a quote, which the page must escape so that the one call parses back to the exact name.
TEST_F(WebEngine, SignInPageHandsTheTypedIdentityToMsgBox) {
    Load(kLoginUrl);
    EXPECT_STREQ(s_wke.wkeGetURL(m_view), kLoginUrl);
    EXPECT_STREQ(s_wke.wkeGetTitleW(m_view), L"Tamvi 登录");
    s_wke.wkeSetFocus(m_view);

    // An empty account id is not sent.
    EXPECT_TRUE(s_wke.wkeFireKeyDownEvent(m_view, VK_RETURN, 0, false));
    EXPECT_TRUE(s_calls.empty());

    Type(m_view, L"12345");
    s_wke.wkeFireKeyDownEvent(m_view, VK_TAB, 0, false);
    Type(m_view, L"zs\"x");
    s_wke.wkeFireKeyDownEvent(m_view, VK_BACK, 0, false);
    s_wke.wkeFireKeyDownEvent(m_view, VK_BACK, 0, false);
    s_wke.wkeFireKeyDownEvent(m_view, VK_TAB, 0, false);
    Type(m_view, L"张\"三");
    wkeRect caret = s_wke.wkeGetCaretRect(m_view);
    EXPECT_GT(caret.h, 0);
    EXPECT_GT(caret.x, 0);
    EXPECT_TRUE(s_wke.wkeFireKeyDownEvent(m_view, VK_RETURN, 0, false));

    ASSERT_EQ(s_calls.size(), 1u);
    LoginResponse response;
    ASSERT_TRUE(ParseLoginResponse(s_calls[0], response));
    EXPECT_EQ(response.userId, 12345);
    EXPECT_EQ(response.loginName, L"zs");
    EXPECT_EQ(response.displayName, L"张\"三");
}

// TOVEL_DEMO_USER_ID fills the id field when the page loads, so Enter alone sends 777.
TEST_F(WebEngine, DemoIdentityIsPrefilled) {
    SetEnvironmentVariableW(L"TOVEL_DEMO_USER_ID", L"777");
    Load(kLoginUrl);
    s_wke.wkeFireKeyDownEvent(m_view, VK_RETURN, 0, false);
    ASSERT_EQ(s_calls.size(), 1u);
    LoginResponse response;
    ASSERT_TRUE(ParseLoginResponse(s_calls[0], response));
    EXPECT_EQ(response.userId, 777);
}

// The paint callback is captureless, so it reaches the counter through the param pointer. It must
// run during the load and report the full 800 by 600 size.
TEST_F(WebEngine, PagePaintsIntoTheViewBitmap) {
    struct Area {
        int calls = 0;
        int cx = 0, cy = 0;
    } area;
    s_wke.wkeOnPaintUpdated(
        m_view,
        [](wkeWebView, void* param, HDC, int, int, int cx, int cy) {
            auto* a = static_cast<Area*>(param);
            ++a->calls;
            a->cx = cx;
            a->cy = cy;
        },
        &area);
    Load(kLoginUrl);
    EXPECT_GT(area.calls, 0);
    EXPECT_EQ(area.cx, 800);
    EXPECT_EQ(area.cy, 600);
    HDC dc = s_wke.wkeGetViewDC(m_view);
    ASSERT_NE(dc, nullptr);
    // The page background and the sign-in panel in the middle differ.
    EXPECT_NE(GetPixel(dc, 5, 5), GetPixel(dc, 400, 120));

    s_wke.wkeResize(m_view, 300, 200);
    EXPECT_EQ(s_wke.wkeGetWidth(m_view), 300);
    EXPECT_EQ(s_wke.wkeGetHeight(m_view), 200);
}

// The host callback refuses navigation type 0, which the link-click request uses, so the view
// stays on the login page. The form-submit request is allowed and moves the view.
TEST_F(WebEngine, NavigationAsksTheHostFirst) {
    auto testNavigate = TestHook<PFN_wkeTestNavigate>("wkeTestNavigate");
    ASSERT_NE(testNavigate, nullptr);
    s_wke.wkeOnNavigation(
        m_view, [](wkeWebView, void*, wkeNavigationType type, const wkeString) { return type != 0; }, nullptr);
    Load(kLoginUrl);
    EXPECT_FALSE(testNavigate(m_view, L"https://elsewhere.example/", WKE_NAVIGATION_TYPE_LINKCLICK));
    Pump(m_view);
    EXPECT_STREQ(s_wke.wkeGetURL(m_view), kLoginUrl);
    EXPECT_TRUE(testNavigate(m_view, L"https://elsewhere.example/", WKE_NAVIGATION_TYPE_FORMSUBMITTE));
    Pump(m_view);
    EXPECT_STREQ(s_wke.wkeGetURL(m_view), L"https://elsewhere.example/");
}

// The bound function destroys the view it was called from. The call still returns true, and
// afterwards every call on the stale handle returns false or null. m_view is cleared so TearDown
// does not destroy the view twice.
TEST_F(WebEngine, ViewDestroyedByTheBoundFunctionIsSafe) {
    auto callBound = TestHook<PFN_wkeTestCallBound>("wkeTestCallBound");
    ASSERT_NE(callBound, nullptr);
    Load(kLoginUrl);
    s_destroyInCall = m_view;
    EXPECT_TRUE(callBound(m_view, "msgBox", L"{}"));
    EXPECT_EQ(s_calls.size(), 1u);
    // The handle is stale now: every call ignores it.
    EXPECT_FALSE(callBound(m_view, "msgBox", L"{}"));
    EXPECT_EQ(s_wke.wkeGetViewDC(m_view), nullptr);
    EXPECT_FALSE(s_wke.wkeFireKeyDownEvent(m_view, VK_RETURN, 0, false));
    m_view = nullptr;
}

}  // namespace
