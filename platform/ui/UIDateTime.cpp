/*
 * Wraps the common-controls date picker. The chosen date lives in m_time and is mirrored as
 * year-month-day text in the user data. Dates set from code are pushed to the native picker;
 * changes made in the picker come back through OnNativeNotify, which sends a notification only
 * when the day itself differs.
 */
#include "platform/ui/UIDateTime.h"

#include <commctrl.h>

#include <cwchar>

namespace UiLib {

CDateTimeUI::CDateTimeUI() {
    ::GetLocalTime(&m_time);
    m_sUserData = GetDateText();
}

LPVOID CDateTimeUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"DateTime") == 0) return this;
    return CControlUI::GetInterface(pstrName);
}

CDuiString CDateTimeUI::GetDateText() const {
    // A four-digit year gives 10 characters plus the terminator; the count of 16 keeps swprintf
    // within the buffer.
    wchar_t text[16];
    swprintf(text, 16, L"%4d-%02d-%02d", m_time.wYear, m_time.wMonth, m_time.wDay);
    return text;
}

void CDateTimeUI::SetTime(const SYSTEMTIME& st) {
    m_time = st;
    m_sUserData = GetDateText();
    if (m_hWnd) ::SendMessageW(m_hWnd, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&m_time));
}

void CDateTimeUI::SelectToday() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    SetTime(now);
    Notify(L"OnToday");
}

void CDateTimeUI::DoInit() {
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_DATE_CLASSES};
    ::InitCommonControlsEx(&icc);
    CreateNative(DATETIMEPICK_CLASSW, L"", DTS_SHORTDATEFORMAT | WS_TABSTOP);
    // The date held before the window existed, from the constructor or SetTime, is pushed once the
    // window is created.
    if (m_hWnd) ::SendMessageW(m_hWnd, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&m_time));
}

bool CDateTimeUI::OnNativeNotify(NMHDR* hdr, LRESULT& result) {
    if (hdr->code != DTN_DATETIMECHANGE) return false;
    auto* change = reinterpret_cast<NMDATETIMECHANGE*>(hdr);
    result = 0;
    // A change that is not GDT_VALID is consumed but leaves the stored date unchanged.
    if (change->dwFlags != GDT_VALID) return true;
    // Only a change of year, month or day notifies; other fields still update m_time.
    const bool sameDay =
        change->st.wYear == m_time.wYear && change->st.wMonth == m_time.wMonth && change->st.wDay == m_time.wDay;
    m_time = change->st;
    m_sUserData = GetDateText();
    if (!sameDay) Notify(L"OnSelcetDay");
    return true;
}

}  // namespace UiLib
