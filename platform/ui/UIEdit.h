#pragma once
// CEditUI: native EDIT. Sends "textchanged" when the user changes the text
// (not when the program sets it), "return" on Enter, "setfocus"/"killfocus".
#include "platform/ui/UIControl.h"

namespace UiLib {

class CEditUI : public CControlUI {
public:
    LPCTSTR GetClass() const override { return L"EditUI"; }
    LPVOID GetInterface(LPCTSTR pstrName) override;
    CDuiString GetText() const override;
    void SetText(LPCTSTR pstrText) override;
    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
    void DoInit() override;
    bool OnNativeCommand(WORD code) override;
    void SetReadOnly(bool bReadOnly);
    bool IsReadOnly() const { return m_bReadOnly; }
    void SetMaxChar(UINT uMax);
    void SetPasswordMode(bool b) { m_bPassword = b; }

private:
    bool m_bReadOnly = false;
    bool m_bPassword = false;
    bool m_bMultiLine = false;
    bool m_bNumberOnly = false;
    UINT m_uMaxChar = 255;
};

}  // namespace UiLib
