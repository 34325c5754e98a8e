#pragma once
// CWindowWnd: a native top-level (or child) window bound to a C++ object.
// Close(code) ends the window with that code; ShowModal returns it.
#include "platform/ui/UiBase.h"

namespace UiLib {

// lParam of the WM_CLOSE that Close(code) posts, so that a close asked for by
// the program can be told from the system's (caption button, Alt+F4).
constexpr LPARAM kToolkitCloseMark = 0x546F76;

class CWindowWnd {
public:
    CWindowWnd() = default;
    virtual ~CWindowWnd() = default;
    CWindowWnd(const CWindowWnd&) = delete;
    CWindowWnd& operator=(const CWindowWnd&) = delete;

    HWND GetHWND() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    HWND Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, int x = CW_USEDEFAULT,
                int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT, int cy = CW_USEDEFAULT, HMENU hMenu = nullptr);
    HWND Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, const RECT& rc,
                HMENU hMenu = nullptr);
    // After a Create of this thread that gave no window: true when the window
    // had begun and ended within the call, so its final message has run (and
    // a window that deletes itself then is gone); false when it never began
    // and the object is still the caller's.
    static bool EndedWhileCreated();
    void ShowWindow(bool bShow = true, bool bTakeFocus = true);
    // Shows the window and runs a message loop until it is closed; the owner
    // window is disabled meanwhile. Returns the close code.
    UINT ShowModal();
    void Close(UINT nRet = IDOK);
    void CenterWindow();
    void SetIcon(UINT nRes);
    void ResizeClient(int cx = -1, int cy = -1);
    LRESULT SendMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT PostMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);

    // Close code used when the system closes the window (caption button,
    // Alt+F4) or Escape is pressed. Skins set it with <Window closecode="n">.
    UINT GetDefaultCloseCode() const { return m_nDefaultCloseCode; }
    void SetDefaultCloseCode(UINT code) { m_nDefaultCloseCode = code; }

    virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);

protected:
    virtual LPCTSTR GetWindowClassName() const = 0;
    virtual UINT GetClassStyle() const { return CS_DBLCLKS; }
    virtual void OnFinalMessage(HWND hWnd) { (void)hWnd; }
    bool RegisterWindowClass();
    static LRESULT CALLBACK __WndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

    HWND m_hWnd = nullptr;
    UINT m_nDefaultCloseCode = IDCANCEL;
    UINT* m_pnModalResult = nullptr;  // set while ShowModal runs
    HWND m_hWndModalOwner = nullptr;
};

}  // namespace UiLib
