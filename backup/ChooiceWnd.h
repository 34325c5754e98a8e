#pragma once
// The chooser between the data on this computer and the backup copy, shown
// by the view command when both are complete. Results: 6 the data on this
// computer (the list's first item), 7 the backup copy, 8 cancelled.
#include <cstdint>

#include "platform/ui/UiLib.h"

class C_ChooiceWnd : public UiLib::WindowImplBase {
public:
    // The chooser, created on first use with `time` (the backup's time in
    // seconds since 1970, shown beside the copy's item; 0 shows no date).
    // Null when its window cannot be created.
    static C_ChooiceWnd* GetObjectW(int64_t time);

    ~C_ChooiceWnd() override;

protected:
    LPCTSTR GetWindowClassName() const override { return L"Tovel_Chooice"; }
    void OnFinalMessage(HWND hWnd) override;
    void InitWindow() override;
    UiLib::CDuiString GetSkinFolder() override { return L"Skin\\"; }
    UiLib::CDuiString GetSkinFile() override { return L"Tovel_Chooice.xml"; }

private:
    explicit C_ChooiceWnd(int64_t time);

    void OnItemSelect(UiLib::TNotifyUI& msg);
    void OnOk(UiLib::TNotifyUI& msg);
    void OnCancel(UiLib::TNotifyUI& msg);

    int64_t m_llTime;
    int m_iSelected = -1;

    static C_ChooiceWnd* s_pChooiceWnd;
};
