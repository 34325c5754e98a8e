/*
 * Draws labels in a window class of its own and turns link marks in their text into clickable
 * areas. ParseLabelText splits the text into plain segments and numbered link segments.
 * LayoutLinks measures those segments one character at a time, wraps them into lines, records each
 * link's rectangles in m_linkRects and, when asked, draws them. Paint, GetLinkRect and mouse-up
 * all lay the text out again first, while the cursor hit test uses the rectangles from the last
 * layout. A text without links is drawn by DrawTextW with the style flags instead.
 */
#include "platform/ui/UILabel.h"

#include <windowsx.h>

#include <algorithm>

#include "platform/ui/UIManager.h"

namespace UiLib {

namespace {
constexpr wchar_t kLabelClass[] = L"TovelLabel";

// Length of a link opening mark at text[i] ("{a}", "{a ...}", "<a>", "<a ...>"), 0 if none.
size_t OpenMarkAt(const CDuiString& text, size_t i) {
    // At least three characters are needed from i, so a trailing "<a" gives 0. The mark runs to
    // the first closing bracket, so "<a href=x>" is one mark of length 10 and its attributes are
    // dropped.
    if (i + 2 >= text.size()) return 0;
    wchar_t open = text[i];
    if ((open != L'{' && open != L'<') || text[i + 1] != L'a') return 0;
    wchar_t close = open == L'{' ? L'}' : L'>';
    // The third character must be the closing bracket or a space, so "<abbr>" is not a link.
    if (text[i + 2] != close && text[i + 2] != L' ') return 0;
    size_t end = text.find(close, i + 2);
    return end == CDuiString::npos ? 0 : end - i + 1;
}

size_t CloseMarkAt(const CDuiString& text, size_t i) {
    // Either close form ends a link, whichever form opened it, so "{a}x</a>" is a link too.
    if (text.compare(i, 4, L"{/a}") == 0 || text.compare(i, 4, L"</a>") == 0) return 4;
    return 0;
}
}  // namespace

// Open marks are recognised only outside a link, and close marks only inside one. A stray close
// mark stays as plain text, and an unclosed link runs to the end. Links are numbered from 0 in the
// order they open. Example: "a{a}b{/a}c" gives ("a",-1), ("b",0), ("c",-1).
std::vector<LabelSegment> ParseLabelText(const CDuiString& text) {
    std::vector<LabelSegment> segments;
    int links = 0;
    int current = -1;
    CDuiString run;
    auto flush = [&] {
        // Empty runs are not stored, so "{a}{/a}" uses link number 0 but produces no segment.
        if (!run.empty()) segments.push_back({run, current});
        run.clear();
    };
    for (size_t i = 0; i < text.size();) {
        if (current < 0) {
            if (size_t n = OpenMarkAt(text, i)) {
                flush();
                current = links++;
                i += n;
                continue;
            }
        } else if (size_t n = CloseMarkAt(text, i)) {
            flush();
            current = -1;
            i += n;
            continue;
        }
        run += text[i++];
    }
    flush();
    return segments;
}

// The marks disappear and the link text stays, so "go {a}here{/a}" gives "go here".
CDuiString StripLabelLinks(const CDuiString& text) {
    CDuiString plain;
    for (const auto& s : ParseLabelText(text)) plain += s.text;
    return plain;
}

// The message id is registered once, on the first call, and the same name gives the same id in
// every process that registers it.
UINT GetInvokeLinkMessage() {
    static UINT s_msg = ::RegisterWindowMessageW(L"Tovel.InvokeLink");
    return s_msg;
}

// Registration happens once per process, and a class that already exists counts as success. After
// a failed registration the flag stays false, so the next DoInit tries again.
void CLabelUI::RegisterLabelClass() {
    static bool s_registered = false;
    if (s_registered) return;
    WNDCLASSW wc{};
    wc.lpfnWndProc = ::DefWindowProcW;  // the control's subclass procedure does the work
    wc.hInstance = CPaintManagerUI::GetInstance();
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kLabelClass;
    wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    s_registered = ::RegisterClassW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

LPVOID CLabelUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"Label") == 0) return this;
    return CControlUI::GetInterface(pstrName);
}

// The native window gets the text without marks, while m_sText keeps them for layout.
// m_bSettingText is raised while the window text is replaced, and the whole client area is
// repainted because link positions may change.
void CLabelUI::SetText(LPCTSTR pstrText) {
    m_sText = pstrText ? pstrText : L"";
    if (m_hWnd) {
        m_bSettingText = true;
        ::SetWindowTextW(m_hWnd, StripLabelLinks(m_sText).c_str());
        m_bSettingText = false;
        ::InvalidateRect(m_hWnd, nullptr, TRUE);
    }
}

void CLabelUI::SetTextStyle(UINT uStyle) {
    m_uTextStyle = uStyle;
    Invalidate();
}

void CLabelUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    const std::wstring name = pstrName;
    const std::wstring value = pstrValue ? pstrValue : L"";
    // align and valign clear their group of flags before they set one. An unknown value falls back
    // to DT_LEFT or DT_VCENTER.
    if (name == L"align") {
        m_uTextStyle &= ~(DT_LEFT | DT_CENTER | DT_RIGHT);
        m_uTextStyle |= value == L"center" ? DT_CENTER : value == L"right" ? DT_RIGHT : DT_LEFT;
    } else if (name == L"valign") {
        m_uTextStyle &= ~(DT_TOP | DT_VCENTER | DT_BOTTOM);
        m_uTextStyle |= value == L"top" ? DT_TOP : value == L"bottom" ? DT_BOTTOM : DT_VCENTER;
    } else if (name == L"endellipsis") {
        if (ParseBool(pstrValue))
            m_uTextStyle |= DT_END_ELLIPSIS;
        else
            m_uTextStyle &= ~DT_END_ELLIPSIS;
    } else if (name == L"pathellipsis") {
        if (ParseBool(pstrValue))
            m_uTextStyle |= DT_PATH_ELLIPSIS;
        else
            m_uTextStyle &= ~DT_PATH_ELLIPSIS;
    } else if (name == L"multiline" || name == L"wordbreak") {
        // Turning wrapping on also clears DT_VCENTER, so the text starts at the top unless a
        // valign is set after it. Turning wrapping off restores DT_SINGLELINE but no vertical
        // flag.
        if (ParseBool(pstrValue)) {
            m_uTextStyle &= ~(DT_SINGLELINE | DT_VCENTER);
            m_uTextStyle |= DT_WORDBREAK;
        } else {
            m_uTextStyle &= ~DT_WORDBREAK;
            m_uTextStyle |= DT_SINGLELINE;
        }
    } else if (name == L"linkcolor")
        m_dwLinkColor = ParseColor(pstrValue);
    else if (name == L"disabledtextcolor")
        m_dwDisabledTextColor = ParseColor(pstrValue);
    else if (name == L"showhtml") { /* links are always recognised */
    } else {
        // Names this class doesn't handle go to the base class and return early, skipping the
        // repaint below.
        CControlUI::SetAttribute(pstrName, pstrValue);
        return;
    }
    Invalidate();
}

void CLabelUI::DoInit() {
    RegisterLabelClass();
    CreateNative(kLabelClass, StripLabelLinks(m_sText).c_str(), 0);
}

int CLabelUI::GetLinkCount() const {
    int count = 0;
    // The count comes from the highest link number in the parsed segments. Example:
    // "{a}{/a}x{a}y{/a}" yields only ("x",-1) and ("y",1), so the count is 2.
    for (const auto& s : ParseLabelText(m_sText)) count = std::max(count, s.link + 1);
    return count;
}

// Lays the text out again, without drawing, using the current font and client size. It then moves
// the first rectangle of link iIndex by m_rcItem's top-left corner. Example: a link at (10,2) in a
// label whose m_rcItem starts at (100,50) gives (110,52).
bool CLabelUI::GetLinkRect(int iIndex, RECT& rc) const {
    if (!m_hWnd) return false;
    // LayoutLinks rewrites m_linkRects, so the const method calls it through a non-const pointer.
    auto* self = const_cast<CLabelUI*>(this);
    HDC hdc = ::GetDC(m_hWnd);
    HGDIOBJ old = ::SelectObject(hdc, m_pManager->GetFont(m_iFont));
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    self->LayoutLinks(hdc, client, false);
    ::SelectObject(hdc, old);
    ::ReleaseDC(m_hWnd, hdc);
    for (const auto& l : m_linkRects) {
        if (l.link != iIndex) continue;
        rc = l.rc;
        ::OffsetRect(&rc, m_rcItem.left, m_rcItem.top);
        return true;
    }
    return false;
}

void CLabelUI::InvokeLink(int iIndex) {
    // An index out of range, or a disabled label, sends nothing. GetLinkCount parses the text
    // again on every call.
    if (iIndex >= 0 && iIndex < GetLinkCount() && IsEnabled()) Notify(L"link", static_cast<WPARAM>(iIndex));
}

// Uses the rectangles from the last layout and returns the first link that contains pt, or -1.
int CLabelUI::LinkAt(POINT pt) const {
    for (const auto& l : m_linkRects)
        if (::PtInRect(&l.rc, pt)) return l.link;
    return -1;
}

// Each character is measured on its own, so a line can break between any two characters. A
// character that would cross maxWidth starts a new line unless it is the first on its line, so a
// very wide character still gets placed.
void CLabelUI::LayoutLinks(HDC hdc, const RECT& rcClient, bool draw) {
    m_linkRects.clear();
    struct Run {
        CDuiString text;
        int link;
        int x;
        int line;
        int width;
    };
    std::vector<Run> runs;
    std::vector<int> lineWidths(1, 0);
    const bool multiline = !(m_uTextStyle & DT_SINGLELINE);
    TEXTMETRICW tm{};
    ::GetTextMetricsW(hdc, &tm);
    const int lineHeight = tm.tmHeight;
    const int maxWidth = rcClient.right - rcClient.left;
    int x = 0, line = 0;
    for (const auto& seg : ParseLabelText(m_sText)) {
        for (wchar_t c : seg.text) {
            // Carriage returns are dropped, and a newline starts a new line even in single-line
            // style.
            if (c == L'\r') continue;
            if (c == L'\n') {
                ++line;
                x = 0;
                lineWidths.push_back(0);
                continue;
            }
            SIZE sz{};
            ::GetTextExtentPoint32W(hdc, &c, 1, &sz);
            if (multiline && x > 0 && x + sz.cx > maxWidth) {
                ++line;
                x = 0;
                lineWidths.push_back(0);
            }
            // A new run starts whenever the link or the line changes, so a wrapped link gets one
            // rectangle per line.
            if (runs.empty() || runs.back().link != seg.link || runs.back().line != line)
                runs.push_back({CDuiString(), seg.link, x, line, 0});
            runs.back().text += c;
            runs.back().width += sz.cx;
            x += sz.cx;
            lineWidths[line] = x;
        }
    }
    // Vertical alignment uses the full line count. Example: three 16-pixel lines in a 60-pixel
    // client with DT_VCENTER start at top + (60 - 48) / 2 = 6.
    const int total = static_cast<int>(lineWidths.size()) * lineHeight;
    int top = rcClient.top;
    if (m_uTextStyle & DT_VCENTER)
        top += (rcClient.bottom - rcClient.top - total) / 2;
    else if (m_uTextStyle & DT_BOTTOM)
        top = rcClient.bottom - total;
    // For drawing, an underlined copy of the selected font is made for link runs. The original
    // font is selected back before the copy is deleted.
    HFONT linkFont = nullptr;
    HGDIOBJ normalFont = ::GetCurrentObject(hdc, OBJ_FONT);
    if (draw) {
        LOGFONTW lf{};
        ::GetObjectW(normalFont, sizeof(lf), &lf);
        lf.lfUnderline = TRUE;
        linkFont = ::CreateFontIndirectW(&lf);
    }
    for (const auto& run : runs) {
        int offset = 0;
        if (m_uTextStyle & DT_CENTER)
            offset = (maxWidth - lineWidths[run.line]) / 2;
        else if (m_uTextStyle & DT_RIGHT)
            offset = maxWidth - lineWidths[run.line];
        RECT rc{rcClient.left + offset + run.x, top + run.line * lineHeight, 0, 0};
        rc.right = rc.left + run.width;
        rc.bottom = rc.top + lineHeight;
        // Link rectangles are recorded both when measuring and when drawing.
        if (run.link >= 0) m_linkRects.push_back({run.link, rc});
        if (!draw) continue;
        if (run.link >= 0) {
            ::SelectObject(hdc, linkFont);
            ::SetTextColor(hdc, ToColorRef(m_dwLinkColor));
        } else {
            ::SelectObject(hdc, normalFont);
            ::SetTextColor(hdc, ToColorRef(m_dwTextColor));
        }
        ::TextOutW(hdc, rc.left, rc.top, run.text.c_str(), static_cast<int>(run.text.size()));
    }
    if (draw) {
        ::SelectObject(hdc, normalFont);
        ::DeleteObject(linkFont);
    }
}

void CLabelUI::Paint(HDC hdc) {
    RECT rc{};
    ::GetClientRect(m_hWnd, &rc);
    // The background is the control's colour, else the manager's colour, else a fixed colour when
    // there is no manager.
    DWORD bk = m_dwBkColor ? m_dwBkColor : (m_pManager ? m_pManager->GetBkColor() : 0xFFFFFFFF);
    HBRUSH brush = ::CreateSolidBrush(ToColorRef(bk));
    ::FillRect(hdc, &rc, brush);
    ::DeleteObject(brush);
    HGDIOBJ oldFont =
        ::SelectObject(hdc, m_pManager ? m_pManager->GetFont(m_iFont) : ::GetStockObject(DEFAULT_GUI_FONT));
    ::SetBkMode(hdc, TRANSPARENT);
    DWORD color = m_dwTextColor;
    if (!IsEnabled()) color = m_dwDisabledTextColor ? m_dwDisabledTextColor : 0xFFA0A0A0;
    ::SetTextColor(hdc, ToColorRef(color));
    // LayoutLinks draws plain runs in m_dwTextColor, so the colour chosen above is swapped in for
    // the call and restored after it. This way disabled plain text gets the disabled colour while
    // links keep m_dwLinkColor.
    if (GetLinkCount() > 0) {
        DWORD saved = m_dwTextColor;
        m_dwTextColor = color;
        LayoutLinks(hdc, rc, true);
        m_dwTextColor = saved;
    } else {
        // DT_NOPREFIX keeps an ampersand literal instead of turning it into a mnemonic underline.
        CDuiString text = m_sText;
        ::DrawTextW(hdc, text.c_str(), static_cast<int>(text.size()), &rc, m_uTextStyle | DT_NOPREFIX);
    }
    ::SelectObject(hdc, oldFont);
}

LRESULT CLabelUI::NativeProc(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
    // The registered message is checked before the switch because its id is known only at run
    // time.
    if (msg == GetInvokeLinkMessage()) {
        InvokeLink(static_cast<int>(wParam));
        handled = true;
        return 0;
    }
    switch (msg) {
    // Erasing is reported as done because Paint fills the whole client area itself.
    case WM_ERASEBKGND: handled = true; return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = ::BeginPaint(m_hWnd, &ps);
        Paint(hdc);
        ::EndPaint(m_hWnd, &ps);
        handled = true;
        return 0;
    }
    case WM_GETFONT:
        handled = true;
        return reinterpret_cast<LRESULT>(m_pManager ? m_pManager->GetFont(m_iFont) : nullptr);
    case WM_SETCURSOR: {
        POINT pt;
        ::GetCursorPos(&pt);
        ::ScreenToClient(m_hWnd, &pt);
        // The hand cursor is shown only over a link from the last layout; elsewhere the base class
        // handles the message.
        if (GetLinkCount() > 0 && LinkAt(pt) >= 0) {
            ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
            handled = true;
            return TRUE;
        }
        break;
    }
    case WM_LBUTTONDOWN: {
        HWND self = m_hWnd;
        // The base class runs first and may handle the press or destroy the window, which the
        // check on the saved handle detects. Only then is the press recorded and the mouse
        // captured, so the release arrives here even outside the label.
        CControlUI::NativeProc(msg, wParam, lParam, handled);
        if (handled || !::IsWindow(self)) {
            handled = true;
            return 0;
        }
        m_bPressed = true;
        ::SetCapture(m_hWnd);
        handled = true;
        return 0;
    }
    case WM_LBUTTONUP: {
        HWND self = m_hWnd;
        CControlUI::NativeProc(msg, wParam, lParam, handled);
        if (handled || !::IsWindow(self)) {
            handled = true;
            return 0;
        }
        handled = true;
        if (::GetCapture() == m_hWnd) ::ReleaseCapture();
        // A release without a press here, outside the client area, or on a disabled label sends
        // nothing.
        if (!m_bPressed) return 0;
        m_bPressed = false;
        POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        RECT client{};
        ::GetClientRect(m_hWnd, &client);
        if (!::PtInRect(&client, pt) || !IsEnabled()) return 0;
        int link = -1;
        if (GetLinkCount() > 0) {
            HDC hdc = ::GetDC(m_hWnd);
            HGDIOBJ old = ::SelectObject(hdc, m_pManager->GetFont(m_iFont));
            // Layout is redone at release time so that the hit test matches the current size and
            // text.
            LayoutLinks(hdc, client, false);
            ::SelectObject(hdc, old);
            ::ReleaseDC(m_hWnd, hdc);
            link = LinkAt(pt);
        }
        if (link >= 0)
            Notify(L"link", static_cast<WPARAM>(link));
        else
            Notify(L"click");
        return 0;
    }
    default: break;
    }
    return CControlUI::NativeProc(msg, wParam, lParam, handled);
}

// Starts top-aligned with word wrapping and without DT_SINGLELINE, so both LayoutLinks and
// DrawTextW wrap the text.
CTextUI::CTextUI() { m_uTextStyle = DT_LEFT | DT_TOP | DT_WORDBREAK; }

LPVOID CTextUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"Text") == 0) return this;
    return CLabelUI::GetInterface(pstrName);
}

}  // namespace UiLib
