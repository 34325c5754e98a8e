#pragma once
// The sign-in window: the organisation's sign-in page in a web view control.
//
// Start-up shows it modally. When the page calls the script function "msgBox"
// with the user's description, jsMsgBox publishes the login tokens and the
// current user and closes the window with 1. Closing it any other way ends
// the modal loop with the window's default close code.
#include "login/WkeWebkit2.h"

#include <string>

class C_LoginWnd : public UiLib::WindowImplBase {
public:
    // With create = false the current instance or null; otherwise creates the
    // instance and its native window when missing (null when that fails).
    static C_LoginWnd* GetObjectW(bool create);

    // Remembers `url`, binds "msgBox" and loads the page; 0 without a web view.
    int LoadLoginPage(std::wstring url);

    // Script function "msgBox" of the sign-in page (one argument).
    static jsValue jsMsgBox(jsExecState es);

    const std::wstring& GetLoginUrl() const { return m_strLoginUrl; }
    wke2::CWkeWebkit2UI* GetWebLogin() const { return m_pWebLogin; }

protected:
    LPCTSTR GetWindowClassName() const override;
    void OnFinalMessage(HWND hWnd) override;
    void InitWindow() override;
    UiLib::CDuiString GetSkinFolder() override;
    UiLib::CDuiString GetSkinFile() override;
    UiLib::CControlUI* CreateControl(LPCTSTR pstrClass) override;

private:
    C_LoginWnd();
    ~C_LoginWnd() override;
    // Deletes an instance whose native window could not be made.
    template <class W, class Make, class Create>
    friend W* WindowInSlot(W*& slot, Make make, Create create, const char* label, const wchar_t* failure);

    void OnRefresh(UiLib::TNotifyUI& msg);

    std::wstring m_strLoginUrl;
    wke2::CWkeWebkit2UI* m_pWebLogin = nullptr;

    static C_LoginWnd* s_pLoginWnd;
};
