#pragma once
// Basic types of the UI toolkit: strings, notifications, events, the builder
// callback, the class registry and the observer used for skin changes.
#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace UiLib {

class CControlUI;
class CPaintManagerUI;

// The toolkit's string type.
using CDuiString = std::wstring;

// Events a control receives from its manager (DoEvent).
enum EventTypeUI {
    UIEVENT__FIRST = 1,
    UIEVENT_MOUSEMOVE = 9,
    UIEVENT_BUTTONDOWN = 13,
    UIEVENT_BUTTONUP = 14,
    UIEVENT_RBUTTONDOWN = 15,
    UIEVENT_DBLCLICK = 16,
    UIEVENT_CONTEXTMENU = 17,
    UIEVENT_SCROLLWHEEL = 18,
    UIEVENT_KILLFOCUS = 19,
    UIEVENT_SETFOCUS = 20,
    UIEVENT_WINDOWSIZE = 21,
    UIEVENT_TIMER = 22,
    UIEVENT_SETCURSOR = 23,
    UIEVENT__LAST = 24,
};

struct TEventUI {
    int Type = 0;
    CControlUI* pSender = nullptr;
    DWORD dwTimestamp = 0;
    POINT ptMouse{};
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// A notification sent by a control to the window (click, itemselect, ...).
struct TNotifyUI {
    CDuiString sType;
    CControlUI* pSender = nullptr;
    DWORD dwTimestamp = 0;
    POINT ptMouse{};  // client coordinates of the paint window
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

class INotifyUI {
public:
    virtual ~INotifyUI() = default;
    virtual void Notify(TNotifyUI& msg) = 0;
};

// Sees window messages before the window does (keys, for example).
class IMessageFilterUI {
public:
    virtual ~IMessageFilterUI() = default;
    virtual LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) = 0;
};

// Lets a window create the controls of a skin that the toolkit does not know.
class IDialogBuilderCallback {
public:
    virtual ~IDialogBuilderCallback() = default;
    virtual CControlUI* CreateControl(LPCTSTR pstrClass) = 0;
};

// Registry of control classes by class name ("CLabelUI", "CListCollectElementUI").
// The builder also finds an element <Label> as "CLabelUI".
class DuiObjectMap {
public:
    using Factory = CControlUI* (*)();
    static void RegistDuiClass(const CDuiString& className, Factory factory);
    static CControlUI* CreateControl(const CDuiString& className);

private:
    static std::map<CDuiString, Factory>& Classes();
};

// Observer pattern: receivers registered with an observer get every broadcast.
template <typename ReturnT, typename ParamT>
class ReceiverImpl {
public:
    virtual ~ReceiverImpl() = default;
    virtual ReturnT Receive(ParamT param) = 0;
};

template <typename ReturnT, typename ParamT>
class ObserverImpl {
public:
    void AddReceiver(ReceiverImpl<ReturnT, ParamT>* receiver) {
        for (auto* r : m_receivers)
            if (r == receiver) return;
        m_receivers.push_back(receiver);
    }
    void RemoveReceiver(ReceiverImpl<ReturnT, ParamT>* receiver) {
        for (size_t i = 0; i < m_receivers.size(); ++i)
            if (m_receivers[i] == receiver) {
                m_receivers.erase(m_receivers.begin() + i);
                return;
            }
    }
    void Broadcast(ParamT param) {
        auto copy = m_receivers;  // receivers may unregister while notified
        for (auto* r : copy) r->Receive(param);
    }
    size_t Count() const { return m_receivers.size(); }

private:
    std::vector<ReceiverImpl<ReturnT, ParamT>*> m_receivers;
};

// Skin changes (language switch): the new language name.
struct SkinChangedParam {
    CDuiString language;
};
using SkinChangedReceiver = ReceiverImpl<BOOL, SkinChangedParam>;
using SkinChangedObserver = ObserverImpl<BOOL, SkinChangedParam>;

// Attribute value helpers shared by the controls and the builder.
DWORD ParseColor(LPCTSTR value);  // "#AARRGGBB", "#RRGGBB" or decimal
RECT ParseRect(LPCTSTR value);    // "l,t,r,b"
SIZE ParseSize(LPCTSTR value);    // "cx,cy"
bool ParseBool(LPCTSTR value);    // "true" / "1"
COLORREF ToColorRef(DWORD argb);

}  // namespace UiLib
