/*
 * Renders a view's page entirely in-process: one of three pages (blank, a sign-in form with three
 * text fields, or help text) is drawn into a 32-bit top-down DIB selected into a memory DC, which
 * the host reads directly. Input events from the exports move focus and caret and edit the fields.
 * Submitting builds a JSON object and passes it to the native function bound as "msgBox". Visible
 * changes go through Changed, which redraws and reports the whole bitmap to the paint callback.
 * Host callbacks run with callDepth raised, and code that runs after a callback checks
 * destroyPending, since the host may have asked for destruction.
 */
#include "platform/webengine/WkeView.h"

#include "platform/webengine/WkeEngine.h"

#include <algorithm>
#include <cwctype>

namespace {

// The length cap applies to both typed and pasted text.
constexpr size_t kMaxFieldChars = 128;
// The panel is a fixed 400 by 400 and is centred in the view.
constexpr int kPanelWidth = 400;
constexpr int kPanelHeight = 400;

const COLORREF kPageBack = RGB(0xEE, 0xF1, 0xF5);
const COLORREF kPanelBack = RGB(0xFF, 0xFF, 0xFF);
const COLORREF kBorder = RGB(0xC4, 0xCB, 0xD4);
const COLORREF kFocusBorder = RGB(0x2F, 0x7B, 0xE0);
const COLORREF kText = RGB(0x22, 0x26, 0x2B);
const COLORREF kMuted = RGB(0x70, 0x78, 0x82);
const COLORREF kButton = RGB(0x2F, 0x7B, 0xE0);
const COLORREF kButtonHover = RGB(0x1F, 0x66, 0xC4);
const COLORREF kError = RGB(0xC0, 0x30, 0x30);

// Indexed by field number, in the same order as fields and caret.
const wchar_t* const kFieldLabels[] = {L"账号 ID", L"登录名", L"显示名"};

// Returns empty when the variable is missing or empty, or when its value needs 256 or more
// characters, in which case GetEnvironmentVariableW returns the required size instead.
std::wstring EnvText(const wchar_t* name) {
    wchar_t buffer[256] = {};
    DWORD n = GetEnvironmentVariableW(name, buffer, 256);
    return (n > 0 && n < 256) ? std::wstring(buffer, n) : std::wstring();
}

// An empty string does not count as digits.
bool IsDigits(const std::wstring& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

void AppendJsonString(std::wstring& out, const std::wstring& text) {
    out += L'"';
    for (wchar_t c : text) {
        switch (c) {
        case L'"': out += L"\\\""; break;
        case L'\\': out += L"\\\\"; break;
        case L'\n': out += L"\\n"; break;
        case L'\r': out += L"\\r"; break;
        case L'\t': out += L"\\t"; break;
        default:
            if (c < 0x20) {
                wchar_t esc[8];
                swprintf(esc, 8, L"\\u%04x", static_cast<unsigned>(c));
                out += esc;
            } else {
                out += c;
            }
        }
    }
    out += L'"';
}

void Fill(HDC dc, const RECT& rc, COLORREF color) {
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &rc, brush);
    DeleteObject(brush);
}

// Draws `thickness` nested one-pixel frames, each step shrinking inward, so a thickness of 2 fills
// the outer two pixel rings.
void Frame(HDC dc, const RECT& rc, COLORREF color, int thickness) {
    HBRUSH brush = CreateSolidBrush(color);
    RECT r = rc;
    for (int i = 0; i < thickness; ++i) {
        FrameRect(dc, &r, brush);
        InflateRect(&r, -1, -1);
    }
    DeleteObject(brush);
}

void Text(HDC dc, HFONT font, const std::wstring& text, RECT rc, COLORREF color, UINT format) {
    // The previous font is restored afterwards so the DC is left as it was found; DT_NOPREFIX
    // makes '&' print literally.
    HGDIOBJ old = SelectObject(dc, font);
    SetTextColor(dc, color);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rc, format | DT_NOPREFIX);
    SelectObject(dc, old);
}

bool Inside(const RECT& rc, int x, int y) {
    POINT pt = {x, y};
    // PtInRect excludes the right and bottom edges.
    return PtInRect(&rc, pt) != FALSE;
}

}  // namespace

C_WkeView::C_WkeView() {
    // The DC is compatible with the screen. Resize(1, 1) creates the first bitmap, and
    // wkeCreateWebView checks both handles afterwards.
    memDc = CreateCompatibleDC(nullptr);
    Resize(1, 1);
}

C_WkeView::~C_WkeView() {
    if (memDc) {
        // The DC's original bitmap is selected back first, so the DIB is no longer selected when
        // it is deleted.
        if (oldBitmap) SelectObject(memDc, oldBitmap);
        DeleteDC(memDc);
    }
    if (bitmap) DeleteObject(bitmap);
}

// Sizes are clamped to at least 1. When the size is unchanged and a bitmap exists, nothing
// happens. If the new DIB cannot be created, the old bitmap and size stay. oldBitmap is captured
// only on the first selection, so it holds the DC's original bitmap.
void C_WkeView::Resize(int w, int h) {
    w = std::max(w, 1);
    h = std::max(h, 1);
    if (bitmap && w == width && h == height) return;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = w;
    // A negative height makes row 0 the top row of the image.
    info.bmiHeader.biHeight = -h;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP fresh = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!fresh) return;  // keep the old bitmap
    HGDIOBJ previous = SelectObject(memDc, fresh);
    if (!oldBitmap) oldBitmap = previous;
    if (bitmap) DeleteObject(bitmap);
    bitmap = fresh;
    width = w;
    height = h;
    Render();
}

void C_WkeView::ResetForm() {
    // Fields are prefilled from environment variables with the caret at each end; only the sign-in
    // page starts with the first field focused.
    fields[FieldId] = EnvText(L"TOVEL_DEMO_USER_ID");
    fields[FieldLogin] = EnvText(L"TOVEL_DEMO_LOGIN");
    fields[FieldDisplay] = EnvText(L"TOVEL_DEMO_NAME");
    for (int i = 0; i < FieldCount; ++i) caret[i] = fields[i].size();
    focusField = page == Page::SignIn ? FieldId : -1;
    buttonHover = buttonPressed = linkPressed = false;
    status.clear();
}

// The page is chosen by address: empty or "about:blank" (case-insensitive) gives Blank, an address
// ending in "#help" gives Help, and anything else gives SignIn. The callbacks then fire in the
// order title, paint, document-ready, each skipped once destroyPending is set. callDepth stays
// raised across all three.
void C_WkeView::LoadNow(const std::wstring& address) {
    url = address;
    if (address.empty() || _wcsicmp(address.c_str(), L"about:blank") == 0) {
        page = Page::Blank;
        title.clear();
    } else if (address.size() >= 5 && address.compare(address.size() - 5, 5, L"#help") == 0) {
        page = Page::Help;
        title = L"Tamvi 登录帮助";
    } else {
        page = Page::SignIn;
        title = L"Tamvi 登录";
    }
    ResetForm();
    documentReady = true;
    Render();
    ++callDepth;
    if (onTitleChanged && !destroyPending) {
        C_WkeString text{title};
        onTitleChanged(this, titleChangedParam, &text);
    }
    if (!destroyPending) Changed();
    if (onDocumentReady && !destroyPending) onDocumentReady(this, documentReadyParam);
    --callDepth;
}

// The navigation callback may veto the load. The result is false when it does or when it destroyed
// the view; true means the load was queued, not that it has run.
bool C_WkeView::Navigate(const std::wstring& address, wkeNavigationType type) {
    if (onNavigation) {
        C_WkeString text{address};
        ++callDepth;
        bool allowed = onNavigation(this, navigationParam, type, &text);
        --callDepth;
        if (!allowed || destroyPending) return false;
    }
    WkeEngine_RequestLoad(this, address);
    return true;
}

C_WkeView::Layout C_WkeView::ComputeLayout() const {
    Layout l = {};
    int left = std::max(0, (width - kPanelWidth) / 2);
    int top = std::max(0, (height - kPanelHeight) / 2);
    l.panel = {left, top, left + kPanelWidth, top + kPanelHeight};
    int x = left + 32, right = left + kPanelWidth - 32;
    l.heading = {x, top + 24, right, top + 60};
    int y = top + 76;
    for (int i = 0; i < FieldCount; ++i) {
        l.label[i] = {x, y, right, y + 20};
        l.field[i] = {x, y + 22, right, y + 54};
        y += 66;
    }
    l.button = {x, y + 8, right, y + 46};
    l.status = {x, y + 52, right, y + 74};
    l.link = {right - 80, y + 78, right, y + 98};
    l.address = {0, std::max(0, height - 22), width, height};
    return l;
}

// Returns the first field box containing the point, or -1 when none does.
int C_WkeView::FieldAt(const Layout& layout, int x, int y) const {
    for (int i = 0; i < FieldCount; ++i)
        if (Inside(layout.field[i], x, y)) return i;
    return -1;
}

// Measures prefixes of growing length in the body font, allowing for the 8-pixel text inset. The
// caret goes at the first prefix whose right edge reaches x, so a click inside a character lands
// after it, a click left of the text gives 0, and a click past the end gives the full length.
size_t C_WkeView::CaretFromX(int field, int x, const RECT& box) {
    const std::wstring& text = fields[field];
    HGDIOBJ old = SelectObject(memDc, WkeEngine_Font(false));
    size_t best = text.size();
    for (size_t i = 0; i <= text.size(); ++i) {
        SIZE extent = {};
        GetTextExtentPoint32W(memDc, text.c_str(), static_cast<int>(i), &extent);
        if (box.left + 8 + extent.cx >= x) {
            best = i;
            break;
        }
    }
    SelectObject(memDc, old);
    return best;
}

// The caret is 1 pixel wide and inset 6 pixels from the top and bottom of the box. A zero
// rectangle means the sign-in page has no focused field.
wkeRect C_WkeView::CaretRect() {
    if (page != Page::SignIn || focusField < 0) return wkeRect{0, 0, 0, 0};
    Layout l = ComputeLayout();
    const RECT& box = l.field[focusField];
    HGDIOBJ old = SelectObject(memDc, WkeEngine_Font(false));
    SIZE extent = {};
    GetTextExtentPoint32W(memDc, fields[focusField].c_str(), static_cast<int>(caret[focusField]), &extent);
    SelectObject(memDc, old);
    return wkeRect{static_cast<int>(box.left + 8 + extent.cx), static_cast<int>(box.top + 6), 1,
                   static_cast<int>(box.bottom - box.top - 12)};
}

// Each call repaints the whole bitmap. The blank page is plain white with no address line.
void C_WkeView::Render() {
    if (!memDc || !bitmap) return;
    RECT all = {0, 0, width, height};
    Fill(memDc, all, page == Page::Blank ? RGB(0xFF, 0xFF, 0xFF) : kPageBack);
    SetBkMode(memDc, TRANSPARENT);
    if (page == Page::Blank) return;
    Layout l = ComputeLayout();
    Fill(memDc, l.panel, kPanelBack);
    Frame(memDc, l.panel, kBorder, 1);
    if (page == Page::Help) {
        Text(memDc, WkeEngine_Font(true), L"登录帮助", l.heading, kText, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        // The help text takes the area from the first label down to the bottom of the button.
        RECT body = {l.label[0].left, l.label[0].top, l.label[0].right, l.button.bottom};
        Text(memDc, WkeEngine_Font(false),
             L"请使用您在 Tamvi 中的账号 ID 和登录名登录。如果无法登录，请联系系统管理员。", body, kMuted,
             DT_LEFT | DT_WORDBREAK);
    } else {
        Text(memDc, WkeEngine_Font(true), L"Tamvi 登录", l.heading, kText, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        for (int i = 0; i < FieldCount; ++i) {
            Text(memDc, WkeEngine_Font(false), kFieldLabels[i], l.label[i], kMuted,
                 DT_LEFT | DT_VCENTER | DT_SINGLELINE);
            // The thick focus border is shown only while the view itself has focus.
            bool active = focused && focusField == i;
            Fill(memDc, l.field[i], kPanelBack);
            Frame(memDc, l.field[i], active ? kFocusBorder : kBorder, active ? 2 : 1);
            RECT inner = l.field[i];
            inner.left += 8;
            inner.right -= 8;
            Text(memDc, WkeEngine_Font(false), fields[i], inner, kText,
                 DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
        }
        Fill(memDc, l.button, (buttonHover || buttonPressed) ? kButtonHover : kButton);
        Text(memDc, WkeEngine_Font(false), L"登录", l.button, RGB(0xFF, 0xFF, 0xFF),
             DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        Text(memDc, WkeEngine_Font(false), status, l.status, kError, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        Text(memDc, WkeEngine_Font(false), L"登录帮助", l.link, kFocusBorder, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
        // The caret is drawn only while the view has focus, although CaretRect does not check
        // that.
        if (focused && focusField >= 0) {
            wkeRect c = CaretRect();
            RECT caretBox = {c.x, c.y, c.x + std::max(c.w, 1), c.y + c.h};
            Fill(memDc, caretBox, kText);
        }
    }
    // The path ellipsis shortens the middle of a long address.
    Text(memDc, WkeEngine_Font(false), url, l.address, kMuted,
         DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_PATH_ELLIPSIS);
}

// Always reports the full bitmap as the changed area.
void C_WkeView::Changed() {
    Render();
    if (onPaintUpdated && !destroyPending) {
        ++callDepth;
        onPaintUpdated(this, paintUpdatedParam, memDc, 0, 0, width, height);
        --callDepth;
    }
}

void C_WkeView::SetFocused(bool on) {
    // Setting the same focus state again causes no repaint.
    if (focused == on) return;
    focused = on;
    Changed();
}

bool C_WkeView::MouseEvent(unsigned message, int x, int y) {
    if (page == Page::Blank) return false;
    Layout l = ComputeLayout();
    // Hit-testing happens only on the sign-in page, so the help page handles no mouse input. The
    // return value tells the host whether the pointer is over something interactive.
    int field = page == Page::SignIn ? FieldAt(l, x, y) : -1;
    bool overButton = page == Page::SignIn && Inside(l.button, x, y);
    bool overLink = page == Page::SignIn && Inside(l.link, x, y);
    switch (message) {
    case WM_MOUSEMOVE:
        if (overButton != buttonHover) {
            buttonHover = overButton;
            Changed();
        }
        return field >= 0 || overButton || overLink;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        if (field >= 0) {
            focusField = field;
            caret[field] = CaretFromX(field, x, l.field[field]);
            Changed();
            return true;
        }
        // Press state is remembered for WM_LBUTTONUP: the button submits only when both the press
        // and the release are over it, and the link works the same way.
        buttonPressed = overButton;
        linkPressed = overLink;
        if (overButton) Changed();
        return overButton || overLink;
    case WM_LBUTTONUP: {
        bool wasButton = buttonPressed, wasLink = linkPressed;
        buttonPressed = linkPressed = false;
        if (wasButton) {
            Changed();
            if (overButton) Submit();
            return true;
        }
        if (wasLink && overLink) {
            // Any fragment in the current address is replaced, so "a#x" becomes "a#help". The
            // navigation callback can veto it, and the load runs later from the sink.
            std::wstring target = url;
            size_t hash = target.find(L'#');
            if (hash != std::wstring::npos) target.erase(hash);
            Navigate(target + L"#help", WKE_NAVIGATION_TYPE_LINKCLICK);
            return true;
        }
        return field >= 0;
    }
    default: return false;
    }
}

bool C_WkeView::KeyDown(unsigned vk) {
    if (page != Page::SignIn) return false;
    bool shift = GetKeyState(VK_SHIFT) < 0;
    bool control = GetKeyState(VK_CONTROL) < 0;
    // Enter submits even when no field is focused.
    if (vk == VK_RETURN) {
        Submit();
        return true;
    }
    if (vk == VK_TAB) {
        // Shift+Tab adds FieldCount-1, which steps backwards: from field 0 it goes to (0+2)%3 = 2.
        // With no focused field, either direction goes to 0.
        focusField = focusField < 0 ? 0 : (focusField + (shift ? FieldCount - 1 : 1)) % FieldCount;
        Changed();
        return true;
    }
    if (focusField < 0) return false;
    std::wstring& text = fields[focusField];
    size_t& pos = caret[focusField];
    switch (vk) {
    case VK_BACK:
        if (pos > 0) text.erase(--pos, 1);
        break;
    case VK_DELETE:
        if (pos < text.size()) text.erase(pos, 1);
        break;
    case VK_LEFT:
        if (pos > 0) --pos;
        break;
    case VK_RIGHT:
        if (pos < text.size()) ++pos;
        break;
    case VK_HOME: pos = 0; break;
    case VK_END: pos = text.size(); break;
    case 'V':
        // Without Ctrl, the key is left unhandled so that 'v' arrives through KeyPress.
        if (!control) return false;
        if (OpenClipboard(nullptr)) {
            if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
                if (const wchar_t* clip = static_cast<const wchar_t*>(GlobalLock(data))) {
                    // Pasted text is inserted at the caret; control characters are skipped and
                    // insertion stops at the length cap.
                    for (const wchar_t* p = clip; *p && text.size() < kMaxFieldChars; ++p)
                        if (*p >= 0x20) text.insert(pos++, 1, *p);
                    GlobalUnlock(data);
                }
            }
            CloseClipboard();
        }
        break;
    default: return false;
    }
    Changed();
    return true;
}

bool C_WkeView::KeyPress(unsigned ch) {
    if (page != Page::SignIn || focusField < 0) return false;
    // Control characters are claimed but ignored, because their keys are acted on in KeyDown.
    if (ch < 0x20 || ch == 0x7F) return true;  // control characters arrive as key-down too
    std::wstring& text = fields[focusField];
    // A full field swallows the character.
    if (text.size() >= kMaxFieldChars) return true;
    text.insert(caret[focusField]++, 1, static_cast<wchar_t>(ch));
    status.clear();
    Changed();
    return true;
}

void C_WkeView::Submit() {
    std::wstring id = fields[FieldId];
    // Trims spaces and tabs from the ID only. An ID made only of blanks is erased entirely by the
    // first erase, so it is rejected as empty.
    id.erase(0, id.find_first_not_of(L" \t"));
    id.erase(id.find_last_not_of(L" \t") + 1);
    if (id.empty()) {
        status = L"请输入账号 ID";
        Changed();
        return;
    }
    std::wstring json = L"{\"tamviid\":";
    // An all-digit ID is emitted as a JSON number and any other ID as a string. For example, ID
    // "42" with login "a" and an empty display name gives
    // {"tamviid":42,"sex":0,"loginName":"a","displayName":""}.
    if (IsDigits(id))
        json += id;
    else
        AppendJsonString(json, id);
    json += L",\"sex\":0,\"loginName\":";
    AppendJsonString(json, fields[FieldLogin]);
    json += L",\"displayName\":";
    AppendJsonString(json, fields[FieldDisplay]);
    json += L"}";
    // A missing binding shows a status message; when a binding exists, its own behaviour decides
    // what follows.
    if (!CallBound("msgBox", json)) {
        status = L"登录服务不可用";
        if (!destroyPending) Changed();
    }
}

// The call state lives on the stack, so pointers from jsGetWebView and jsToStringW are usable only
// during the call. The result is true whenever a function was bound under the name, whatever that
// function did.
bool C_WkeView::CallBound(const char* name, const std::wstring& text) {
    jsNativeFunction fn = WkeEngine_FindBinding(name);
    if (!fn) return false;
    C_JsCall call;
    call.view = this;
    call.args[0] = text;
    call.argCount = 1;
    ++callDepth;
    fn(&call);
    --callDepth;
    return true;
}
