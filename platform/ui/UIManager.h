#pragma once
// CPaintManagerUI: one per skinned window. Holds the control tree, the fonts
// 0..n of the window, the styles of the skin (shared and per language), the
// timers of the controls and the notification receivers; routes the native
// notifications of the controls' child windows back to their controls.
//
// Process-wide parts (static): the module instance, the resource path, the
// current style language, the skin-changed observer and the message loop.
#include "platform/ui/UIControl.h"

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace UiLib {

struct TFontInfo {
    HFONT hFont = nullptr;
    CDuiString sFontName;
    int iSize = 0;  // pixel height
    bool bBold = false;
    bool bUnderline = false;
    bool bItalic = false;
    TEXTMETRICW tm{};
};

// Attributes of one style, in skin order.
using StyleAttributes = std::vector<std::pair<CDuiString, CDuiString>>;

class CPaintManagerUI {
public:
    CPaintManagerUI();
    ~CPaintManagerUI();
    CPaintManagerUI(const CPaintManagerUI&) = delete;
    CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

    // --- process-wide ---
    static void SetInstance(HINSTANCE hInst);
    static HINSTANCE GetInstance();
    // Folder of the executable with a trailing backslash.
    static CDuiString GetInstancePath();
    static void SetResourcePath(LPCTSTR pStrPath);
    static const CDuiString& GetResourcePath();
    // Runs the message loop until WM_QUIT.
    static void MessageLoop();
    // Keyboard handling of the toolkit's windows; true when msg was consumed.
    static bool TranslateMessage(const LPMSG pMsg);
    // Releases process-wide toolkit state (shared styles, language).
    static void Term();
    // Language of the style set in use; bRefresh re-applies styles to the
    // controls of every open window.
    static void SetCurStyles(LPCTSTR language, bool bRefresh = true);
    static const CDuiString& GetCurStyles();
    static SkinChangedObserver& GetSkinChangedObserver();
    // Name of an installed font family with CJK glyphs (cached).
    static CDuiString GetCjkFallbackFace();
    static bool IsFontInstalled(LPCTSTR face);
    // The manager of a paint window, or null.
    static CPaintManagerUI* FromWindow(HWND hWnd);

    // --- per window ---
    void Init(HWND hWnd);
    HWND GetPaintWindow() const { return m_hWndPaint; }
    HDC GetPaintDC() const { return m_hDcPaint; }
    // The toolkit's title, process-wide: a non-empty text becomes the caption
    // of every open toolkit window; an empty text gives each window the
    // title of its skin (<Window title>) and leaves windows without one as
    // they are.
    static void SetTitle(LPCTSTR text);
    static const CDuiString& GetTitle();

    bool AttachDialog(CControlUI* pControl);
    CControlUI* GetRoot() const { return m_pRoot; }
    CControlUI* FindControl(LPCTSTR pstrName) const;
    CControlUI* FindControl(POINT pt) const;
    // Places the tree into the client area again.
    void UpdateLayout();
    void NeedUpdate();

    // Window attributes read from the skin's <Window> element.
    void SetWindowAttribute(LPCTSTR name, LPCTSTR value);
    CDuiString GetWindowAttribute(LPCTSTR name) const;
    SIZE GetInitSize() const { return m_szInitWindowSize; }
    DWORD GetBkColor() const { return m_dwBkColor; }

    // Fonts: AddFont at an index that exists replaces that font and refreshes
    // the controls using it.
    HFONT AddFont(int id, LPCTSTR pStrFontName, int nSize, bool bBold, bool bUnderline, bool bItalic);
    HFONT GetFont(int id) const;
    const TFontInfo* GetFontInfo(int id) const;
    void SetDefaultFont(LPCTSTR pStrFontName, int nSize, bool bBold, bool bUnderline, bool bItalic);
    // The indexed font that controls without a font index use (skin: default="true").
    void SetDefaultFontId(int id);
    const TFontInfo* GetDefaultFontInfo() const { return &m_defaultFont; }
    // Horizontal DPI of the paint device.
    int GetDpi() const;
    // Re-adds fonts 0..7 with their size multiplied by dpi/96 (truncated) when
    // dpi > 96. Returns the number of fonts re-added. The skin's sizes
    // (fixed widths and heights, paddings, the window size) grow by the same
    // factor, so the larger text still fits.
    int ScaleFontsForDpi(int dpi);
    // A skin length in pixels of the screen.
    int Scale(int value) const { return m_fLayoutScale == 1.0 ? value : static_cast<int>(value * m_fLayoutScale); }
    RECT Scale(RECT rc) const { return RECT{Scale(rc.left), Scale(rc.top), Scale(rc.right), Scale(rc.bottom)}; }
    double GetLayoutScale() const { return m_fLayoutScale; }

    // Styles: language "" holds the shared ones.
    void AddStyle(LPCTSTR language, LPCTSTR name, const StyleAttributes& attributes);
    const StyleAttributes* GetStyle(LPCTSTR name) const;
    CDuiString GetStyleAttribute(LPCTSTR styleName, LPCTSTR attrName) const;

    // Timers per control; the control receives UIEVENT_TIMER and sends "timer".
    bool SetTimer(CControlUI* pControl, UINT nTimerID, UINT uElapse);
    bool KillTimer(CControlUI* pControl, UINT nTimerID);
    void KillTimer(CControlUI* pControl);

    void AddNotifier(INotifyUI* pNotifier);
    void RemoveNotifier(INotifyUI* pNotifier);
    void SendNotify(TNotifyUI& msg);
    void SendNotify(CControlUI* pControl, LPCTSTR pstrMessage, WPARAM wParam = 0, LPARAM lParam = 0);
    void AddMessageFilter(IMessageFilterUI* pFilter);
    void RemoveMessageFilter(IMessageFilterUI* pFilter);

    // Handles the paint window's messages that belong to the toolkit (native
    // notifications, timers, size, colours). Returns true when handled.
    bool MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);
    // Filters (keys) before the window's own handling.
    bool PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);

    // Controls with native windows register them here (HWND -> control).
    void RegisterNative(HWND hWnd, CControlUI* pControl);
    void UnregisterNative(HWND hWnd);
    CControlUI* ControlFromNative(HWND hWnd) const;
    UINT NextControlId() { return m_nextControlId++; }
    // A control is being destroyed: forget its timers and native window.
    void ReapObjects(CControlUI* pControl);
    bool IsAlive(CControlUI* pControl) const { return m_alive.count(pControl) != 0; }
    void MarkAlive(CControlUI* pControl, bool alive);

    // Used by the native mouse hand-off: true when the window's HandleMessage
    // passed a forwarded button message on to the toolkit's default handling.
    bool m_bMouseReachedDefault = false;

    // Re-applies the styles of every control that has a style name.
    void RefreshStyles();

private:
    static std::vector<CPaintManagerUI*>& Managers();
    HFONT CreateFontFromInfo(TFontInfo& info);

    HWND m_hWndPaint = nullptr;
    HDC m_hDcPaint = nullptr;
    CControlUI* m_pRoot = nullptr;
    std::map<CDuiString, CDuiString> m_windowAttributes;
    SIZE m_szInitWindowSize{};
    DWORD m_dwBkColor = 0xFFF5F6F8;
    HBRUSH m_hBkBrush = nullptr;
    std::map<int, TFontInfo> m_fonts;
    TFontInfo m_defaultFont;
    int m_iDefaultFontId = -1;
    std::map<CDuiString, std::map<CDuiString, StyleAttributes>> m_styles;  // language -> name -> attrs
    struct TimerInfo {
        CControlUI* pSender;
        UINT nLocalID;
        UINT_PTR uWinTimer;
    };
    std::vector<TimerInfo> m_timers;
    UINT_PTR m_nextTimerId = 0x1000;
    std::vector<INotifyUI*> m_notifiers;
    std::vector<IMessageFilterUI*> m_filters;
    std::map<HWND, CControlUI*> m_natives;
    std::set<CControlUI*> m_alive;
    UINT m_nextControlId = 1000;
    bool m_bLayoutPending = false;
    double m_fLayoutScale = 1.0;
};

}  // namespace UiLib
