#pragma once
// CControlUI: the base of every control of a skin.
//
// A control is a C++ object in the window's control tree. Layouts only place
// their children; leaf controls (buttons, labels, edits, lists, ...) own a real
// native child window of the paint window, which carries the control's skin
// name in the window property "Tovel.Name" (a global atom) so that screen
// readers and the outside test driver can find it.
#include "platform/ui/UiBase.h"

namespace UiLib {

// Window property holding the global atom of a control's name.
constexpr wchar_t kControlNameProp[] = L"Tovel.Name";

class CControlUI {
public:
    CControlUI();
    virtual ~CControlUI();
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;

    virtual LPCTSTR GetClass() const { return L"ControlUI"; }
    virtual LPVOID GetInterface(LPCTSTR pstrName);

    const CDuiString& GetName() const { return m_sName; }
    virtual void SetName(LPCTSTR pstrName);

    virtual CDuiString GetText() const { return m_sText; }
    virtual void SetText(LPCTSTR pstrText);

    // Free text a window or the toolkit attaches to the control (the menu puts
    // the chosen item's name here).
    const CDuiString& GetUserData() const { return m_sUserData; }
    void SetUserData(LPCTSTR pstrText) { m_sUserData = pstrText ? pstrText : L""; }
    UINT_PTR GetTag() const { return m_pTag; }
    void SetTag(UINT_PTR pTag) { m_pTag = pTag; }

    const CDuiString& GetToolTip() const { return m_sToolTip; }
    void SetToolTip(LPCTSTR text) { m_sToolTip = text ? text : L""; }

    // Position in client coordinates of the paint window.
    virtual const RECT& GetPos() const { return m_rcItem; }
    virtual void SetPos(RECT rc, bool bNeedInvalidate = true);
    int GetWidth() const { return m_rcItem.right - m_rcItem.left; }
    int GetHeight() const { return m_rcItem.bottom - m_rcItem.top; }
    // Space kept free around the control inside its layout.
    RECT GetPadding() const { return m_rcPadding; }
    void SetPadding(RECT rc);
    // 0 = stretch.
    int GetFixedWidth() const { return m_cxyFixed.cx; }
    void SetFixedWidth(int cx);
    int GetFixedHeight() const { return m_cxyFixed.cy; }
    void SetFixedHeight(int cy);
    // Floating controls are placed at m_rcFloat inside their parent.
    bool IsFloat() const { return m_bFloat; }
    void SetFloat(bool b) { m_bFloat = b; }
    RECT GetFloatPos() const { return m_rcFloat; }

    virtual bool IsVisible() const { return m_bVisible && m_bInternVisible; }
    bool IsOwnVisible() const { return m_bVisible; }
    virtual void SetVisible(bool bVisible = true);
    // Visibility imposed by the parent (a hidden layout hides its children).
    virtual void SetInternVisible(bool bVisible = true);
    virtual bool IsEnabled() const { return m_bEnabled; }
    virtual void SetEnabled(bool bEnable = true);
    virtual bool IsFocused() const;
    virtual void SetFocus();

    int GetFont() const { return m_iFont; }
    void SetFont(int index);
    DWORD GetTextColor() const { return m_dwTextColor; }
    void SetTextColor(DWORD argb);
    DWORD GetBkColor() const { return m_dwBkColor; }
    void SetBkColor(DWORD argb);

    // Skin attributes; unknown names are ignored.
    virtual void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue);
    // Applies the attributes of the style `style` of the manager (current
    // language first, then the shared styles). With bRefresh the control
    // repaints.
    void SetStyleName(LPCTSTR style, CPaintManagerUI* pManager = nullptr, bool bRefresh = true);
    const CDuiString& GetStyleName() const { return m_sStyleName; }

    CPaintManagerUI* GetManager() const { return m_pManager; }
    CControlUI* GetParent() const { return m_pParent; }
    virtual void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true);
    // Called once the control has a manager: DoInit creates native windows.
    virtual void Init();
    virtual void DoInit() {}
    virtual void DoEvent(TEventUI& event);

    virtual void Invalidate();
    // Asks the parent layout to place its children again.
    void NeedParentUpdate();
    virtual void NeedUpdate();

    // Calls fn for this control and every descendant; stops when fn returns true
    // and returns that control.
    virtual CControlUI* FindControl(const std::function<bool(CControlUI*)>& fn);
    // The deepest visible control containing pt.
    virtual CControlUI* FindControlAt(POINT pt);

    // Native window of the control (null for layouts and before Init).
    HWND GetNativeWindow() const { return m_hWnd; }
    // Native notifications routed by the manager. Return true when handled.
    virtual bool OnNativeCommand(WORD code) {
        (void)code;
        return false;
    }
    virtual bool OnNativeNotify(NMHDR* hdr, LRESULT& result) {
        (void)hdr;
        (void)result;
        return false;
    }
    // The manager's font at GetFont() changed (or the control's index did).
    virtual void OnFontChanged();
    // The paint window is being destroyed: native children are gone.
    virtual void DetachNative();

    // Sends a notification of this control through its manager.
    void Notify(LPCTSTR type, WPARAM wParam = 0, LPARAM lParam = 0);

protected:
    // Creates the control's native child window of the paint window, tags it
    // with the control's name and font, subclasses it for the shared messages.
    HWND CreateNative(LPCTSTR className, LPCTSTR text, DWORD style, DWORD exStyle = 0);
    void DestroyNative();
    void ApplyNativeName();
    void UpdateNativeVisibility();
    // Subclass procedure of every native control: focus, context menu, mouse
    // hand-off to the window. Controls extend it through NativeProc.
    virtual LRESULT NativeProc(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled);
    LRESULT CallNativeDefault(UINT msg, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    CPaintManagerUI* m_pManager = nullptr;
    CControlUI* m_pParent = nullptr;
    CDuiString m_sName;
    CDuiString m_sText;
    CDuiString m_sUserData;
    CDuiString m_sToolTip;
    CDuiString m_sStyleName;
    UINT_PTR m_pTag = 0;
    RECT m_rcItem{};
    RECT m_rcPadding{};
    RECT m_rcFloat{};
    SIZE m_cxyFixed{};
    bool m_bFloat = false;
    bool m_bVisible = true;
    bool m_bInternVisible = true;
    bool m_bEnabled = true;
    bool m_bInited = false;
    int m_iFont = -1;
    DWORD m_dwTextColor = 0;
    DWORD m_dwBkColor = 0;
    HWND m_hWnd = nullptr;
    WNDPROC m_pfnOldProc = nullptr;
    ATOM m_atomName = 0;
    bool m_bSettingText = false;  // true while the program (not the user) sets a native text
};

}  // namespace UiLib
