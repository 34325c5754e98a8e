/*
 * Runs the window side of the UI library: it keeps every initialized paint manager in a shared
 * list, so that language, title and style changes can reach all windows at once, and it owns each
 * window's fonts, styles, timers, notifier and filter lists. Native child windows are mapped to
 * their controls, so that WM_COMMAND, WM_NOTIFY and color messages reach the right control. A
 * window is expected to call Init before anything that needs the window or its DC, then
 * AttachDialog to install the control tree. MessageHandler then routes window messages to
 * controls, and TranslateMessage intercepts keys before dispatch.
 */
#include "platform/ui/UIManager.h"

#include <windowsx.h>

#include <algorithm>
#include <set>

#include "base/Log.h"
#include "platform/ui/UIEdit.h"

namespace UiLib {

namespace {
HINSTANCE s_hInstance = nullptr;
CDuiString s_resourcePath;
CDuiString s_curStyles;
CDuiString s_title;

// Case-insensitive ordering, so face lookups succeed whatever capitalization a skin uses.
struct CaseLess {
    bool operator()(const CDuiString& a, const CDuiString& b) const { return _wcsicmp(a.c_str(), b.c_str()) < 0; }
};

// Enumeration callback: it skips faces starting with '@' (vertical-writing variants) and returns 1
// so enumeration continues through every face.
int CALLBACK CollectFace(const LOGFONTW* lf, const TEXTMETRICW*, DWORD, LPARAM param) {
    if (lf->lfFaceName[0] != L'@') reinterpret_cast<std::set<CDuiString, CaseLess>*>(param)->insert(lf->lfFaceName);
    return 1;
}

// Enumerates the faces for a charset once and caches the set for the life of the process, so fonts
// installed later are not seen.
const std::set<CDuiString, CaseLess>& InstalledFaces(BYTE charset) {
    static std::map<BYTE, std::set<CDuiString, CaseLess>> s_faces;
    auto it = s_faces.find(charset);
    if (it != s_faces.end()) return it->second;
    auto& faces = s_faces[charset];
    HDC hdc = ::GetDC(nullptr);
    LOGFONTW lf{};
    lf.lfCharSet = charset;
    ::EnumFontFamiliesExW(hdc, &lf, CollectFace, reinterpret_cast<LPARAM>(&faces), 0);
    ::ReleaseDC(nullptr, hdc);
    return faces;
}
}  // namespace

std::vector<CPaintManagerUI*>& CPaintManagerUI::Managers() {
    static std::vector<CPaintManagerUI*> s_managers;
    return s_managers;
}

CPaintManagerUI::CPaintManagerUI() = default;

// Unregisters first, so that the shared broadcasts (SetTitle, SetCurStyles) can no longer reach a
// half-destroyed manager. The control tree is deleted before the fonts, so no control outlives the
// GDI fonts it draws with.
CPaintManagerUI::~CPaintManagerUI() {
    auto& managers = Managers();
    managers.erase(std::remove(managers.begin(), managers.end(), this), managers.end());
    for (auto& t : m_timers)
        if (m_hWndPaint && ::IsWindow(m_hWndPaint)) ::KillTimer(m_hWndPaint, t.uWinTimer);
    m_timers.clear();
    delete m_pRoot;
    m_pRoot = nullptr;
    for (auto& [id, info] : m_fonts)
        if (info.hFont) ::DeleteObject(info.hFont);
    if (m_defaultFont.hFont) ::DeleteObject(m_defaultFont.hFont);
    if (m_hBkBrush) ::DeleteObject(m_hBkBrush);
    if (m_hDcPaint) ::ReleaseDC(m_hWndPaint, m_hDcPaint);
}

void CPaintManagerUI::SetInstance(HINSTANCE hInst) { s_hInstance = hInst; }

// Falls back to the executable's module when no instance was set.
HINSTANCE CPaintManagerUI::GetInstance() { return s_hInstance ? s_hInstance : ::GetModuleHandleW(nullptr); }

// Returns the module's directory with its trailing separator, e.g. "C:\app\x.exe" gives "C:\app\".
// It returns an empty string when the path has no separator.
CDuiString CPaintManagerUI::GetInstancePath() {
    wchar_t path[MAX_PATH * 2] = {};
    DWORD n = ::GetModuleFileNameW(GetInstance(), path, MAX_PATH * 2);
    CDuiString s(path, n);
    size_t slash = s.find_last_of(L"\\/");
    return slash == CDuiString::npos ? CDuiString() : s.substr(0, slash + 1);
}

void CPaintManagerUI::SetResourcePath(LPCTSTR pStrPath) { s_resourcePath = pStrPath ? pStrPath : L""; }
const CDuiString& CPaintManagerUI::GetResourcePath() { return s_resourcePath; }

// The member TranslateMessage runs first; a key it consumes is neither translated nor dispatched.
void CPaintManagerUI::MessageLoop() {
    MSG msg{};
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (!TranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
}

// Only WM_KEYDOWN is looked at, and it goes to the manager of the top-level window that owns the
// focused child.
bool CPaintManagerUI::TranslateMessage(const LPMSG pMsg) {
    if (pMsg->message != WM_KEYDOWN) return false;
    HWND root = ::GetAncestor(pMsg->hwnd, GA_ROOT);
    CPaintManagerUI* pm = FromWindow(root);
    if (!pm) return false;
    const WPARAM vk = pMsg->wParam;
    if (vk == VK_RETURN) {
        CControlUI* control = pm->ControlFromNative(pMsg->hwnd);
        // Enter in a single-line edit becomes a "return" notification and is swallowed; multi-line
        // edits keep Enter for new lines.
        if (control && control->GetInterface(L"Edit") && !(::GetWindowLongW(pMsg->hwnd, GWL_STYLE) & ES_MULTILINE)) {
            control->Notify(L"return");
            return true;
        }
    }
    // Other Enter and Escape presses go to the message filters; the key is consumed only if a
    // filter handles it.
    if (vk == VK_RETURN || vk == VK_ESCAPE) {
        LRESULT lRes = 0;
        return pm->PreMessageHandler(pMsg->message, vk, pMsg->lParam, lRes);
    }
    // Tab is handed to the dialog manager, which moves focus between the native children.
    if (vk == VK_TAB) return ::IsDialogMessageW(root, pMsg) != FALSE;
    return false;
}

void CPaintManagerUI::Term() {
    s_curStyles.clear();
    s_title.clear();
}

// With bRefresh every initialized manager reapplies its controls' styles for the new language at
// once.
void CPaintManagerUI::SetCurStyles(LPCTSTR language, bool bRefresh) {
    s_curStyles = language ? language : L"";
    if (!bRefresh) return;
    for (CPaintManagerUI* pm : Managers()) pm->RefreshStyles();
}

const CDuiString& CPaintManagerUI::GetCurStyles() { return s_curStyles; }

SkinChangedObserver& CPaintManagerUI::GetSkinChangedObserver() {
    static SkinChangedObserver s_observer;
    return s_observer;
}

bool CPaintManagerUI::IsFontInstalled(LPCTSTR face) {
    if (!face || !*face) return false;
    return InstalledFaces(DEFAULT_CHARSET).count(face) != 0;
}

// Picks the fallback face once per process: the first installed candidate in list order. Failing
// that, it takes the alphabetically first (case-insensitive) face of the GB2312 charset, and
// Tahoma if there is none.
CDuiString CPaintManagerUI::GetCjkFallbackFace() {
    static CDuiString s_face;
    if (!s_face.empty()) return s_face;
    static const wchar_t* const kCandidates[] = {L"Microsoft YaHei",
                                                 L"\x5FAE\x8F6F\x96C5\x9ED1",
                                                 L"SimSun",
                                                 L"\x5B8B\x4F53",
                                                 L"WenQuanYi Micro Hei",
                                                 L"WenQuanYi Zen Hei",
                                                 L"Noto Sans CJK SC",
                                                 L"Noto Sans SC",
                                                 L"Droid Sans Fallback",
                                                 L"AR PL UMing CN"};
    for (const wchar_t* face : kCandidates) {
        if (IsFontInstalled(face)) {
            s_face = face;
            return s_face;
        }
    }
    const auto& gb = InstalledFaces(GB2312_CHARSET);
    s_face = gb.empty() ? CDuiString(L"Tahoma") : *gb.begin();
    return s_face;
}

// Linear search over initialized managers; a window whose manager has not run Init is not found.
CPaintManagerUI* CPaintManagerUI::FromWindow(HWND hWnd) {
    if (!hWnd) return nullptr;
    for (CPaintManagerUI* pm : Managers())
        if (pm->m_hWndPaint == hWnd) return pm;
    return nullptr;
}

// Registers this manager for the shared broadcasts. When no default font exists yet, it creates
// one at size 12 with the fallback face.
void CPaintManagerUI::Init(HWND hWnd) {
    m_hWndPaint = hWnd;
    m_hDcPaint = ::GetDC(hWnd);
    Managers().push_back(this);
    if (!m_defaultFont.hFont) SetDefaultFont(GetCjkFallbackFace().c_str(), 12, false, false, false);
}

// A non-empty global title overrides every window. An empty one restores each window's own "title"
// attribute, and a window with neither keeps its current caption.
void CPaintManagerUI::SetTitle(LPCTSTR text) {
    s_title = text ? text : L"";
    for (CPaintManagerUI* pm : Managers()) {
        if (!pm->m_hWndPaint) continue;
        const CDuiString caption = s_title.empty() ? pm->GetWindowAttribute(L"title") : s_title;
        if (!caption.empty()) ::SetWindowTextW(pm->m_hWndPaint, caption.c_str());
    }
}

const CDuiString& CPaintManagerUI::GetTitle() { return s_title; }

// Any previous root is deleted unless it is the same control, then the new tree is bound to this
// manager and laid out to the client area.
bool CPaintManagerUI::AttachDialog(CControlUI* pControl) {
    if (!pControl) return false;
    if (m_pRoot && m_pRoot != pControl) delete m_pRoot;
    m_pRoot = pControl;
    m_pRoot->SetManager(this, nullptr, true);
    UpdateLayout();
    return true;
}

CControlUI* CPaintManagerUI::FindControl(LPCTSTR pstrName) const {
    if (!m_pRoot || !pstrName) return nullptr;
    const CDuiString name = pstrName;
    // Returns the first control whose name matches exactly, in the root's search order.
    return m_pRoot->FindControl([&name](CControlUI* c) { return c->GetName() == name; });
}

CControlUI* CPaintManagerUI::FindControl(POINT pt) const { return m_pRoot ? m_pRoot->FindControlAt(pt) : nullptr; }

// Lays out the root to the full client rectangle; it does nothing until both the window and the
// root exist.
void CPaintManagerUI::UpdateLayout() {
    if (!m_pRoot || !m_hWndPaint) return;
    RECT rc{};
    ::GetClientRect(m_hWndPaint, &rc);
    m_pRoot->SetPos(rc, true);
}

void CPaintManagerUI::NeedUpdate() { UpdateLayout(); }

// Every attribute is kept as raw text for GetWindowAttribute. "bkcolor" also drops the cached
// brush, so the next erase or color message rebuilds it in the new color.
void CPaintManagerUI::SetWindowAttribute(LPCTSTR name, LPCTSTR value) {
    if (!name) return;
    m_windowAttributes[name] = value ? value : L"";
    if (wcscmp(name, L"size") == 0)
        m_szInitWindowSize = ParseSize(value);
    else if (wcscmp(name, L"bkcolor") == 0) {
        m_dwBkColor = ParseColor(value);
        if (m_hBkBrush) {
            ::DeleteObject(m_hBkBrush);
            m_hBkBrush = nullptr;
        }
    }
}

CDuiString CPaintManagerUI::GetWindowAttribute(LPCTSTR name) const {
    auto it = m_windowAttributes.find(name ? name : L"");
    return it == m_windowAttributes.end() ? CDuiString() : it->second;
}

// A face that is not installed is swapped for the fallback face before the font is made. The
// negative height asks GDI for that character height in pixels. Text metrics are measured on the
// paint DC, or on a screen DC when no window is attached yet.
HFONT CPaintManagerUI::CreateFontFromInfo(TFontInfo& info) {
    LOGFONTW lf{};
    CDuiString face = info.sFontName;
    if (!IsFontInstalled(face.c_str())) face = GetCjkFallbackFace();  // Chinese text must still render
    wcsncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    lf.lfHeight = -info.iSize;
    lf.lfWeight = info.bBold ? FW_BOLD : FW_NORMAL;
    lf.lfUnderline = info.bUnderline;
    lf.lfItalic = info.bItalic;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = CLEARTYPE_QUALITY;
    info.hFont = ::CreateFontIndirectW(&lf);
    HDC hdc = m_hDcPaint ? m_hDcPaint : ::GetDC(nullptr);
    HGDIOBJ old = ::SelectObject(hdc, info.hFont);
    ::GetTextMetricsW(hdc, &info.tm);
    ::SelectObject(hdc, old);
    if (!m_hDcPaint) ::ReleaseDC(nullptr, hdc);
    return info.hFont;
}

// Creates the new font before touching the table, so a failed creation returns null and leaves any
// existing entry for the id in place.
HFONT CPaintManagerUI::AddFont(int id, LPCTSTR pStrFontName, int nSize, bool bBold, bool bUnderline, bool bItalic) {
    TFontInfo info;
    info.sFontName = pStrFontName ? pStrFontName : L"";
    info.iSize = nSize;
    info.bBold = bBold;
    info.bUnderline = bUnderline;
    info.bItalic = bItalic;
    if (!CreateFontFromInfo(info)) return nullptr;
    HFONT old = nullptr;
    auto it = m_fonts.find(id);
    if (it != m_fonts.end()) old = it->second.hFont;
    m_fonts[id] = info;
    // The old handle is deleted only after controls have switched to the new one.
    if (old) {
        // Controls still hold the old font: hand them the new one first.
        if (m_pRoot) m_pRoot->OnFontChanged();
        ::DeleteObject(old);
    }
    return info.hFont;
}

HFONT CPaintManagerUI::GetFont(int id) const {
    const TFontInfo* info = GetFontInfo(id);
    return info ? info->hFont : nullptr;
}

// Never returns null: the id's entry, then the entry of the default font id (if set and present),
// then the built-in default font.
const TFontInfo* CPaintManagerUI::GetFontInfo(int id) const {
    auto it = m_fonts.find(id);
    if (it != m_fonts.end()) return &it->second;
    auto def = m_fonts.find(m_iDefaultFontId);
    if (m_iDefaultFontId >= 0 && def != m_fonts.end()) return &def->second;
    return &m_defaultFont;
}

// Same replace-then-notify-then-delete order as AddFont, for the font used when no index applies.
void CPaintManagerUI::SetDefaultFont(LPCTSTR pStrFontName, int nSize, bool bBold, bool bUnderline, bool bItalic) {
    TFontInfo info;
    info.sFontName = pStrFontName ? pStrFontName : L"";
    info.iSize = nSize;
    info.bBold = bBold;
    info.bUnderline = bUnderline;
    info.bItalic = bItalic;
    if (!CreateFontFromInfo(info)) return;
    HFONT old = m_defaultFont.hFont;
    m_defaultFont = info;
    if (old) {
        if (m_pRoot) m_pRoot->OnFontChanged();
        ::DeleteObject(old);
    }
}

int CPaintManagerUI::GetDpi() const {
    HDC hdc = m_hDcPaint ? m_hDcPaint : ::GetDC(nullptr);
    int dpi = ::GetDeviceCaps(hdc, LOGPIXELSX);
    if (!m_hDcPaint) ::ReleaseDC(nullptr, hdc);
    return dpi;
}

// Rescales the fonts from the sizes currently stored, truncating toward zero. At 144 dpi the
// factor is 1.5, so size 12 becomes 18; at 120 dpi size 13 becomes 16 (16.25 truncated). Only ids
// 0 to 7 are touched. The return value counts the indexed fonts rebuilt, and is 0 with nothing
// changed at 96 dpi or below.
int CPaintManagerUI::ScaleFontsForDpi(int dpi) {
    if (dpi <= 96) return 0;
    const double factor = dpi / 96.0;
    int count = 0;
    for (int id = 0; id <= 7; ++id) {
        auto it = m_fonts.find(id);
        if (it == m_fonts.end()) continue;
        TFontInfo info = it->second;
        if (AddFont(id, info.sFontName.c_str(), static_cast<int>(info.iSize * factor), info.bBold, info.bUnderline,
                    info.bItalic))
            ++count;
    }
    // Controls without a font index use the default font: scale it too unless
    // it is one of the indexed fonts.
    if (m_iDefaultFontId < 0 || m_fonts.find(m_iDefaultFontId) == m_fonts.end()) {
        TFontInfo info = m_defaultFont;
        SetDefaultFont(info.sFontName.c_str(), static_cast<int>(info.iSize * factor), info.bBold, info.bUnderline,
                       info.bItalic);
    }
    m_fLayoutScale = factor;
    // The window is resized only when a "size" attribute gave a positive initial size. The frame
    // is added to the scaled client size so the client area comes out at that size.
    if (m_hWndPaint && m_szInitWindowSize.cx > 0 && m_szInitWindowSize.cy > 0) {
        RECT rc{0, 0, Scale(m_szInitWindowSize.cx), Scale(m_szInitWindowSize.cy)};
        ::AdjustWindowRectEx(&rc, ::GetWindowLongW(m_hWndPaint, GWL_STYLE), FALSE,
                             ::GetWindowLongW(m_hWndPaint, GWL_EXSTYLE));
        ::SetWindowPos(m_hWndPaint, nullptr, 0, 0, rc.right - rc.left, rc.bottom - rc.top,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    UpdateLayout();
    return count;
}

void CPaintManagerUI::SetDefaultFontId(int id) { m_iDefaultFontId = id; }

// Styles are grouped by language; a null or empty language files the style under the shared group.
void CPaintManagerUI::AddStyle(LPCTSTR language, LPCTSTR name, const StyleAttributes& attributes) {
    if (!name || !*name) return;
    m_styles[language ? language : L""][name] = attributes;
}

// A style in the current language wins; otherwise the shared group is searched.
const StyleAttributes* CPaintManagerUI::GetStyle(LPCTSTR name) const {
    if (!name) return nullptr;
    if (!s_curStyles.empty()) {
        auto lang = m_styles.find(s_curStyles);
        if (lang != m_styles.end()) {
            auto it = lang->second.find(name);
            if (it != lang->second.end()) return &it->second;
        }
    }
    auto shared = m_styles.find(L"");
    if (shared == m_styles.end()) return nullptr;
    auto it = shared->second.find(name);
    return it == shared->second.end() ? nullptr : &it->second;
}

CDuiString CPaintManagerUI::GetStyleAttribute(LPCTSTR styleName, LPCTSTR attrName) const {
    const StyleAttributes* style = GetStyle(styleName);
    if (!style || !attrName) return CDuiString();
    // Linear scan; the first attribute with this name wins.
    for (const auto& [name, value] : *style)
        if (name == attrName) return value;
    return CDuiString();
}

// The predicate always returns false, so the search visits every control and reapplies each named
// style.
void CPaintManagerUI::RefreshStyles() {
    if (!m_pRoot) return;
    m_pRoot->FindControl([this](CControlUI* c) {
        if (!c->GetStyleName().empty()) c->SetStyleName(c->GetStyleName().c_str(), this, true);
        return false;
    });
}

// A control's local timer id is mapped to a fresh window timer id, so two controls using the same
// local id do not collide. Re-arming the same pair first kills the old timer.
bool CPaintManagerUI::SetTimer(CControlUI* pControl, UINT nTimerID, UINT uElapse) {
    if (!pControl || !m_hWndPaint) return false;
    KillTimer(pControl, nTimerID);
    UINT_PTR winId = m_nextTimerId++;
    if (!::SetTimer(m_hWndPaint, winId, uElapse, nullptr)) return false;
    m_timers.push_back({pControl, nTimerID, winId});
    return true;
}

bool CPaintManagerUI::KillTimer(CControlUI* pControl, UINT nTimerID) {
    for (size_t i = 0; i < m_timers.size(); ++i) {
        if (m_timers[i].pSender == pControl && m_timers[i].nLocalID == nTimerID) {
            if (m_hWndPaint) ::KillTimer(m_hWndPaint, m_timers[i].uWinTimer);
            m_timers.erase(m_timers.begin() + i);
            return true;
        }
    }
    return false;
}

void CPaintManagerUI::KillTimer(CControlUI* pControl) {
    // Walks backwards so that erasing an entry does not skip the one after it.
    for (size_t i = m_timers.size(); i-- > 0;) {
        if (m_timers[i].pSender == pControl) {
            if (m_hWndPaint) ::KillTimer(m_hWndPaint, m_timers[i].uWinTimer);
            m_timers.erase(m_timers.begin() + i);
        }
    }
}

// Adding a notifier twice has no effect.
void CPaintManagerUI::AddNotifier(INotifyUI* pNotifier) {
    if (std::find(m_notifiers.begin(), m_notifiers.end(), pNotifier) == m_notifiers.end())
        m_notifiers.push_back(pNotifier);
}

void CPaintManagerUI::RemoveNotifier(INotifyUI* pNotifier) {
    m_notifiers.erase(std::remove(m_notifiers.begin(), m_notifiers.end(), pNotifier), m_notifiers.end());
}

// Stamps the tick count only when the caller left it zero. Dispatch runs over a copy, so a
// notifier may add or remove notifiers during the call. Removed ones are skipped, and new ones
// wait for the next message.
void CPaintManagerUI::SendNotify(TNotifyUI& msg) {
    if (!msg.dwTimestamp) msg.dwTimestamp = ::GetTickCount();
    auto notifiers = m_notifiers;
    for (INotifyUI* n : notifiers) {
        if (std::find(m_notifiers.begin(), m_notifiers.end(), n) == m_notifiers.end()) continue;
        n->Notify(msg);
    }
}

void CPaintManagerUI::SendNotify(CControlUI* pControl, LPCTSTR pstrMessage, WPARAM wParam, LPARAM lParam) {
    TNotifyUI msg;
    msg.sType = pstrMessage ? pstrMessage : L"";
    msg.pSender = pControl;
    msg.wParam = wParam;
    msg.lParam = lParam;
    ::GetCursorPos(&msg.ptMouse);
    if (m_hWndPaint) ::ScreenToClient(m_hWndPaint, &msg.ptMouse);
    SendNotify(msg);
}

void CPaintManagerUI::AddMessageFilter(IMessageFilterUI* pFilter) {
    if (std::find(m_filters.begin(), m_filters.end(), pFilter) == m_filters.end()) m_filters.push_back(pFilter);
}

void CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* pFilter) {
    m_filters.erase(std::remove(m_filters.begin(), m_filters.end(), pFilter), m_filters.end());
}

// Filters are tried in order over a copy; the first to set handled stops the chain, and lRes keeps
// the last result returned.
bool CPaintManagerUI::PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    auto filters = m_filters;
    for (IMessageFilterUI* f : filters) {
        bool handled = false;
        lRes = f->MessageHandler(uMsg, wParam, lParam, handled);
        if (handled) return true;
    }
    return false;
}

bool CPaintManagerUI::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    switch (uMsg) {
    // For WM_COMMAND the sender child is in lParam and its notification code in the high word of
    // wParam.
    case WM_COMMAND: {
        CControlUI* control = ControlFromNative(reinterpret_cast<HWND>(lParam));
        if (control && control->OnNativeCommand(HIWORD(wParam))) {
            lRes = 0;
            return true;
        }
        return false;
    }
    case WM_NOTIFY: {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        CControlUI* control = hdr ? ControlFromNative(hdr->hwndFrom) : nullptr;
        if (control) {
            LRESULT result = 0;
            if (control->OnNativeNotify(hdr, result)) {
                lRes = result;
                return true;
            }
        }
        return false;
    }
    case WM_TIMER: {
        // Maps the window timer back to its control and local id, which the event carries in
        // wParam. It returns right after dispatch, because the control's handler may kill timers
        // and change this vector.
        for (const auto& t : m_timers) {
            if (t.uWinTimer != wParam) continue;
            TEventUI event;
            event.Type = UIEVENT_TIMER;
            event.pSender = t.pSender;
            event.dwTimestamp = ::GetTickCount();
            event.wParam = t.nLocalID;
            event.lParam = lParam;
            t.pSender->DoEvent(event);
            lRes = 0;
            return true;
        }
        return false;
    }
    // Returns false so default processing of WM_SIZE still runs after the relayout.
    case WM_SIZE: UpdateLayout(); return false;
    case WM_GETMINMAXINFO: {
        // <Window mininfo="cx,cy">: the smallest client size.
        SIZE min = ParseSize(GetWindowAttribute(L"mininfo").c_str());
        if (min.cx <= 0 || min.cy <= 0) return false;
        RECT rc{0, 0, Scale(min.cx), Scale(min.cy)};
        ::AdjustWindowRectEx(&rc, ::GetWindowLongW(m_hWndPaint, GWL_STYLE), FALSE,
                             ::GetWindowLongW(m_hWndPaint, GWL_EXSTYLE));
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize.x = rc.right - rc.left;
        info->ptMinTrackSize.y = rc.bottom - rc.top;
        lRes = 0;
        return true;
    }
    case WM_ERASEBKGND: {
        // The brush is created lazily and reused until the background color changes. Returning 1
        // tells the system the background is already painted.
        if (!m_hBkBrush) m_hBkBrush = ::CreateSolidBrush(ToColorRef(m_dwBkColor));
        RECT rc{};
        ::GetClientRect(m_hWndPaint, &rc);
        ::FillRect(reinterpret_cast<HDC>(wParam), &rc, m_hBkBrush);
        lRes = 1;
        return true;
    }
    case WM_CTLCOLORSTATIC:
    // Static and button children paint on the window's background color. A control's text color is
    // applied only when it is nonzero.
    case WM_CTLCOLORBTN: {
        if (!m_hBkBrush) m_hBkBrush = ::CreateSolidBrush(ToColorRef(m_dwBkColor));
        HDC hdc = reinterpret_cast<HDC>(wParam);
        ::SetBkColor(hdc, ToColorRef(m_dwBkColor));
        CControlUI* control = ControlFromNative(reinterpret_cast<HWND>(lParam));
        if (control && control->GetTextColor()) ::SetTextColor(hdc, ToColorRef(control->GetTextColor()));
        lRes = reinterpret_cast<LRESULT>(m_hBkBrush);
        return true;
    }
    case WM_DESTROY:
        // Timers are killed while the window handle is still valid; returning false lets
        // destruction continue.
        for (auto& t : m_timers) ::KillTimer(m_hWndPaint, t.uWinTimer);
        m_timers.clear();
        return false;
    default: return false;
    }
}

// Native handle to control map used to route WM_COMMAND, WM_NOTIFY and color messages.
void CPaintManagerUI::RegisterNative(HWND hWnd, CControlUI* pControl) { m_natives[hWnd] = pControl; }
void CPaintManagerUI::UnregisterNative(HWND hWnd) { m_natives.erase(hWnd); }

CControlUI* CPaintManagerUI::ControlFromNative(HWND hWnd) const {
    auto it = m_natives.find(hWnd);
    return it == m_natives.end() ? nullptr : it->second;
}

// Drops every timer and native mapping that refers to the control, so no later message can reach
// it.
void CPaintManagerUI::ReapObjects(CControlUI* pControl) {
    KillTimer(pControl);
    for (auto it = m_natives.begin(); it != m_natives.end();) {
        if (it->second == pControl)
            it = m_natives.erase(it);
        else
            ++it;
    }
}

void CPaintManagerUI::MarkAlive(CControlUI* pControl, bool alive) {
    if (alive)
        m_alive.insert(pControl);
    else
        m_alive.erase(pControl);
}

}  // namespace UiLib
