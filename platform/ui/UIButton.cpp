/*
 * Turns native BUTTON notifications into toolkit events: BN_CLICKED reaches Activate, which sends
 * "click" only for an enabled, visible button. The option and the check box then change their
 * selection on top of the click. Selecting a grouped option walks every control under the window's
 * root and clears the other selected options of that group. GetInterface answers its own name and
 * hands other names to its base class, so a check box also answers "Option" and "Button".
 */
#include "platform/ui/UIButton.h"

#include "platform/ui/UIManager.h"

namespace UiLib {

LPVOID CButtonUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"Button") == 0) return this;
    return CControlUI::GetInterface(pstrName);
}

void CButtonUI::DoInit() { CreateNative(L"BUTTON", m_sText.c_str(), NativeStyle() | WS_TABSTOP); }

bool CButtonUI::OnNativeCommand(WORD code) {
    if (code != BN_CLICKED) return false;
    Activate();
    return true;
}

bool CButtonUI::Activate() {
    if (!IsEnabled() || !IsVisible()) return false;
    Notify(L"click");
    return true;
}

LPVOID COptionUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"Option") == 0) return this;
    return CButtonUI::GetInterface(pstrName);
}

DWORD COptionUI::NativeStyle() const { return BS_RADIOBUTTON | (m_bPushLike ? BS_PUSHLIKE : 0); }

void COptionUI::DoInit() {
    CButtonUI::DoInit();
    SyncNativeCheck();
}

// The radio and check box styles used here are not automatic, so the native mark changes only
// through this call.
void COptionUI::SyncNativeCheck() {
    if (m_hWnd) ::SendMessageW(m_hWnd, BM_SETCHECK, m_bSelected ? BST_CHECKED : BST_UNCHECKED, 0);
}

void COptionUI::Selected(bool bSelected, bool bTriggerEvent) {
    // An unchanged state returns early, which sends no event and ends the recursion when the group
    // walk clears the other options.
    if (m_bSelected == bSelected) return;
    m_bSelected = bSelected;
    SyncNativeCheck();
    if (m_bSelected && !m_sGroupName.empty() && m_pManager && m_pManager->GetRoot()) {
        // Clear the other options of the group in this window.
        m_pManager->GetRoot()->FindControl([this](CControlUI* c) {
            if (c == this) return false;
            auto* option = static_cast<COptionUI*>(c->GetInterface(L"Option"));
            if (option && option->GetGroup() == m_sGroupName && option->IsSelected()) option->Selected(false, false);
            return false;
        });
    }
    // Grouped options tell only the one that became selected; a check box
    // tells every change.
    if (bTriggerEvent && (m_bSelected || m_sGroupName.empty())) Notify(L"selectchanged");
}

bool COptionUI::Activate() {
    if (!CButtonUI::Activate()) return false;
    // A grouped option only selects, so clicking the option already selected leaves it selected.
    // An ungrouped one toggles.
    if (!m_sGroupName.empty())
        Selected(true);
    else
        Selected(!m_bSelected);
    return true;
}

void COptionUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (wcscmp(pstrName, L"group") == 0)
        SetGroup(pstrValue);
    else if (wcscmp(pstrName, L"selected") == 0)
        Selected(ParseBool(pstrValue), false);
    else if (wcscmp(pstrName, L"pushlike") == 0)
        m_bPushLike = ParseBool(pstrValue);
    else
        CButtonUI::SetAttribute(pstrName, pstrValue);
}

LPVOID CCheckBoxUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"CheckBox") == 0) return this;
    return COptionUI::GetInterface(pstrName);
}

}  // namespace UiLib
