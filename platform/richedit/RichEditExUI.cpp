/*
 * Hosts a native rich edit control that shows parsed MsgRich messages. AddXmlText appends parsed
 * items to m_messages, and Render writes only the new ones through Append. Render records each
 * message's character span in m_spans and each attachment link in m_links; Reset clears all three
 * together with the text, since the offsets mean nothing afterwards. Link clicks reach m_pNotify
 * through OnNativeNotify, while the context menu and the registered collect message fill m_collect
 * and raise a collectmsg notification.
 */
#include "platform/richedit/RichEditExUI.h"

#include <richedit.h>
#include <windowsx.h>

#include "base/Convert.h"
#include "base/Log.h"

namespace UiLib {

namespace {
// Skins create the view as <RichEditEx/> or by class name.
struct RichEditRegistrar {
    // Runs during the module's static initialisation, so skins can create the class before any
    // instance exists.
    RichEditRegistrar() {
        DuiObjectMap::RegistDuiClass(L"CRichEditExUI", []() -> CControlUI* { return new CRichEditExUI; });
    }
} s_registrar;

const wchar_t* RichEditClass() {
    // Chosen once: the newer control class when msftedit.dll loads, otherwise the riched20 class.
    static const wchar_t* s_class = [] {
        if (::LoadLibraryW(L"msftedit.dll")) return L"RICHEDIT50W";
        ::LoadLibraryW(L"riched20.dll");
        return L"RichEdit20W";
    }();
    return s_class;
}

constexpr COLORREF kHeaderColor = RGB(0x1E, 0x5A, 0xC8);
constexpr COLORREF kLinkColor = RGB(0x05, 0x63, 0xC1);
// Non-zero because TrackPopupMenu returns 0 when the menu is dismissed.
constexpr UINT kCmdCollect = 1;
constexpr UINT kCmdCopy = 2;
}  // namespace

UINT GetCollectMessageMessage() {
    // A registered message, so every window and process asking for this name gets the same id.
    static UINT s_msg = ::RegisterWindowMessageW(L"Tovel.CollectMessage");
    return s_msg;
}

CRichEditExUI::CRichEditExUI() = default;
CRichEditExUI::~CRichEditExUI() = default;

LPVOID CRichEditExUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && (wcscmp(pstrName, L"RichEditEx") == 0 || wcscmp(pstrName, L"RichEdit") == 0)) return this;
    return CControlUI::GetInterface(pstrName);
}

int CRichEditExUI::DoIInit() {
    RichEditClass();
    Reset(0);
    return 0;
}

void CRichEditExUI::DoIRelease() {
    Reset(0);
    m_pNotify = nullptr;
    m_collect = tagCollectInfo();
}

void CRichEditExUI::SetReadOnly(bool bReadOnly) {
    m_bReadOnly = bReadOnly;
    // The flag is kept so that DoInit's window creation and each Render restore it.
    if (m_hWnd) ::SendMessageW(m_hWnd, EM_SETREADONLY, bReadOnly ? TRUE : FALSE, 0);
}

void CRichEditExUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    const std::wstring name = pstrName ? pstrName : L"";
    if (name == L"readonly") {
        SetReadOnly(ParseBool(pstrValue));
        return;
    }
    if (name == L"cancollect") {
        SetCanCollect(ParseBool(pstrValue));
        return;
    }
    static const wchar_t* const kToolkit[] = {L"name",    L"text",    L"tooltip",   L"userdata", L"pos",
                                              L"float",   L"padding", L"width",     L"height",   L"visible",
                                              L"enabled", L"font",    L"textcolor", L"bkcolor",  L"style"};
    for (const wchar_t* k : kToolkit) {
        if (name == k) {
            CControlUI::SetAttribute(pstrName, pstrValue);
            return;
        }
    }
    // Everything else is stored for GetAttribute, which therefore returns empty for readonly,
    // cancollect and the toolkit names.
    m_attributes[name] = pstrValue ? pstrValue : L"";
}

CDuiString CRichEditExUI::GetAttribute(LPCTSTR pstrName) const {
    auto it = m_attributes.find(pstrName ? pstrName : L"");
    return it == m_attributes.end() ? CDuiString() : it->second;
}

void CRichEditExUI::DoInit() {
    CreateNative(RichEditClass(), L"",
                 ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL | ES_NOHIDESEL | (m_bReadOnly ? ES_READONLY : 0),
                 WS_EX_CLIENTEDGE);
    // After creation the event mask asks for EN_LINK, without which OnNativeNotify never sees link
    // clicks.
    if (!m_hWnd) return;
    ::SendMessageW(m_hWnd, EM_SETEVENTMASK, 0, ENM_LINK);
    // Render does nothing without a window, so messages set earlier are drawn here from the first.
    if (!m_messages.empty()) Render(0);
}

const richview::MsgItem* CRichEditExUI::GetMessageAt(int index) const {
    if (index < 0 || index >= GetMessageCount()) return nullptr;
    return &m_messages[index];
}

void CRichEditExUI::Reset(int flags) {
    (void)flags;
    m_messages.clear();
    m_spans.clear();
    m_links.clear();
    if (m_hWnd) ::SetWindowTextW(m_hWnd, L"");
}

bool CRichEditExUI::SetXmlText(LPCTSTR xml) {
    Reset(0);
    return AddXmlText(xml, 0);
}

bool CRichEditExUI::AddXmlText(LPCTSTR xml, int flags) {
    (void)flags;
    if (!xml || !*xml) return false;
    // Only messages from this index on are drawn, leaving the text already shown untouched.
    const size_t first = m_messages.size();
    if (!richview::ParseMsgRich(tovel::ToUtf8(xml), m_messages)) {
        YVO_LOG_AT("CRichEditExUI::AddXmlText", L"Message XML does not parse");
        return false;
    }
    Render(first);
    return true;
}

// Text goes in at the selection set first, the same point Render's end() reads back as the current
// end offset.
void CRichEditExUI::Append(const std::wstring& text, const richview::MsgPiece* format, bool header, bool link) {
    ::SendMessageW(m_hWnd, EM_SETSEL, static_cast<WPARAM>(-1), -1);
    CHARFORMAT2W cf{};
    cf.cbSize = sizeof(cf);
    // Every effect is in the mask, so one not set here is switched off rather than carried over
    // from the text before.
    cf.dwMask = CFM_COLOR | CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_LINK | CFM_FACE | CFM_SIZE;
    const TFontInfo* font = m_pManager ? m_pManager->GetFontInfo(m_iFont) : nullptr;
    std::wstring face = font ? font->sFontName : L"";
    // An uninstalled face gives way to the CJK fallback. A piece's own face is used only when
    // installed, and its size overrides the control's; 12 pixels apply when neither gives one,
    // making 180 twips.
    if (!CPaintManagerUI::IsFontInstalled(face.c_str())) face = CPaintManagerUI::GetCjkFallbackFace();
    int pixels = font && font->iSize > 0 ? font->iSize : 12;
    if (format && !format->fontName.empty() && CPaintManagerUI::IsFontInstalled(format->fontName.c_str()))
        face = format->fontName;
    if (format && format->fontSize > 0) pixels = format->fontSize;
    wcsncpy(cf.szFaceName, face.c_str(), LF_FACESIZE - 1);
    cf.yHeight = pixels * 15;  // twips at 96 dpi
    cf.crTextColor = header ? kHeaderColor : link ? kLinkColor : RGB(0x20, 0x20, 0x20);
    // MsgPiece keeps 0xRRGGBB while COLORREF orders bytes blue, green, red, so 0xFF8000 becomes
    // RGB(0xFF, 0x80, 0x00).
    if (format && format->hasColor)
        cf.crTextColor = RGB((format->color >> 16) & 0xFF, (format->color >> 8) & 0xFF, format->color & 0xFF);
    if (format && format->bold) cf.dwEffects |= CFE_BOLD;
    if (format && format->italic) cf.dwEffects |= CFE_ITALIC;
    if ((format && format->underline) || link) cf.dwEffects |= CFE_UNDERLINE;
    // CFE_LINK makes the control report mouse actions on this text as EN_LINK.
    if (link) cf.dwEffects |= CFE_LINK;
    ::SendMessageW(m_hWnd, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
    ::SendMessageW(m_hWnd, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

void CRichEditExUI::Render(size_t first) {
    // Redraw and read-only are switched off while inserting; read-only is restored from
    // m_bReadOnly at the end.
    if (!m_hWnd) return;
    ::SendMessageW(m_hWnd, WM_SETREDRAW, FALSE, 0);
    ::SendMessageW(m_hWnd, EM_SETREADONLY, FALSE, 0);
    // Returns the offset of the text's end, read back from the same selection Append inserts at.
    auto end = [this] {
        CHARRANGE cr{};
        ::SendMessageW(m_hWnd, EM_SETSEL, static_cast<WPARAM>(-1), -1);
        ::SendMessageW(m_hWnd, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&cr));
        return cr.cpMax;
    };
    for (size_t i = first; i < m_messages.size(); ++i) {
        const auto& item = m_messages[i];
        LONG start = end();
        // Every message after the first in the control gets an empty line before it, outside its
        // span.
        if (start > 0) Append(L"\r", nullptr, false, false);
        start = end();
        if (item.body != L"AlertMsg") Append(richview::FormatSenderLine(item) + L"\r", nullptr, true, false);
        for (const auto& piece : item.pieces) {
            // Attachments with a path become links; a long text shows its content instead.
            const bool isFile = !piece.filePath.empty() && piece.kind != richview::PieceKind::LongText;
            Append(L"    ", nullptr, false, false);
            LONG linkStart = end();
            Append(richview::PieceDisplayText(piece), &piece, false, isFile);
            if (isFile) m_links.push_back({linkStart, end(), piece.filePath});
            Append(L"\r", nullptr, false, false);
        }
        // The span runs from the sender line to the newline after the last piece.
        m_spans.push_back({start, end()});
    }
    ::SendMessageW(m_hWnd, EM_SETREADONLY, m_bReadOnly ? TRUE : FALSE, 0);
    ::SendMessageW(m_hWnd, EM_SETSEL, 0, 0);
    ::SendMessageW(m_hWnd, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

CDuiString CRichEditExUI::GetPlainText() const {
    if (!m_hWnd) return CDuiString();
    int n = ::GetWindowTextLengthW(m_hWnd);
    // One extra slot holds the terminator GetWindowTextW writes; the string is then cut to the
    // count actually copied.
    CDuiString text(static_cast<size_t>(n) + 1, L'\0');
    n = ::GetWindowTextW(m_hWnd, &text[0], n + 1);
    text.resize(static_cast<size_t>(n));
    return text;
}

int CRichEditExUI::MessageAtChar(LONG cp) const {
    for (size_t i = 0; i < m_spans.size(); ++i)
        if (cp >= m_spans[i].start && cp < m_spans[i].end) return static_cast<int>(i);
    // Any other position, such as a separating empty line or the end of the text, maps to the last
    // message; -1 comes only when nothing is rendered.
    return m_spans.empty() ? -1 : static_cast<int>(m_spans.size()) - 1;
}

bool CRichEditExUI::CollectMessage(int index) {
    const richview::MsgItem* item = GetMessageAt(index);
    if (!item) return false;
    m_collect.strText = tovel::FromUtf8(item->xml);
    m_collect.uSenderId = item->senderId;
    m_collect.uReady = richview::IsMessageReady(*item) ? 1 : 0;
    Notify(L"collectmsg", static_cast<WPARAM>(index));
    return true;
}

bool CRichEditExUI::OnNativeNotify(NMHDR* hdr, LRESULT& result) {
    if (hdr->code != EN_LINK) return false;
    auto* link = reinterpret_cast<ENLINK*>(hdr);
    result = 0;
    // Other mouse messages on a link are consumed without action.
    if (link->msg != WM_LBUTTONUP) return true;
    const std::wstring* path = nullptr;
    for (const auto& l : m_links)
        if (link->chrg.cpMin >= l.start && link->chrg.cpMin < l.end) {
            path = &l.path;
            break;
        }
    if (m_pNotify) m_pNotify->OnLinkClick(this, 1, path ? const_cast<wchar_t*>(path->c_str()) : nullptr);
    return true;
}

LRESULT CRichEditExUI::NativeProc(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
    if (msg == GetCollectMessageMessage()) {
        handled = true;
        // wParam carries the message index; the result is 1 when the collect notification was
        // sent.
        return CollectMessage(static_cast<int>(wParam)) ? 1 : 0;
    }
    if (msg == WM_CONTEXTMENU) {
        handled = true;
        POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // -1 means the menu was opened from the keyboard, so it appears near the window's top-left
        // corner.
        if (lParam == -1) {
            RECT rc;
            ::GetWindowRect(m_hWnd, &rc);
            pt = {rc.left + 4, rc.top + 4};
        }
        POINTL client{pt.x, pt.y};
        ::ScreenToClient(m_hWnd, reinterpret_cast<POINT*>(&client));
        LONG cp = static_cast<LONG>(::SendMessageW(m_hWnd, EM_CHARFROMPOS, 0, reinterpret_cast<LPARAM>(&client)));
        const int index = MessageAtChar(cp);
        HMENU menu = ::CreatePopupMenu();
        ::AppendMenuW(menu, MF_STRING, kCmdCopy, L"\x590D\x5236");                                      // 复制
        // Collect is offered only when enabled and some message is rendered.
        if (m_bCanCollect && index >= 0) ::AppendMenuW(menu, MF_STRING, kCmdCollect, L"\x6536\x85CF");  // 收藏
        // TPM_RETURNCMD returns the chosen command instead of posting WM_COMMAND, so the menu can
        // be destroyed before acting on it.
        UINT cmd = ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, pt.x, pt.y, 0, m_hWnd, nullptr);
        ::DestroyMenu(menu);
        if (cmd == kCmdCopy)
            ::SendMessageW(m_hWnd, WM_COPY, 0, 0);
        else if (cmd == kCmdCollect)
            CollectMessage(index);
        return 0;
    }
    return CControlUI::NativeProc(msg, wParam, lParam, handled);
}

}  // namespace UiLib
