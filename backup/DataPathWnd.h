#pragma once
// The data path window: where the signed-in user's three databases lie on
// this computer and in the backup copy, and whether each is usable. It
// changes nothing; the main window runs it modally and ignores its result.
#include "platform/ui/UiLib.h"

class C_PathWnd : public UiLib::WindowImplBase {
public:
    // The window, created on first use; null when it cannot be created.
    static C_PathWnd* GetObjectW();

    ~C_PathWnd() override;

protected:
    LPCTSTR GetWindowClassName() const override { return L"Tovel_Path"; }
    void OnFinalMessage(HWND hWnd) override;
    void InitWindow() override;
    UiLib::CDuiString GetSkinFolder() override { return L"Skin\\"; }
    UiLib::CDuiString GetSkinFile() override { return L"Tovel_Path.xml"; }

private:
    C_PathWnd();
    void OnClose(UiLib::TNotifyUI& msg);

    static C_PathWnd* s_pPathWnd;
};
