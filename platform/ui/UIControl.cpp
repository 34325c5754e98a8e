/*
 * Implements the base control. Its setters store a value and then either repaint or ask the parent
 * layout to place its children again. It parses skin attributes, and it manages the optional
 * native child window that leaf controls create through CreateNative. A created window is
 * registered with the manager and given a property pointing back at the control, plus a name atom.
 * It is then subclassed, so SubclassProc routes its messages to the virtual NativeProc before the
 * previous window procedure. DestroyNative undoes these steps in reverse order; the WM_NCDESTROY
 * branch handles windows destroyed from outside.
 */
#include "platform/ui/UIControl.h"

#include <windowsx.h>

#include "base/Log.h"
#include "platform/ui/UIManager.h"

namespace UiLib {

namespace {
constexpr wchar_t kControlProp[] = L"Tovel.Ctl";
}

CControlUI::CControlUI() = default;

// The manager is told first: MarkAlive with false undoes the true set in SetManager. Only then is
// the native window torn down.
CControlUI::~CControlUI() {
    if (m_pManager) {
        m_pManager->ReapObjects(this);
        m_pManager->MarkAlive(this, false);
    }
    DestroyNative();
}

LPVOID CControlUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"Control") == 0) return this;
    return nullptr;
}

void CControlUI::SetName(LPCTSTR pstrName) {
    m_sName = pstrName ? pstrName : L"";
    ApplyNativeName();
}

void CControlUI::SetText(LPCTSTR pstrText) {
    m_sText = pstrText ? pstrText : L"";
    if (m_hWnd) {
        // SetWindowTextW sends its messages synchronously, so the flag is true exactly while the
        // native control reacts to this programmatic change.
        m_bSettingText = true;
        ::SetWindowTextW(m_hWnd, m_sText.c_str());
        m_bSettingText = false;
    }
    Invalidate();
}

void CControlUI::SetPos(RECT rc, bool bNeedInvalidate) {
    // An inverted rectangle is clamped to zero size, not rejected. For example, {10,10,5,8}
    // becomes {10,10,10,10}. This keeps GetWidth/GetHeight non-negative and never hands
    // SetWindowPos a negative size.
    if (rc.right < rc.left) rc.right = rc.left;
    if (rc.bottom < rc.top) rc.bottom = rc.top;
    m_rcItem = rc;
    if (m_hWnd) {
        ::SetWindowPos(m_hWnd, nullptr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        if (bNeedInvalidate) ::InvalidateRect(m_hWnd, nullptr, TRUE);
    }
}

void CControlUI::SetPadding(RECT rc) {
    m_rcPadding = rc;
    NeedParentUpdate();
}
void CControlUI::SetFixedWidth(int cx) {
    // A negative size is ignored and the old value kept; 0 stays a valid value and means stretch.
    if (cx >= 0) {
        m_cxyFixed.cx = cx;
        NeedParentUpdate();
    }
}
void CControlUI::SetFixedHeight(int cy) {
    if (cy >= 0) {
        m_cxyFixed.cy = cy;
        NeedParentUpdate();
    }
}

void CControlUI::SetVisible(bool bVisible) {
    // Returning early on no change avoids a needless relayout of the parent.
    if (m_bVisible == bVisible) return;
    m_bVisible = bVisible;
    UpdateNativeVisibility();
    NeedParentUpdate();
}

void CControlUI::SetInternVisible(bool bVisible) {
    m_bInternVisible = bVisible;
    UpdateNativeVisibility();
}

// IsVisible combines the control's own flag with the one imposed by its parent, so a control shown
// by itself stays hidden inside a hidden layout. SW_SHOWNA shows the window without activating it.
void CControlUI::UpdateNativeVisibility() {
    if (m_hWnd) ::ShowWindow(m_hWnd, IsVisible() ? SW_SHOWNA : SW_HIDE);
}

void CControlUI::SetEnabled(bool bEnable) {
    m_bEnabled = bEnable;
    if (m_hWnd) ::EnableWindow(m_hWnd, bEnable ? TRUE : FALSE);
    Invalidate();
}

bool CControlUI::IsFocused() const { return m_hWnd && ::GetFocus() == m_hWnd; }

void CControlUI::SetFocus() {
    if (m_hWnd) ::SetFocus(m_hWnd);
}

void CControlUI::SetFont(int index) {
    m_iFont = index;
    OnFontChanged();
}

void CControlUI::SetTextColor(DWORD argb) {
    m_dwTextColor = argb;
    Invalidate();
}
void CControlUI::SetBkColor(DWORD argb) {
    m_dwBkColor = argb;
    Invalidate();
}

void CControlUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    const std::wstring name = pstrName ? pstrName : L"";
    if (!pstrValue) pstrValue = L"";
    if (name == L"name")
        SetName(pstrValue);
    else if (name == L"text")
        SetText(pstrValue);
    else if (name == L"tooltip")
        SetToolTip(pstrValue);
    else if (name == L"userdata")
        SetUserData(pstrValue);
    else if (name == L"pos") {
        // "pos" sets the float rectangle and derives the fixed size from it. For example,
        // {10,20,110,50} gives a fixed size of 100 x 30. The fields are written directly, without
        // the relayout request of SetFixedWidth/SetFixedHeight.
        m_rcFloat = ParseRect(pstrValue);
        m_cxyFixed.cx = m_rcFloat.right - m_rcFloat.left;
        m_cxyFixed.cy = m_rcFloat.bottom - m_rcFloat.top;
    } else if (name == L"float")
        m_bFloat = ParseBool(pstrValue);
    else if (name == L"padding")
        SetPadding(ParseRect(pstrValue));
    else if (name == L"width")
        SetFixedWidth(_wtoi(pstrValue));
    else if (name == L"height")
        SetFixedHeight(_wtoi(pstrValue));
    else if (name == L"visible")
        SetVisible(ParseBool(pstrValue));
    else if (name == L"enabled")
        SetEnabled(ParseBool(pstrValue));
    else if (name == L"font")
        SetFont(_wtoi(pstrValue));
    else if (name == L"textcolor")
        SetTextColor(ParseColor(pstrValue));
    else if (name == L"bkcolor")
        SetBkColor(ParseColor(pstrValue));
    else if (name == L"style")
        SetStyleName(pstrValue, nullptr, false);
}

void CControlUI::SetStyleName(LPCTSTR style, CPaintManagerUI* pManager, bool bRefresh) {
    m_sStyleName = style ? style : L"";
    CPaintManagerUI* pm = pManager ? pManager : m_pManager;
    // Without a manager, either passed in or current, or without a style name, only the name is
    // recorded.
    if (!pm || m_sStyleName.empty()) return;
    const StyleAttributes* attributes = pm->GetStyle(m_sStyleName.c_str());
    if (!attributes) return;
    // "style" is skipped because it would call back into this method, and "name" so that every
    // control using the style does not receive the same name.
    for (const auto& [attr, value] : *attributes) {
        if (attr != L"style" && attr != L"name") SetAttribute(attr.c_str(), value.c_str());
    }
    if (bRefresh) Invalidate();
}

void CControlUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
    m_pManager = pManager;
    m_pParent = pParent;
    // Init runs at most once because of m_bInited, so a later SetManager call does not create the
    // native windows again.
    if (pManager) pManager->MarkAlive(this, true);
    if (bInit && pManager && !m_bInited) Init();
}

void CControlUI::Init() {
    m_bInited = true;
    DoInit();
}

void CControlUI::DoEvent(TEventUI& event) {
    if (event.Type == UIEVENT_TIMER) Notify(L"timer", event.wParam, event.lParam);
}

// Layouts have no native window, so for them this does nothing.
void CControlUI::Invalidate() {
    if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

// A root control without a parent asks the manager to lay everything out again.
void CControlUI::NeedParentUpdate() {
    if (m_pParent)
        m_pParent->NeedUpdate();
    else if (m_pManager)
        m_pManager->NeedUpdate();
}

void CControlUI::NeedUpdate() { Invalidate(); }

CControlUI* CControlUI::FindControl(const std::function<bool(CControlUI*)>& fn) { return fn(this) ? this : nullptr; }

// The base class has no children, so the hit test returns this control or null, based only on its
// item rectangle.
CControlUI* CControlUI::FindControlAt(POINT pt) {
    if (!IsVisible()) return nullptr;
    const RECT& rc = GetPos();
    return ::PtInRect(&rc, pt) ? this : nullptr;
}

void CControlUI::OnFontChanged() {
    // Redraw is TRUE here so the new font shows at once; CreateNative passes FALSE because its
    // window is still new.
    if (m_hWnd && m_pManager) ::SendMessageW(m_hWnd, WM_SETFONT, (WPARAM)m_pManager->GetFont(m_iFont), TRUE);
}

void CControlUI::DetachNative() {
    // Unlike DestroyNative, this neither restores the window procedure nor destroys the window,
    // since the paint window's destruction takes its children with it. Only the handle and the
    // atom are dropped.
    if (m_hWnd && m_pManager) m_pManager->UnregisterNative(m_hWnd);
    m_hWnd = nullptr;
    if (m_atomName) {
        ::GlobalDeleteAtom(m_atomName);
        m_atomName = 0;
    }
}

void CControlUI::Notify(LPCTSTR type, WPARAM wParam, LPARAM lParam) {
    if (m_pManager) m_pManager->SendNotify(this, type, wParam, lParam);
}

HWND CControlUI::CreateNative(LPCTSTR className, LPCTSTR text, DWORD style, DWORD exStyle) {
    // Returns the existing handle, or null, without creating anything when there is no manager, no
    // paint window yet, or a window already exists. Repeated DoInit calls therefore make no
    // duplicates.
    if (!m_pManager || !m_pManager->GetPaintWindow() || m_hWnd) return m_hWnd;
    style |= WS_CHILD | WS_CLIPSIBLINGS;
    // The window starts with the control's current visibility and enabled state, so it never shows
    // or accepts input before these settings are applied.
    if (IsVisible()) style |= WS_VISIBLE;
    if (!m_bEnabled) style |= WS_DISABLED;
    // Each native child gets a fresh identifier from the manager, passed in the HMENU slot as
    // child windows require.
    const UINT id = m_pManager->NextControlId();
    m_hWnd =
        ::CreateWindowExW(exStyle, className, text ? text : L"", style, m_rcItem.left, m_rcItem.top,
                          m_rcItem.right - m_rcItem.left, m_rcItem.bottom - m_rcItem.top, m_pManager->GetPaintWindow(),
                          reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), CPaintManagerUI::GetInstance(), nullptr);
    if (!m_hWnd) return nullptr;
    // Registration and the back-pointer property come before subclassing, so the first message
    // reaching SubclassProc already finds the control.
    m_pManager->RegisterNative(m_hWnd, this);
    ::SetPropW(m_hWnd, kControlProp, this);
    m_pfnOldProc = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CControlUI::SubclassProc)));
    // The name is applied only now because ApplyNativeName needs m_hWnd. A SetName call before
    // Init only stores the string.
    ApplyNativeName();
    ::SendMessageW(m_hWnd, WM_SETFONT, (WPARAM)m_pManager->GetFont(m_iFont), FALSE);
    return m_hWnd;
}

void CControlUI::DestroyNative() {
    if (m_hWnd) {
        // The property and the old procedure are restored before DestroyWindow, so SubclassProc
        // does not run its WM_NCDESTROY branch on this path.
        HWND hwnd = m_hWnd;
        if (m_pManager) m_pManager->UnregisterNative(hwnd);
        m_hWnd = nullptr;
        // The window may already be gone with the paint window; in that case only the bookkeeping
        // is cleared.
        if (::IsWindow(hwnd)) {
            ::RemovePropW(hwnd, kControlProp);
            ::RemovePropW(hwnd, kControlNameProp);
            if (m_pfnOldProc) ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnOldProc));
            ::DestroyWindow(hwnd);
        }
    }
    // The atom is released even when there is no window.
    if (m_atomName) {
        ::GlobalDeleteAtom(m_atomName);
        m_atomName = 0;
    }
}

void CControlUI::ApplyNativeName() {
    // The old property and atom are dropped before a new atom is added, so renaming does not leak
    // atoms. An empty name, or a failed GlobalAddAtomW returning 0, leaves the window with no name
    // property.
    if (!m_hWnd) return;
    ::RemovePropW(m_hWnd, kControlNameProp);
    if (m_atomName) {
        ::GlobalDeleteAtom(m_atomName);
        m_atomName = 0;
    }
    if (m_sName.empty()) return;
    m_atomName = ::GlobalAddAtomW(m_sName.c_str());
    if (m_atomName) ::SetPropW(m_hWnd, kControlNameProp, reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(m_atomName)));
}

LRESULT CControlUI::CallNativeDefault(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (m_pfnOldProc) return ::CallWindowProcW(m_pfnOldProc, m_hWnd, msg, wParam, lParam);
    return ::DefWindowProcW(m_hWnd, msg, wParam, lParam);
}

LRESULT CControlUI::NativeProc(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
    switch (msg) {
    case WM_SETFOCUS: Notify(L"setfocus"); break;
    case WM_KILLFOCUS: Notify(L"killfocus"); break;
    case WM_CONTEXTMENU: {
        if (!m_pManager) break;
        POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // An lParam of -1 marks a keyboard-invoked menu. The point is then placed 2 pixels inside
        // the control's top-left corner, already in paint-window client coordinates like m_rcItem.
        // A mouse point arrives in screen coordinates and is converted.
        if (lParam == -1) {
            pt = {m_rcItem.left + 2, m_rcItem.top + 2};
        } else
            ::ScreenToClient(m_pManager->GetPaintWindow(), &pt);
        TNotifyUI note;
        note.sType = L"menu";
        note.pSender = this;
        note.ptMouse = pt;
        note.dwTimestamp = ::GetTickCount();
        m_pManager->SendNotify(note);
        handled = true;
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: {
        // Mouse hand-off: the window's HandleMessage sees the button message
        // first (in its own coordinates) and may keep it from the control.
        if (!m_pManager || !m_pManager->GetPaintWindow()) break;
        // The handle and manager are copied to locals because the paint window's handler may
        // destroy this control during SendMessageW. After the call, only the locals are touched
        // until the window is known to survive.
        HWND self = m_hWnd;
        CPaintManagerUI* pm = m_pManager;
        POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ::MapWindowPoints(self, pm->GetPaintWindow(), &pt, 1);
        // The flag is reset before forwarding; unless the paint window's handling sets it again,
        // the control does not get the button message.
        pm->m_bMouseReachedDefault = false;
        ::SendMessageW(pm->GetPaintWindow(), msg, wParam, MAKELPARAM(pt.x, pt.y));
        if (!::IsWindow(self)) {
            handled = true;
            return 0;
        }
        if (!pm->m_bMouseReachedDefault) {
            handled = true;
            return 0;
        }
        // Falling through leaves handled false, so the native control's own processing runs.
        break;
    }
    default: break;
    }
    return 0;
}

LRESULT CALLBACK CControlUI::SubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The property maps the handle back to its control; a window without it gets plain default
    // processing.
    auto* control = static_cast<CControlUI*>(::GetPropW(hwnd, kControlProp));
    if (!control) return ::DefWindowProcW(hwnd, msg, wParam, lParam);
    // The previous procedure is saved up front because the control may no longer exist after
    // NativeProc returns.
    WNDPROC old = control->m_pfnOldProc;
    // WM_NCDESTROY is the window's last message. The subclass is removed and m_hWnd cleared so
    // that DestroyNative and DetachNative later skip the dead handle.
    if (msg == WM_NCDESTROY) {
        // The window goes away under the control (the paint window is being
        // destroyed): forget it.
        ::RemovePropW(hwnd, kControlProp);
        ::RemovePropW(hwnd, kControlNameProp);
        if (control->m_pManager) control->m_pManager->UnregisterNative(hwnd);
        control->m_hWnd = nullptr;
        ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
        return old ? ::CallWindowProcW(old, hwnd, msg, wParam, lParam) : ::DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    bool handled = false;
    LRESULT r = 0;
    try {
        r = control->NativeProc(msg, wParam, lParam, handled);
    } catch (...) {
        // No exception may cross the system's window procedure call.
        YVO_LOG_AT("CControlUI::SubclassProc", L"Exception while handling message 0x%04X", msg);
        // After an exception, the message still gets default processing.
        handled = false;
    }
    if (handled) return r;
    // NativeProc may have destroyed the window or the control, so the property is read again
    // instead of trusting the earlier pointer.
    if (!::IsWindow(hwnd)) return 0;
    control = static_cast<CControlUI*>(::GetPropW(hwnd, kControlProp));
    if (!control)
        return old ? ::CallWindowProcW(old, hwnd, msg, wParam, lParam) : ::DefWindowProcW(hwnd, msg, wParam, lParam);
    return control->CallNativeDefault(msg, wParam, lParam);
}

}  // namespace UiLib
