#pragma once
// Menus from skin files.
//
// A menu skin: <Menu width="140"> <MenuElement name="menu_exit" text="退出"/>
// <MenuSeparator/> ... </Menu> (optionally inside <Window>).
// CMenuWnd is a popup window of class "Tovel_Menu". When the user chooses an
// enabled item, the menu puts the item's name into the owner control's user
// data, sends WM_MENUCLICK (2032) to its owner window with wParam = the item
// index and lParam = the owner control, and closes. It also closes when it
// loses activation or on Escape. The object deletes itself.
#include "platform/ui/UIContainer.h"
#include "platform/ui/WindowImplBase.h"

namespace UiLib {

class CMenuElementUI;

class CMenuUI : public CVerticalLayoutUI {
public:
    LPCTSTR GetClass() const override { return L"MenuUI"; }
    LPVOID GetInterface(LPCTSTR pstrName) override;
};

class CMenuWnd : public WindowImplBase {
public:
    explicit CMenuWnd(HWND hWndOwner);
    // Builds the menu from xml (absolute or relative to the resource path;
    // pSkinType "xml"), shows it with its top-left corner at point (screen
    // coordinates, kept on the screen). pOwner: the parent menu element of a
    // sub-menu (null for a top menu). pOwnerControl receives the choice.
    // language selects the style set when not empty. False when the menu
    // window cannot be created; the object is then gone already.
    bool Init(CMenuElementUI* pOwner, LPCTSTR xml, LPCTSTR pSkinType, POINT point, CControlUI* pOwnerControl,
              LPCTSTR language = nullptr);
    // Enables or disables the item with that name; false when there is none.
    bool EnableMenuItem(LPCTSTR name, bool bEnable);
    CControlUI* GetOwnerControl() const { return m_pOwnerControl; }
    // The open menu windows of this thread (at most one normally).
    static CMenuWnd* GetActiveMenu();

    void Notify(TNotifyUI& msg) override;

protected:
    LPCTSTR GetWindowClassName() const override { return L"Tovel_Menu"; }
    UINT GetClassStyle() const override { return CS_DBLCLKS | CS_DROPSHADOW; }
    CDuiString GetSkinFolder() override { return L""; }
    CDuiString GetSkinFile() override { return m_sXml; }
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;
    void OnFinalMessage(HWND hWnd) override;
    void InitWindow() override;

private:
    void Choose(CControlUI* pItem);
    HWND m_hWndOwner;
    CDuiString m_sXml;
    CControlUI* m_pOwnerControl = nullptr;
    POINT m_ptOrigin{};
    bool m_bChosen = false;
    bool* m_pbFinalised = nullptr;  // set while Init creates the window
};

// One menu item: a label that highlights under the mouse.
class CMenuElementUI : public CControlUI {
public:
    LPCTSTR GetClass() const override { return L"MenuElementUI"; }
    LPVOID GetInterface(LPCTSTR pstrName) override;
    void DoInit() override;
    void SetEnabled(bool bEnable = true) override;
    void SetText(LPCTSTR pstrText) override;

protected:
    LRESULT NativeProc(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;
    static LRESULT CALLBACK ItemWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    bool m_bHot = false;
};

}  // namespace UiLib
