#pragma once
// The tool's main window: who is signed in, the version, and the two
// commands the tool exists for (back up the chat data, view chat records),
// plus the help page and the data path window.
//
// Start-up creates it once after sign-in and runs the message loop until the
// window is finally destroyed; then it posts the quit message and start-up
// deletes the object. The backup window and the viewer hide it while they run.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/UiLib.h"

class C_TovelWnd : public UiLib::WindowImplBase {
public:
    // With create = false the current instance or null; otherwise creates the
    // instance and its native window when missing (null when that fails).
    static C_TovelWnd* GetObjectW(bool create);

    // Enables "btn_view" when there is something to view: a backup of the
    // current user in the history, or complete live data.
    void RefreshViewButton();

    ~C_TovelWnd() override;

protected:
    LPCTSTR GetWindowClassName() const override { return L"Tovel_Main"; }
    void OnFinalMessage(HWND hWnd) override;
    void InitWindow() override;
    UiLib::CDuiString GetSkinFolder() override { return L"Skin\\"; }
    UiLib::CDuiString GetSkinFile() override { return L"Tovel_Main.xml"; }
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    void Notify(UiLib::TNotifyUI& msg) override;

private:
    C_TovelWnd();

    void OnFileMenu(UiLib::TNotifyUI& msg);
    void OnBackupMenu(UiLib::TNotifyUI& msg);
    void OnHelpMenu(UiLib::TNotifyUI& msg);
    void OnView(UiLib::TNotifyUI& msg);
    void OnUsage(UiLib::TNotifyUI& msg);
    void OnVersion(UiLib::TNotifyUI& msg);

    void ShowMenu(UiLib::CControlUI* pButton, LPCTSTR pctszMenuFile);
    void OnMenuCommand(const UiLib::CDuiString& owner, const UiLib::CDuiString& item);
    // `copyAgain`: files of the copy Verify found missing or damaged.
    void RunBackup(std::vector<std::wstring> copyAgain = {});
    void RunView();
    void OpenHelpPage();
    void ShowVersion();
    void SyncLiveContacts();

    uint32_t m_dwHistoryTime = 0;  // login time of the current user's history entry
    UiLib::CControlUI* m_pVersion = nullptr;

    static C_TovelWnd* s_pTovelWnd;
};
