/*
 * Implements popup menus. CMenuWnd is a topmost popup window that owns itself: Init creates and
 * shows it, and InitWindow sizes it to its visible items and keeps it on the monitor's work area.
 * Each CMenuElementUI item creates a native window that paints its own highlight and disabled text
 * and raises "click" on left-button-up. Notify passes that click to Choose, which stores the
 * item's name in the owner control's user data, closes the menu and sends WM_MENUCLICK with the
 * item's index to the owner window. Deactivation or Escape closes the menu with IDCANCEL and no
 * choice.
 */
#include "platform/ui/UIMenu.h"

#include <windowsx.h>

#include <algorithm>

namespace UiLib {

namespace {
// Window class of the items' native windows, registered once in DoInit.
constexpr wchar_t kMenuItemClass[] = L"TovelMenuItem";
// Skin height given to visible items with no fixed height; it is scaled like every other skin
// length.
constexpr int kItemHeight = 28;
// Menu last shown by Init; OnFinalMessage clears it only while it still points to that menu.
CMenuWnd* s_pActiveMenu = nullptr;
}  // namespace

LPVOID CMenuUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"Menu") == 0) return this;
    return CVerticalLayoutUI::GetInterface(pstrName);
}

CMenuWnd::CMenuWnd(HWND hWndOwner) : m_hWndOwner(hWndOwner) {}

CMenuWnd* CMenuWnd::GetActiveMenu() { return s_pActiveMenu; }

bool CMenuWnd::Init(CMenuElementUI* pOwner, LPCTSTR xml, LPCTSTR pSkinType, POINT point, CControlUI* pOwnerControl,
                    LPCTSTR language) {
    (void)pOwner;
    (void)pSkinType;
    (void)language;  // skins are files; styles follow the toolkit's language
    m_sXml = xml ? xml : L"";
    m_pOwnerControl = pOwnerControl;
    m_ptOrigin = point;
    // The menu owns itself: a window that fails to come up ends the object
    // here, unless its final message (a window destroyed while being created)
    // has ended it already.
    bool finalised = false;
    // The flag lives on this stack frame; OnFinalMessage sets it through m_pbFinalised, so the
    // test below knows whether Create already deleted the object.
    m_pbFinalised = &finalised;
    if (!Create(m_hWndOwner, L"", WS_POPUP | WS_BORDER | WS_CLIPCHILDREN, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, point.x,
                point.y, 10, 10) ||
        finalised) {
        if (!finalised) delete this;
        return false;
    }
    // Cleared before the local goes out of scope, or a later final message would write to a dead
    // stack variable.
    m_pbFinalised = nullptr;
    s_pActiveMenu = this;
    ::ShowWindow(m_hWnd, SW_SHOWNORMAL);
    ::SetForegroundWindow(m_hWnd);
    return true;
}

void CMenuWnd::InitWindow() {
    // Size: the menu's width (default 150) and the sum of its item heights,
    // kept on the monitor's work area.
    ScaleFontsToScreen();
    CControlUI* root = m_PaintManager.GetRoot();
    // The width falls back from 150 to the root's fixed width, then to the skin's window width,
    // and is scaled last. The height starts at 2 and adds each visible item's scaled height: three
    // items without a height at scale 1.5 give 2 + 3 × 42 = 128.
    int width = 150, height = 2;
    if (root) {
        if (root->GetFixedWidth() > 0) width = root->GetFixedWidth();
        if (auto* menu = static_cast<IContainerUI*>(root->GetInterface(L"IContainer"))) {
            for (int i = 0; i < menu->GetCount(); ++i) {
                CControlUI* item = menu->GetItemAt(i);
                if (!item->IsOwnVisible()) continue;
                if (item->GetFixedHeight() <= 0) item->SetFixedHeight(kItemHeight);
                height += m_PaintManager.Scale(item->GetFixedHeight());
            }
        }
    }
    SIZE skinSize = m_PaintManager.GetInitSize();
    if (skinSize.cx > 0) width = skinSize.cx;
    width = m_PaintManager.Scale(width);
    MONITORINFO mi{sizeof(mi)};
    ::GetMonitorInfoW(::MonitorFromPoint(m_ptOrigin, MONITOR_DEFAULTTONEAREST), &mi);
    // Shifts the menu left to end at the work area's right edge: origin x 1800, width 225, right
    // edge 1920 gives x 1695.
    int x = std::min<int>(m_ptOrigin.x, mi.rcWork.right - width);
    int y = m_ptOrigin.y;
    // A menu that would run past the bottom opens above the point instead, but never above the
    // work area's top.
    if (y + height > mi.rcWork.bottom) y = std::max<int>(mi.rcWork.top, y - height);
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, std::max<int>(x, mi.rcWork.left), y, width, height, SWP_NOACTIVATE);
    m_PaintManager.UpdateLayout();
}

bool CMenuWnd::EnableMenuItem(LPCTSTR name, bool bEnable) {
    CControlUI* item = m_PaintManager.FindControl(name);
    if (!item) return false;
    item->SetEnabled(bEnable);
    return true;
}

void CMenuWnd::Notify(TNotifyUI& msg) {
    if (msg.sType == L"click" && msg.pSender && msg.pSender->GetInterface(L"MenuElement")) Choose(msg.pSender);
}

void CMenuWnd::Choose(CControlUI* pItem) {
    // m_bChosen blocks a second choice and stops HandleMessage from treating the deactivation
    // caused by hiding as a cancel.
    if (m_bChosen || !pItem->IsEnabled()) return;
    m_bChosen = true;
    // Index 0 is sent when the item has no container parent.
    int index = 0;
    if (auto* menu =
            static_cast<IContainerUI*>(pItem->GetParent() ? pItem->GetParent()->GetInterface(L"IContainer") : nullptr))
        index = menu->GetItemIndex(pItem);
    // Copied to locals because Close can destroy this object before the message is sent.
    HWND owner = m_hWndOwner;
    CControlUI* ownerControl = m_pOwnerControl;
    if (ownerControl) ownerControl->SetUserData(pItem->GetName().c_str());
    ::ShowWindow(m_hWnd, SW_HIDE);
    Close(IDOK);
    // The owner may run a modal window from here, in which this menu is
    // destroyed: nothing of this object is used afterwards.
    if (owner && ::IsWindow(owner))
        ::SendMessageW(owner, WM_MENUCLICK, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(ownerControl));
}

LRESULT CMenuWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_ACTIVATE && LOWORD(wParam) == WA_INACTIVE && !m_bChosen) {
        Close(IDCANCEL);
        return 0;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

LRESULT CMenuWnd::ResponseDefaultKeyEvent(WPARAM wParam) {
    if (wParam != VK_ESCAPE) return FALSE;
    Close(IDCANCEL);  // a menu is never modal, yet Escape ends it
    return TRUE;
}

void CMenuWnd::OnFinalMessage(HWND hWnd) {
    WindowImplBase::OnFinalMessage(hWnd);
    if (s_pActiveMenu == this) s_pActiveMenu = nullptr;
    // Lets Init see that the object is gone when this runs during Create.
    if (m_pbFinalised) *m_pbFinalised = true;
    delete this;
}

LPVOID CMenuElementUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"MenuElement") == 0) return this;
    return CControlUI::GetInterface(pstrName);
}

LRESULT CALLBACK CMenuElementUI::ItemWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcW(hwnd, msg, wParam, lParam);
}

void CMenuElementUI::DoInit() {
    static bool s_registered = false;
    if (!s_registered) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &CMenuElementUI::ItemWndProc;
        wc.hInstance = CPaintManagerUI::GetInstance();
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kMenuItemClass;
        // An already registered class counts as success; on any other failure registration is
        // tried again at the next item.
        s_registered = ::RegisterClassW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }
    CreateNative(kMenuItemClass, m_sText.c_str(), 0);
}

void CMenuElementUI::SetEnabled(bool bEnable) { CControlUI::SetEnabled(bEnable); }

void CMenuElementUI::SetText(LPCTSTR pstrText) { CControlUI::SetText(pstrText); }

LRESULT CMenuElementUI::NativeProc(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
    switch (msg) {
    case WM_ERASEBKGND: handled = true; return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = ::BeginPaint(m_hWnd, &ps);
        RECT rc{};
        ::GetClientRect(m_hWnd, &rc);
        // The hot colour shows only on enabled items.
        HBRUSH brush = ::CreateSolidBrush(m_bHot && IsEnabled() ? RGB(0xCC, 0xE4, 0xF7) : RGB(0xFF, 0xFF, 0xFF));
        ::FillRect(hdc, &rc, brush);
        ::DeleteObject(brush);
        HGDIOBJ old = ::SelectObject(hdc, m_pManager->GetFont(m_iFont));
        ::SetBkMode(hdc, TRANSPARENT);
        ::SetTextColor(hdc, IsEnabled() ? ToColorRef(m_dwTextColor) : RGB(0xA0, 0xA0, 0xA0));
        // The text starts 16 unscaled pixels in from the left edge.
        rc.left += 16;
        ::DrawTextW(hdc, m_sText.c_str(), static_cast<int>(m_sText.size()), &rc,
                    DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
        ::SelectObject(hdc, old);
        ::EndPaint(m_hWnd, &ps);
        handled = true;
        return 0;
    }
    case WM_MOUSEMOVE:
        // m_bHot ensures one TrackMouseEvent request per entry; the WM_MOUSELEAVE it produces
        // resets the flag.
        if (!m_bHot) {
            m_bHot = true;
            TRACKMOUSEEVENT tme{sizeof(tme), TME_LEAVE, m_hWnd, 0};
            ::TrackMouseEvent(&tme);
            ::InvalidateRect(m_hWnd, nullptr, FALSE);
        }
        break;
    case WM_MOUSELEAVE:
        m_bHot = false;
        ::InvalidateRect(m_hWnd, nullptr, FALSE);
        break;
    case WM_LBUTTONUP: {
        // Base handling can destroy the window and this item, so the handle is kept to test with
        // IsWindow before any member is touched.
        HWND self = m_hWnd;
        CControlUI::NativeProc(msg, wParam, lParam, handled);
        if (handled || !::IsWindow(self)) {
            handled = true;
            return 0;
        }
        handled = true;
        if (IsEnabled()) Notify(L"click");
        return 0;
    }
    default: break;
    }
    return CControlUI::NativeProc(msg, wParam, lParam, handled);
}

}  // namespace UiLib
