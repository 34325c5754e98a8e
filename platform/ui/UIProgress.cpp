/*
 * Keeps a progress range and position in the control and mirrors them to a native common-controls
 * progress bar once DoInit has created it. Skin attributes go through the same setters.
 */
#include "platform/ui/UIProgress.h"

#include <commctrl.h>

#include <algorithm>

namespace UiLib {

LPVOID CProgressUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"Progress") == 0) return this;
    return CControlUI::GetInterface(pstrName);
}

void CProgressUI::SetMinValue(int n) {
    m_nMin = n;
    SyncNative();
}
void CProgressUI::SetMaxValue(int n) {
    m_nMax = n;
    SyncNative();
}

void CProgressUI::SetValue(int n) {
    // The upper bound is applied first, so with min above max the result is min. With 0..100, 150
    // gives 100 and -5 gives 0.
    m_nValue = std::max(m_nMin, std::min(m_nMax, n));
    if (m_hWnd) ::SendMessageW(m_hWnd, PBM_SETPOS, m_nValue, 0);
}

void CProgressUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    // Attributes apply in the order given, so value="150" written before max="200" is clamped to
    // the old max, 100.
    if (wcscmp(pstrName, L"min") == 0)
        SetMinValue(_wtoi(pstrValue));
    else if (wcscmp(pstrName, L"max") == 0)
        SetMaxValue(_wtoi(pstrValue));
    else if (wcscmp(pstrName, L"value") == 0)
        SetValue(_wtoi(pstrValue));
    else
        CControlUI::SetAttribute(pstrName, pstrValue);
}

void CProgressUI::DoInit() {
    // The progress class is registered here, before CreateNative asks for a window of that class.
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&icc);
    CreateNative(PROGRESS_CLASSW, L"", 0);
    // Pushes range and position set by attributes before the native window existed.
    SyncNative();
}

void CProgressUI::SyncNative() {
    if (!m_hWnd) return;
    ::SendMessageW(m_hWnd, PBM_SETRANGE32, m_nMin, m_nMax);
    ::SendMessageW(m_hWnd, PBM_SETPOS, m_nValue, 0);
}

}  // namespace UiLib
