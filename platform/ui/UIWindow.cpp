#include "platform/ui/UIWindow.h"

#include "base/Log.h"
#include "platform/ui/UIManager.h"

namespace UiLib {

namespace {

// Shows a window without undoing a maximised state it has put itself in;
// a normal or minimised window is shown (restored) in its normal place.
int ShowCommandKeepingState(HWND hWnd, bool activate) {
    if (::IsZoomed(hWnd)) return activate ? SW_SHOW : SW_SHOWNA;
    return activate ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE;
}

// The object whose window this thread is creating, and whether that window
// ended (its final message came) before CreateWindowEx returned.
thread_local CWindowWnd* t_creating = nullptr;
thread_local bool t_endedWhileCreated = false;

}  // namespace

bool CWindowWnd::EndedWhileCreated() { return t_endedWhileCreated; }

bool CWindowWnd::RegisterWindowClass() {
    WNDCLASSW wc{};
    wc.style = GetClassStyle();
    wc.lpfnWndProc = CWindowWnd::__WndProc;
    wc.hInstance = CPaintManagerUI::GetInstance();
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = GetWindowClassName();
    ATOM atom = ::RegisterClassW(&wc);
    return atom != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HWND CWindowWnd::Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, int x, int y, int cx, int cy,
                        HMENU hMenu) {
    t_endedWhileCreated = false;
    if (m_hWnd) return m_hWnd;
    if (!RegisterWindowClass()) return nullptr;
    // m_hWnd is set by the window procedure on WM_NCCREATE. A window whose
    // creation fails after that (its WM_CREATE refuses) ends inside this call,
    // and its final message may delete this object: nothing here may touch
    // the object after the call.
    CWindowWnd* const outer = t_creating;  // a window made while another is being made
    t_creating = this;
    HWND hwnd = ::CreateWindowExW(dwExStyle, GetWindowClassName(), pstrName ? pstrName : L"", dwStyle, x, y, cx, cy,
                                  hwndParent, hMenu, CPaintManagerUI::GetInstance(), this);
    const bool ended = t_creating == nullptr;
    t_creating = outer;
    t_endedWhileCreated = ended;
    return hwnd;
}

HWND CWindowWnd::Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, const RECT& rc,
                        HMENU hMenu) {
    return Create(hwndParent, pstrName, dwStyle, dwExStyle, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                  hMenu);
}

void CWindowWnd::ShowWindow(bool bShow, bool bTakeFocus) {
    if (!::IsWindow(m_hWnd)) return;
    ::ShowWindow(m_hWnd, bShow ? ShowCommandKeepingState(m_hWnd, bTakeFocus) : SW_HIDE);
}

UINT CWindowWnd::ShowModal() {
    if (!::IsWindow(m_hWnd)) return 0;
    HWND hWnd = m_hWnd;
    HWND hOwner = ::GetWindow(hWnd, GW_OWNER);
    UINT result = m_nDefaultCloseCode;
    m_pnModalResult = &result;  // written by the WM_CLOSE handling, before the object may go away
    m_hWndModalOwner = hOwner;
    // A window that maximised itself (in InitWindow, say) stays maximised.
    ::ShowWindow(hWnd, ShowCommandKeepingState(hWnd, true));
    if (hOwner) ::EnableWindow(hOwner, FALSE);
    MSG msg{};
    bool quit = false;
    while (::IsWindow(hWnd)) {
        BOOL r = ::GetMessageW(&msg, nullptr, 0, 0);
        if (r <= 0) {
            quit = r == 0;
            break;
        }
        if (!CPaintManagerUI::TranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    if (hOwner && ::IsWindow(hOwner)) {
        ::EnableWindow(hOwner, TRUE);
        ::SetFocus(hOwner);
    }
    if (quit) ::PostQuitMessage(static_cast<int>(msg.wParam));  // let the outer loop end too
    return result;
}

void CWindowWnd::Close(UINT nRet) {
    if (!::IsWindow(m_hWnd)) return;
    ::PostMessageW(m_hWnd, WM_CLOSE, static_cast<WPARAM>(nRet), kToolkitCloseMark);
}

void CWindowWnd::CenterWindow() {
    if (!::IsWindow(m_hWnd)) return;
    RECT rc{};
    ::GetWindowRect(m_hWnd, &rc);
    RECT area{};
    HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
    if (owner && ::IsWindowVisible(owner))
        ::GetWindowRect(owner, &area);
    else {
        MONITORINFO mi{sizeof(mi)};
        ::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &mi);
        area = mi.rcWork;
    }
    int w = rc.right - rc.left, h = rc.bottom - rc.top;
    int x = (area.left + area.right - w) / 2, y = (area.top + area.bottom - h) / 2;
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWindowWnd::SetIcon(UINT nRes) {
    HICON big =
        static_cast<HICON>(::LoadImageW(CPaintManagerUI::GetInstance(), MAKEINTRESOURCEW(nRes), IMAGE_ICON,
                                        ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    if (big) ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    HICON small = static_cast<HICON>(::LoadImageW(CPaintManagerUI::GetInstance(), MAKEINTRESOURCEW(nRes), IMAGE_ICON,
                                                  ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON),
                                                  LR_DEFAULTCOLOR));
    if (small) ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
}

void CWindowWnd::ResizeClient(int cx, int cy) {
    if (!::IsWindow(m_hWnd)) return;
    RECT rc{};
    ::GetClientRect(m_hWnd, &rc);
    if (cx >= 0) rc.right = cx;
    if (cy >= 0) rc.bottom = cy;
    ::AdjustWindowRectEx(&rc, ::GetWindowLongW(m_hWnd, GWL_STYLE), FALSE, ::GetWindowLongW(m_hWnd, GWL_EXSTYLE));
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, rc.right - rc.left, rc.bottom - rc.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CWindowWnd::SendMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageW(m_hWnd, uMsg, wParam, lParam);
}

LRESULT CWindowWnd::PostMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return ::PostMessageW(m_hWnd, uMsg, wParam, lParam);
}

LRESULT CWindowWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_CLOSE) {
        // The close code: the one given to Close(), else the window's default.
        UINT code = lParam == kToolkitCloseMark ? static_cast<UINT>(wParam) : m_nDefaultCloseCode;
        if (m_pnModalResult) {
            *m_pnModalResult = code;
            m_pnModalResult = nullptr;
        }
        // Enable the owner before this window goes, so activation returns to it.
        if (m_hWndModalOwner && ::IsWindow(m_hWndModalOwner)) ::EnableWindow(m_hWndModalOwner, TRUE);
        ::DestroyWindow(m_hWnd);
        return 0;
    }
    return ::DefWindowProcW(m_hWnd, uMsg, wParam, lParam);
}

LRESULT CALLBACK CWindowWnd::__WndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    CWindowWnd* pThis = nullptr;
    if (uMsg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<LPCREATESTRUCTW>(lParam);
        pThis = static_cast<CWindowWnd*>(cs->lpCreateParams);
        pThis->m_hWnd = hWnd;
        ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pThis));
    } else {
        pThis = reinterpret_cast<CWindowWnd*>(::GetWindowLongPtrW(hWnd, GWLP_USERDATA));
        if (uMsg == WM_NCDESTROY && pThis) {
            LRESULT lRes = ::CallWindowProcW(::DefWindowProcW, hWnd, uMsg, wParam, lParam);
            ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, 0);
            pThis->m_hWnd = nullptr;
            if (t_creating == pThis) t_creating = nullptr;
            pThis->OnFinalMessage(hWnd);  // may delete the object
            return lRes;
        }
    }
    if (pThis) {
        // No exception may cross the system's window procedure call.
        try {
            return pThis->HandleMessage(uMsg, wParam, lParam);
        } catch (...) {
            YVO_LOG_AT("CWindowWnd::__WndProc", L"Exception while handling message 0x%04X", uMsg);
            return 0;
        }
    }
    return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
}

}  // namespace UiLib
