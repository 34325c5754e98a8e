#pragma once
// Buttons on native BUTTON windows.
//   CButtonUI   push button: "click"
//   COptionUI   option (radio) in a "group": "click", then "selectchanged" to
//               the option that became selected; "pushlike" draws it as a button
//   CCheckBoxUI check box: "click", then "selectchanged" on every change
#include "platform/ui/UIControl.h"

namespace UiLib {

class CButtonUI : public CControlUI {
public:
    LPCTSTR GetClass() const override { return L"ButtonUI"; }
    LPVOID GetInterface(LPCTSTR pstrName) override;
    void DoInit() override;
    bool OnNativeCommand(WORD code) override;
    // Acts as a user click.
    virtual bool Activate();

protected:
    virtual DWORD NativeStyle() const { return BS_PUSHBUTTON; }
};

class COptionUI : public CButtonUI {
public:
    LPCTSTR GetClass() const override { return L"OptionUI"; }
    LPVOID GetInterface(LPCTSTR pstrName) override;
    const CDuiString& GetGroup() const { return m_sGroupName; }
    void SetGroup(LPCTSTR group) { m_sGroupName = group ? group : L""; }
    bool IsSelected() const { return m_bSelected; }
    // Selects (or clears) the option; others of its group are cleared.
    // bTriggerEvent sends "selectchanged" when the state changed.
    virtual void Selected(bool bSelected, bool bTriggerEvent = true);
    bool Activate() override;
    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
    void DoInit() override;

protected:
    DWORD NativeStyle() const override;
    void SyncNativeCheck();
    CDuiString m_sGroupName;
    bool m_bSelected = false;
    bool m_bPushLike = false;
};

class CCheckBoxUI : public COptionUI {
public:
    LPCTSTR GetClass() const override { return L"CheckBoxUI"; }
    LPVOID GetInterface(LPCTSTR pstrName) override;
    bool GetCheck() const { return IsSelected(); }
    void SetCheck(bool bCheck, bool bTriggerEvent = true) { Selected(bCheck, bTriggerEvent); }

protected:
    DWORD NativeStyle() const override { return BS_CHECKBOX; }
};

}  // namespace UiLib
