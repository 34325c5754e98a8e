/*
 * Embeds the web engine's view in the UI toolkit. CWkeWebkit2UI is a control whose DoInit makes a
 * CWkeWebkit2Wnd as a child of the paint window, and that window's WM_CREATE makes the view and
 * registers its callbacks. The window forwards mouse, wheel, context-menu, key and focus messages
 * to the view. It paints by copying the view's DC, and the view's paint-updated callback
 * invalidates the changed area. Control and window point at each other. Whichever ends first
 * clears the other's pointer: the window deletes itself on its final message, or the control
 * deletes a window that was never created.
 */
#include "login/WkeWebkit2.h"

#include "base/Log.h"

#include <imm.h>
#include <windowsx.h>

namespace wke2 {

namespace {

constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshPeriodMs = 50;
constexpr DWORD kHostStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;

// Mouse flags of a mouse message's wParam, as the engine numbers them.
unsigned MouseFlags(WPARAM wParam) {
    return static_cast<unsigned>(wParam) & (MK_LBUTTON | MK_RBUTTON | MK_SHIFT | MK_CONTROL | MK_MBUTTON);
}

// The same flags from the keyboard and mouse state, for messages whose wParam
// holds something else (WM_CONTEXTMENU carries a window handle there).
unsigned CurrentMouseFlags() {
    unsigned flags = 0;
    // GetKeyState is negative while the key or button is held down.
    if (::GetKeyState(VK_LBUTTON) < 0) flags |= MK_LBUTTON;
    if (::GetKeyState(VK_RBUTTON) < 0) flags |= MK_RBUTTON;
    if (::GetKeyState(VK_SHIFT) < 0) flags |= MK_SHIFT;
    if (::GetKeyState(VK_CONTROL) < 0) flags |= MK_CONTROL;
    if (::GetKeyState(VK_MBUTTON) < 0) flags |= MK_MBUTTON;
    return flags;
}

// Key flags from the high word of a key message's lParam.
unsigned KeyFlags(LPARAM lParam) {
    // KF_REPEAT marks an auto-repeated key and KF_EXTENDED an extended key. Each maps to the
    // engine's own flag.
    unsigned high = HIWORD(lParam);
    unsigned flags = 0;
    if (high & KF_REPEAT) flags |= WKE_REPEAT;
    if (high & KF_EXTENDED) flags |= WKE_EXTENDED;
    return flags;
}

}  // namespace

// ---- control ----

CWkeWebkit2UI::~CWkeWebkit2UI() {
    // Nothing to release when DoInit never ran or the window already ended and cleared this
    // pointer.
    if (!m_pWindow) return;
    // The host window ends later, on its own final message: it must not
    // reach back into this control by then.
    m_pWindow->m_pOwner = nullptr;
    // A window with a handle got past OnCreate, so its OnFinalMessage deletes it. Only a window
    // without a handle is deleted here.
    if (m_pWindow->GetHWND())
        m_pWindow->Close(1);
    else
        delete m_pWindow;  // its native window never came into being
    m_pWindow = nullptr;
}

LPCTSTR CWkeWebkit2UI::GetClass() const { return L"WkeWebkit2UI"; }

LPVOID CWkeWebkit2UI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"WkeWebkit2") == 0) return this;
    return CControlUI::GetInterface(pstrName);
}

void CWkeWebkit2UI::SetPos(RECT rc, bool bNeedInvalidate) {
    CControlUI::SetPos(rc, bNeedInvalidate);
    if (!m_pWindow) {
        YVO_LOG_AT("wke2::CWkeWebkit2UI::SetPos", L"Parameter m_pWindow is NULL");
        return;
    }
    // rc is in paint-window coordinates, and the host window is a child of the paint window, so
    // the same rectangle places it.
    if (HWND hwnd = m_pWindow->GetHWND())
        ::SetWindowPos(hwnd, nullptr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWkeWebkit2UI::SetVisible(bool bVisible) {
    CControlUI::SetVisible(bVisible);
    // Calls this class's own SetInternVisible, so the native window is shown or hidden along with
    // the control.
    CWkeWebkit2UI::SetInternVisible(bVisible);
}

void CWkeWebkit2UI::SetInternVisible(bool bVisible) {
    CControlUI::SetInternVisible(bVisible);
    if (m_pWindow && m_pWindow->GetHWND()) ::ShowWindow(m_pWindow->GetHWND(), bVisible ? SW_SHOW : SW_HIDE);
}

void CWkeWebkit2UI::DoInit() {
    m_pWindow = new CWkeWebkit2Wnd();
    // The owner is set before Create because OnCreate reads it to find the paint window for the
    // navigation callback.
    m_pWindow->m_pOwner = this;
    if (!m_pWindow->GetHWND()) {
        HWND parent = GetManager() ? GetManager()->GetPaintWindow() : nullptr;
        // When creation fails, m_pWindow stays set but has no handle. SetURL then only stores
        // addresses, and the destructor deletes the window.
        m_pWindow->Create(parent, nullptr, kHostStyle, 0, GetPos(), nullptr);
    }
    if (m_pWindow && m_pWindow->GetHWND()) {
        // Named like the toolkit's own native controls, so that screen readers
        // and outside drivers find the view by its skin name.
        if (!GetName().empty()) {
            // The atom's reference is released when the window gets WM_DESTROY.
            ATOM name = ::GlobalAddAtomW(GetName().c_str());
            if (name)
                ::SetPropW(m_pWindow->GetHWND(), UiLib::kControlNameProp,
                           reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(name)));
        }
        m_pWindow->ShowWindow(true, true);
    }
}

void CWkeWebkit2UI::DoEvent(UiLib::TEventUI& event) {
    if (event.Type == UiLib::UIEVENT_SETCURSOR) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
        return;
    }
    CControlUI::DoEvent(event);
}

void CWkeWebkit2UI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) { CControlUI::SetAttribute(pstrName, pstrValue); }

void CWkeWebkit2UI::SetURL(std::wstring url) {
    if (!m_pWindow) {
        YVO_LOG_AT("wke2::CWkeWebkit2UI::SetURL", L"Parameter m_pWindow is NULL");
        return;
    }
    // Without a view the address is only stored and nothing is loaded.
    m_pWindow->m_strUrl = std::move(url);
    if (m_pWindow->m_pWebView && s_wke.wkeLoadURLW) {
        s_wke.wkeLoadURLW(m_pWindow->m_pWebView, m_pWindow->m_strUrl.c_str());
        if (s_wke.wkeShowWindow) s_wke.wkeShowWindow(m_pWindow->m_pWebView, true);
    }
}

HWND CWkeWebkit2UI::GetHostWindow() const { return m_pWindow ? m_pWindow->GetHWND() : nullptr; }

wkeWebView CWkeWebkit2UI::GetWebView() const { return m_pWindow ? m_pWindow->m_pWebView : nullptr; }

// ---- host window ----

LPCTSTR CWkeWebkit2Wnd::GetWindowClassName() const { return L"WkeWebkit2"; }

void CWkeWebkit2Wnd::OnFinalMessage(HWND) {
    if (!m_bCreated) {
        // Creation failed (no view): CWindowWnd::Create still writes to this
        // object when CreateWindowEx returns, so it stays alive; the owner
        // keeps it and deletes it with itself.
        return;
    }
    // Clearing the owner's pointer keeps the control's destructor from closing or deleting this
    // window again.
    if (m_pOwner) {
        m_pOwner->Invalidate();
        m_pOwner->m_pWindow = nullptr;
    }
    // WM_DESTROY has normally released the view already. The null check keeps it from being
    // destroyed twice.
    if (m_pWebView && s_wke.wkeDestroyWebView) s_wke.wkeDestroyWebView(m_pWebView);
    m_pWebView = nullptr;
    m_strUrl.clear();
    delete this;
}

bool CWkeWebkit2Wnd::OnCreate() {
    // Without a view, WM_CREATE returns -1 so creation fails, and m_bCreated stays false.
    m_pWebView = s_wke.wkeCreateWebView ? s_wke.wkeCreateWebView() : nullptr;
    if (!m_pWebView) return false;
    if (s_wke.wkeSetWindowTitleW) s_wke.wkeSetWindowTitleW(m_pWebView, L"miniblink");
    if (s_wke.wkeSetCookieEnabled) s_wke.wkeSetCookieEnabled(m_pWebView, false);
    if (s_wke.wkeOnDocumentReady) s_wke.wkeOnDocumentReady(m_pWebView, &CWkeWebkit2Wnd::OnDocumentReady, this);
    if (s_wke.wkeOnTitleChanged) s_wke.wkeOnTitleChanged(m_pWebView, &CWkeWebkit2Wnd::OnTitleChanged, this);
    if (s_wke.wkeOnDownload2) s_wke.wkeOnDownload2(m_pWebView, &CWkeWebkit2Wnd::OnDownload, this);
    HWND paint = (m_pOwner && m_pOwner->GetManager()) ? m_pOwner->GetManager()->GetPaintWindow() : nullptr;
    // Unlike the other callbacks, the navigation callback receives the paint window's handle
    // rather than this object.
    if (s_wke.wkeOnNavigation) s_wke.wkeOnNavigation(m_pWebView, &CWkeWebkit2Wnd::OnNavigation, paint);
    if (s_wke.wkeOnPaintUpdated) s_wke.wkeOnPaintUpdated(m_pWebView, &CWkeWebkit2Wnd::OnPaintUpdated, this);
    ::SetTimer(m_hWnd, kRefreshTimer, kRefreshPeriodMs, nullptr);
    m_bCreated = true;
    return true;
}

LRESULT CWkeWebkit2Wnd::Answer(bool handled, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // A handled message answers 0. Otherwise the default handling runs.
    return handled ? 0 : CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

LRESULT CWkeWebkit2Wnd::ForwardMouse(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // Focus and capture on button down keep a drag that leaves the window reaching the view. The
    // capture is released on button up.
    switch (uMsg) {
    case WM_LBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_RBUTTONDOWN:
        ::SetFocus(m_hWnd);
        ::SetCapture(m_hWnd);
        break;
    case WM_LBUTTONUP:
    case WM_MBUTTONUP:
    case WM_RBUTTONUP: ::ReleaseCapture(); break;
    default: break;
    }
    RECT client = {};
    ::GetClientRect(m_hWnd, &client);
    int x = GET_X_LPARAM(lParam) - client.left;
    int y = GET_Y_LPARAM(lParam) - client.top;
    bool handled =
        m_pWebView && s_wke.wkeFireMouseEvent && s_wke.wkeFireMouseEvent(m_pWebView, uMsg, x, y, MouseFlags(wParam));
    return Answer(handled, uMsg, wParam, lParam);
}

// Only the part of the clip box inside the client area is copied, from the same offset in the
// view's DC. For example, a clip box of (10,10,50,30) copies 40x20 pixels from (10,10).
void CWkeWebkit2Wnd::OnPaint() {
    PAINTSTRUCT ps = {};
    HDC dc = ::BeginPaint(m_hWnd, &ps);
    RECT client = {}, clip = {}, area = {};
    ::GetClientRect(m_hWnd, &client);
    ::GetClipBox(dc, &clip);
    HDC viewDc = (m_pWebView && s_wke.wkeGetViewDC) ? s_wke.wkeGetViewDC(m_pWebView) : nullptr;
    if (viewDc && ::IntersectRect(&area, &clip, &client)) {
        ::BitBlt(dc, area.left, area.top, area.right - area.left, area.bottom - area.top, viewDc,
                 area.left - client.left, area.top - client.top, SRCCOPY);
    }
    ::EndPaint(m_hWnd, &ps);
}

// Places the IME windows at the caret, using the paint window's input context. For example, a
// caret at x=100, y=40 with w=2, h=18 gives the rectangle (100,40,102,58). Composition starts at
// (100,58), and the candidate window is kept out of that rectangle.
void CWkeWebkit2Wnd::OnImeStartComposition() {
    if (!m_pWebView || !s_wke.wkeGetCaretRect) return;
    wkeRect caret = s_wke.wkeGetCaretRect(m_pWebView);
    RECT client = {};
    ::GetClientRect(m_hWnd, &client);
    LONG left = client.left + caret.x;
    LONG top = client.top + caret.y;
    LONG right = left + caret.w;
    LONG bottom = top + caret.h;
    HWND paint = (m_pOwner && m_pOwner->GetManager()) ? m_pOwner->GetManager()->GetPaintWindow() : nullptr;
    if (!paint) return;
    HIMC context = ::ImmGetContext(paint);
    if (!context) return;
    CANDIDATEFORM candidate = {};
    candidate.dwIndex = 0;
    candidate.dwStyle = CFS_EXCLUDE;
    candidate.ptCurrentPos = {left, bottom};
    candidate.rcArea = {left, top, right, bottom};
    ::ImmSetCandidateWindow(context, &candidate);
    COMPOSITIONFORM composition = {};
    composition.dwStyle = CFS_POINT;
    composition.ptCurrentPos = {left, bottom};
    composition.rcArea = {left, top, right, bottom};
    ::ImmSetCompositionWindow(context, &composition);
    ::ImmReleaseContext(paint, context);
}

LRESULT CWkeWebkit2Wnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
    // Returning -1 makes window creation fail.
    case WM_CREATE: return OnCreate() ? 0 : -1;
    case WM_DESTROY:
        // Removes the skin-name property set in DoInit and drops the atom's reference before the
        // view is destroyed.
        if (HANDLE name = ::RemovePropW(m_hWnd, UiLib::kControlNameProp))
            ::GlobalDeleteAtom(static_cast<ATOM>(reinterpret_cast<UINT_PTR>(name)));
        if (m_pWebView && s_wke.wkeDestroyWebView) s_wke.wkeDestroyWebView(m_pWebView);
        m_pWebView = nullptr;
        ::KillTimer(m_hWnd, kRefreshTimer);
        return 0;
    case WM_TIMER: return 0;
    case WM_GETDLGCODE:
        // Tab, Enter and characters belong to the page, not to dialog navigation.
        return DLGC_WANTALLKEYS | DLGC_WANTCHARS | DLGC_WANTARROWS | DLGC_WANTTAB;
    case WM_SIZE: {
        RECT rc = {};
        ::GetWindowRect(m_hWnd, &rc);
        // The host style has no border, so the window rectangle's size is the client size the view
        // needs.
        if (m_pWebView && s_wke.wkeResize) s_wke.wkeResize(m_pWebView, rc.right - rc.left, rc.bottom - rc.top);
        ::InvalidateRect(m_hWnd, nullptr, FALSE);
        return 0;
    }
    case WM_SETFOCUS:
        if (m_pWebView && s_wke.wkeSetFocus) s_wke.wkeSetFocus(m_pWebView);
        return 0;
    case WM_KILLFOCUS:
        if (m_pWebView && s_wke.wkeKillFocus) s_wke.wkeKillFocus(m_pWebView);
        return 0;
    case WM_PAINT: OnPaint(); return 0;
    case WM_IME_STARTCOMPOSITION: OnImeStartComposition(); return 0;
    case WM_MOUSEWHEEL: {
        // Wheel coordinates arrive in screen coordinates and are converted to client coordinates
        // for the view.
        POINT pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ::ScreenToClient(m_hWnd, &pt);
        int delta = GET_WHEEL_DELTA_WPARAM(wParam);
        bool handled = m_pWebView && s_wke.wkeFireMouseWheelEvent &&
                       s_wke.wkeFireMouseWheelEvent(m_pWebView, pt.x, pt.y, delta, MouseFlags(wParam));
        return Answer(handled, uMsg, wParam, lParam);
    }
    case WM_CONTEXTMENU: {
        POINT pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // (-1,-1) means the menu was requested from the keyboard, and it is passed on unconverted.
        if (pt.x != -1 && pt.y != -1) ::ScreenToClient(m_hWnd, &pt);
        bool handled = m_pWebView && s_wke.wkeFireContextMenuEvent &&
                       s_wke.wkeFireContextMenuEvent(m_pWebView, pt.x, pt.y, CurrentMouseFlags());
        return Answer(handled, uMsg, wParam, lParam);
    }
    case WM_KEYDOWN: {
        bool handled = m_pWebView && s_wke.wkeFireKeyDownEvent &&
                       s_wke.wkeFireKeyDownEvent(m_pWebView, static_cast<unsigned>(wParam), KeyFlags(lParam), false);
        return Answer(handled, uMsg, wParam, lParam);
    }
    case WM_KEYUP: {
        bool handled = m_pWebView && s_wke.wkeFireKeyUpEvent &&
                       s_wke.wkeFireKeyUpEvent(m_pWebView, static_cast<unsigned>(wParam), KeyFlags(lParam), false);
        return Answer(handled, uMsg, wParam, lParam);
    }
    case WM_CHAR: {
        bool handled = m_pWebView && s_wke.wkeFireKeyPressEvent &&
                       s_wke.wkeFireKeyPressEvent(m_pWebView, static_cast<unsigned>(wParam), KeyFlags(lParam), false);
        return Answer(handled, uMsg, wParam, lParam);
    }
    default:
        // This range covers mouse moves and the down, up and double-click messages of all three
        // buttons.
        if ((uMsg >= WM_MOUSEMOVE && uMsg <= WM_MBUTTONDBLCLK) || uMsg == WM_MOUSELEAVE)
            return ForwardMouse(uMsg, wParam, lParam);
        return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
    }
}

// ---- view callbacks ----

void CWkeWebkit2Wnd::OnDocumentReady(wkeWebView webView, void*) {
    // Shows the view once the document is ready, whatever page it is.
    if (s_wke.wkeShowWindow) s_wke.wkeShowWindow(webView, true);
}

void CWkeWebkit2Wnd::OnTitleChanged(wkeWebView webView, void*, const wkeString title) {
    // Copies the page's title to the view's window title.
    if (s_wke.wkeSetWindowTitleW && s_wke.wkeGetStringW) s_wke.wkeSetWindowTitleW(webView, s_wke.wkeGetStringW(title));
}

int CWkeWebkit2Wnd::OnDownload(wkeWebView, void*, const char*) { return 1; }

bool CWkeWebkit2Wnd::OnNavigation(wkeWebView, void*, wkeNavigationType navigationType, const wkeString) {
    // Links in the page do not lead away from it; forms, reloads and script do.
    return navigationType != WKE_NAVIGATION_TYPE_LINKCLICK;
}

// Maps the view's changed rectangle into client coordinates and invalidates it, so the next
// WM_PAINT copies that area in OnPaint.
void CWkeWebkit2Wnd::OnPaintUpdated(wkeWebView, void* param, HDC, int x, int y, int cx, int cy) {
    auto* self = static_cast<CWkeWebkit2Wnd*>(param);
    if (!self || !self->m_hWnd) return;
    RECT client = {};
    ::GetClientRect(self->m_hWnd, &client);
    RECT area = {client.left + x, client.top + y, client.left + x + cx, client.top + y + cy};
    ::InvalidateRect(self->m_hWnd, &area, TRUE);
}

}  // namespace wke2
