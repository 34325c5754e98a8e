#include "login/LoginWnd.h"

#include "base/Log.h"
#include "host/WindowSlot.h"
#include "login/LoginResponse.h"

C_LoginWnd* C_LoginWnd::s_pLoginWnd = nullptr;

namespace {

constexpr DWORD kLoginStyle =
    WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU;  // 0x96C80000

BOOL CALLBACK ShowMainWindow(HWND hwnd, LPARAM) {
    wchar_t className[64] = {};
    ::GetClassNameW(hwnd, className, 64);
    if (wcscmp(className, L"Tovel_Main") != 0) return TRUE;
    ::ShowWindow(hwnd, SW_SHOW);
    ::SetFocus(hwnd);
    return FALSE;
}

}  // namespace

C_LoginWnd::C_LoginWnd() { AddNotify(L"click", L"btn_refresh", &C_LoginWnd::OnRefresh); }

C_LoginWnd::~C_LoginWnd() = default;

C_LoginWnd* C_LoginWnd::GetObjectW(bool create) {
    if (!create) return s_pLoginWnd;
    return WindowInSlot(
        s_pLoginWnd, [] { return new C_LoginWnd(); },
        [](C_LoginWnd& w) {
            return w.Create(nullptr, L"C_LoginWnd", kLoginStyle, 0, 0, 0, CW_USEDEFAULT, CW_USEDEFAULT, nullptr) !=
                   nullptr;
        },
        "C_LoginWnd::GetObjectW", L"Create C_LoginWnd window failed");
}

LPCTSTR C_LoginWnd::GetWindowClassName() const { return L"Tovel_Login"; }

void C_LoginWnd::OnFinalMessage(HWND hWnd) {
    WindowImplBase::OnFinalMessage(hWnd);
    if (s_pLoginWnd == this) s_pLoginWnd = nullptr;
    delete this;
    // The main window, when start-up has made one already, comes back to front.
    ::EnumThreadWindows(::GetCurrentThreadId(), ShowMainWindow, 0);
    // Wakes a modal loop waiting in GetMessage, so that it sees the window gone
    // at once rather than with the next unrelated message.
    ::PostThreadMessageW(::GetCurrentThreadId(), WM_NULL, 0, 0);
}

UiLib::CDuiString C_LoginWnd::GetSkinFolder() { return L"Skin\\"; }

UiLib::CDuiString C_LoginWnd::GetSkinFile() { return L"Tovel_Login.xml"; }

UiLib::CControlUI* C_LoginWnd::CreateControl(LPCTSTR pstrClass) {
    if (!pstrClass) return nullptr;
    if (wcscmp(pstrClass, L"IMChatView") == 0 || _wcsicmp(pstrClass, L"WkeWebkit2") == 0)
        return new wke2::CWkeWebkit2UI();
    return nullptr;
}

void C_LoginWnd::InitWindow() {
    ScaleFontsToScreen();
    if (UiLib::CControlUI* control = m_PaintManager.FindControl(L"web_login"))
        m_pWebLogin = static_cast<wke2::CWkeWebkit2UI*>(control->GetInterface(L"WkeWebkit2"));
    m_PaintManager.SetTitle(L"");
    ::ShowWindow(m_hWnd, SW_SHOWMAXIMIZED);
}

int C_LoginWnd::LoadLoginPage(std::wstring url) {
    if (!m_pWebLogin) return 0;
    m_strLoginUrl = std::move(url);
    if (s_wke.jsBindFunction) s_wke.jsBindFunction("msgBox", &C_LoginWnd::jsMsgBox, 1);
    m_pWebLogin->SetURL(m_strLoginUrl);
    return 1;
}

void C_LoginWnd::OnRefresh(UiLib::TNotifyUI&) {
    if (m_pWebLogin) m_pWebLogin->SetURL(m_strLoginUrl);
}

jsValue C_LoginWnd::jsMsgBox(jsExecState es) {
    jsValue undefined = s_wke.jsUndefined ? s_wke.jsUndefined() : 0;
    try {
        std::wstring text;
        if (s_wke.jsArg && s_wke.jsToStringW) {
            const wchar_t* arg = s_wke.jsToStringW(es, s_wke.jsArg(es, 0));
            if (arg) text = arg;
        }
        // The page that called, checked against the page the window was given;
        // an engine without the two calls cannot say which page it is.
        std::optional<std::wstring> pageUrl;
        if (s_wke.jsGetWebView && s_wke.wkeGetURL) {
            pageUrl.emplace();
            wkeWebView view = s_wke.jsGetWebView(es);
            const wchar_t* url = view ? s_wke.wkeGetURL(view) : nullptr;
            if (url) *pageUrl = url;
        }
        std::wstring loginUrl = s_pLoginWnd ? s_pLoginWnd->m_strLoginUrl : std::wstring();
        if (HandleLoginCall(text, pageUrl, loginUrl) == LoginCallResult::SignedIn && s_pLoginWnd) s_pLoginWnd->Close(1);
    } catch (...) {
        // Nothing may escape into the engine; the page may simply call again.
        YVO_LOG_AT("jsMsgBox", L"Failed to handle the login response");
    }
    return undefined;
}
