/*
 * Wraps a native EDIT window. SetAttribute records flags that DoInit turns into window styles, and
 * the read-only and max-char setters also update a window that already exists. m_sText holds the
 * text until the window exists. After that, each user edit arrives as EN_CHANGE, which copies the
 * window text back and sends "textchanged".
 */
#include "platform/ui/UIEdit.h"

#include "platform/ui/UIManager.h"

namespace UiLib {

LPVOID CEditUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"Edit") == 0) return this;
    return CControlUI::GetInterface(pstrName);
}

CDuiString CEditUI::GetText() const {
    // Before the window exists, the stored text is returned. Afterwards the buffer gets one extra
    // slot for the terminator and is cut to the number of characters actually copied.
    if (!m_hWnd) return m_sText;
    int n = ::GetWindowTextLengthW(m_hWnd);
    CDuiString text(static_cast<size_t>(n) + 1, L'\0');
    n = ::GetWindowTextW(m_hWnd, &text[0], n + 1);
    text.resize(static_cast<size_t>(n));
    return text;
}

void CEditUI::SetText(LPCTSTR pstrText) { CControlUI::SetText(pstrText); }

void CEditUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (wcscmp(pstrName, L"readonly") == 0)
        SetReadOnly(ParseBool(pstrValue));
    else if (wcscmp(pstrName, L"password") == 0)
        m_bPassword = ParseBool(pstrValue);
    else if (wcscmp(pstrName, L"multiline") == 0)
        m_bMultiLine = ParseBool(pstrValue);
    else if (wcscmp(pstrName, L"numberonly") == 0)
        m_bNumberOnly = ParseBool(pstrValue);
    else if (wcscmp(pstrName, L"maxchar") == 0)
        SetMaxChar(static_cast<UINT>(_wtoi(pstrValue)));
    else
        CControlUI::SetAttribute(pstrName, pstrValue);
}

void CEditUI::DoInit() {
    DWORD style = WS_TABSTOP | ES_AUTOHSCROLL;
    if (m_bReadOnly) style |= ES_READONLY;
    if (m_bPassword) style |= ES_PASSWORD;
    if (m_bNumberOnly) style |= ES_NUMBER;
    if (m_bMultiLine) style |= ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL | ES_WANTRETURN;
    // m_bSettingText is raised around creation so that an EN_CHANGE caused by the initial text
    // isn't reported as a user change.
    m_bSettingText = true;
    CreateNative(L"EDIT", m_sText.c_str(), style, WS_EX_CLIENTEDGE);
    m_bSettingText = false;
    // The limit is sent after creation because it is set by a message, not by a style.
    if (m_hWnd) ::SendMessageW(m_hWnd, EM_LIMITTEXT, m_uMaxChar, 0);
}

bool CEditUI::OnNativeCommand(WORD code) {
    if (code != EN_CHANGE) return false;
    // m_sText is refreshed before the notification so that handlers read the new text. A
    // suppressed change still returns true.
    if (!m_bSettingText) {
        m_sText = GetText();
        Notify(L"textchanged");
    }
    return true;
}

void CEditUI::SetReadOnly(bool bReadOnly) {
    m_bReadOnly = bReadOnly;
    if (m_hWnd) ::SendMessageW(m_hWnd, EM_SETREADONLY, bReadOnly ? TRUE : FALSE, 0);
}

void CEditUI::SetMaxChar(UINT uMax) {
    // Zero means the default limit of 255 characters.
    m_uMaxChar = uMax ? uMax : 255;
    if (m_hWnd) ::SendMessageW(m_hWnd, EM_LIMITTEXT, m_uMaxChar, 0);
}

}  // namespace UiLib
