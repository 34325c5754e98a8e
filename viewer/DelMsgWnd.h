#pragma once
// C_DelMsgWnd: the small modal window of the delete commands. It names what
// is to be deleted and asks for the age of the records: everything, or only
// what is older than a week, a month, three months or a year.
#include <string>

#include "platform/ui/UiLib.h"
#include "viewer/DeleteCommands.h"

class C_DelMsgWnd : public UiLib::WindowImplBase {
public:
    // With create false the open window or null; with create true a fresh
    // window owned by `parent` (option 0) when none is open.
    static C_DelMsgWnd* GetObjectW(bool create, HWND parent);

    // Puts the subject into the prompt label, whose skin text is a format with one text field.
    void SetPrompt(const std::wstring& subject);
    // The chosen age option (DeleteAge).
    int GetOption() const { return m_iOption; }
    // The option of the last window closed with OK (the window object is gone by then).
    static int ConfirmedOption() { return s_iConfirmedOption; }

private:
    C_DelMsgWnd();
    ~C_DelMsgWnd() override;
    // Deletes an instance whose native window could not be made.
    template <class W, class Make, class Create>
    friend W* WindowInSlot(W*& slot, Make make, Create create, const char* label, const wchar_t* failure);

    LPCTSTR GetWindowClassName() const override { return L"Tovel_DelMsgWindow"; }
    UiLib::CDuiString GetSkinFolder() override { return L"Skin\\"; }
    UiLib::CDuiString GetSkinFile() override { return L"Tovel_MsgMgrDelWnd.xml"; }
    void OnFinalMessage(HWND hWnd) override;
    void InitWindow() override;
    LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

    void OptionFromCombo(UiLib::TNotifyUI& msg);

    static C_DelMsgWnd* s_pDelMsgWnd;
    static int s_iConfirmedOption;
    std::wstring m_strSubject;
    int m_iOption = kDeleteAll;
    UiLib::CComboUI* m_pDays = nullptr;
    UiLib::CControlUI* m_pDelAll = nullptr;
};
