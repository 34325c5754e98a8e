#pragma once
// WindowImplBase: the base of every skinned window. See UiLib.h for how a
// window class is written.
#include "platform/ui/UIDlgBuilder.h"
#include "platform/ui/UIWindow.h"

namespace UiLib {

// Message a menu window sends to its owner window when an item was chosen:
// lParam is the owner control, whose user data now holds the item's name.
constexpr UINT WM_MENUCLICK = 2032;

class WindowImplBase : public CWindowWnd, public INotifyUI, public IMessageFilterUI, public IDialogBuilderCallback {
public:
    using NotifyHandler = std::function<void(TNotifyUI&)>;

    WindowImplBase() = default;
    ~WindowImplBase() override;

    // Called after the skin is built and attached.
    virtual void InitWindow() {}
    // Base handling: forget the toolkit's hold on the window. Derived classes
    // call it and then typically `delete this`.
    void OnFinalMessage(HWND hWnd) override;
    // Runs the notify map: the first entry with the notification's type and
    // the sender's name, else the first with the type and an empty name.
    void Notify(TNotifyUI& msg) override;
    CControlUI* CreateControl(LPCTSTR pstrClass) override {
        (void)pstrClass;
        return nullptr;
    }
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

    CPaintManagerUI& GetPaintManager() { return m_PaintManager; }
    // The shared start of every window's InitWindow: fonts 0..7 scaled to
    // the screen's DPI (when above 96).
    void ScaleFontsToScreen() { m_PaintManager.ScaleFontsForDpi(m_PaintManager.GetDpi()); }
    // Turns WM_MENUCLICK into the notification "menu_msg" of its owner
    // control (wParam and lParam passed on).
    void SendMenuNotify(WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

protected:
    virtual CDuiString GetSkinFolder() = 0;
    virtual CDuiString GetSkinFile() = 0;
    virtual LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    // Escape in a modal window: close with the default close code. Returns
    // TRUE when the key was handled.
    virtual LRESULT ResponseDefaultKeyEvent(WPARAM wParam);
    virtual LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);

    // Notify map entries, normally added in the window's constructor.
    void AddNotify(LPCTSTR type, LPCTSTR controlName, NotifyHandler handler);
    template <typename T>
    void AddNotify(LPCTSTR type, LPCTSTR controlName, void (T::*fn)(TNotifyUI&)) {
        T* self = static_cast<T*>(this);
        AddNotify(type, controlName, [self, fn](TNotifyUI& msg) { (self->*fn)(msg); });
    }

    CPaintManagerUI m_PaintManager;

private:
    struct NotifyEntry {
        CDuiString type;
        CDuiString name;
        NotifyHandler handler;
    };
    std::vector<NotifyEntry> m_notifyMap;
};

}  // namespace UiLib
