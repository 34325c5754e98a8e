/*
 * Test helpers for driving a skinned UiLib window on the test thread. PumpUntil and Pump run the
 * message loop, giving CPaintManagerUI::TranslateMessage first refusal before the standard
 * translate and dispatch. TestWnd is a WindowImplBase that loads a skin file, appends every
 * notification to notes before passing it on, and lets a test intercept raw messages through
 * onMessage. MakeWindow creates and shows one; tests then pump until the state they expect appears
 * and read it back through Seen, Find or Native.
 */
#pragma once
// A skinned test window that records its notifications, and message pumping.
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/UiLib.h"

namespace uitest {

using namespace UiLib;

// Pumps this thread's messages until pred() holds or ms have passed.
template <typename Pred>
bool PumpUntil(Pred pred, DWORD ms = 3000) {
    // Unsigned subtraction against this start keeps the timeout correct even if the tick count
    // wraps during the wait.
    const DWORD start = ::GetTickCount();
    for (;;) {
        MSG m;
        while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            // Messages the paint manager translates itself are not translated or dispatched again
            // here.
            if (!CPaintManagerUI::TranslateMessage(&m)) {
                ::TranslateMessage(&m);
                ::DispatchMessageW(&m);
            }
        }
        // The predicate is checked only after the queue is drained, so a message that completes
        // the condition is processed before the test looks.
        if (pred()) return true;
        // Gives up once more than ms ticks have passed, e.g. just over 3000 for the default,
        // sleeping about 5 ms between rounds.
        if (::GetTickCount() - start > ms) return false;
        ::Sleep(5);
    }
}

inline void Pump(DWORD ms) {
    // A predicate that never holds turns PumpUntil into a fixed-length pump of ms milliseconds.
    PumpUntil([] { return false; }, ms);
}

class TestWnd : public WindowImplBase {
public:
    explicit TestWnd(std::wstring skin = L"ui_sample.xml") : m_skin(std::move(skin)) {}
    using WindowImplBase::AddNotify;
    void Notify(TNotifyUI& msg) override {
        // The copy is recorded before the base class sees it, so handlers there cannot change what
        // the test reads.
        notes.push_back(msg);
        WindowImplBase::Notify(msg);
    }
    // Notifications of one type, as "sender" or "sender:wParam".
    std::vector<std::wstring> Seen(const std::wstring& type, bool withParam = false) const {
        std::vector<std::wstring> out;
        for (const auto& n : notes) {
            if (n.sType != type) continue;
            std::wstring s = n.pSender ? n.pSender->GetName() : L"";
            // For example a sender named list with wParam 2 yields list:2; a notification without
            // a sender yields :2.
            if (withParam) s += L":" + std::to_wstring(static_cast<long long>(n.wParam));
            out.push_back(s);
        }
        return out;
    }
    HWND Native(LPCTSTR name) {
        CControlUI* c = m_PaintManager.FindControl(name);
        return c ? c->GetNativeWindow() : nullptr;
    }
    template <typename T = CControlUI>
    T* Find(LPCTSTR name) {
        // Unchecked cast: the caller must name a control that really is a T; an unknown name gives
        // nullptr.
        return static_cast<T*>(m_PaintManager.FindControl(name));
    }

    std::vector<TNotifyUI> notes;
    std::function<bool(UINT, WPARAM, LPARAM, LRESULT&)> onMessage;

protected:
    LPCTSTR GetWindowClassName() const override { return L"Tovel_UiTest"; }
    CDuiString GetSkinFolder() override { return L""; }
    CDuiString GetSkinFile() override { return m_skin; }
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
        LRESULT r = 0;
        // When onMessage returns true the message stops here with the LRESULT it put in r;
        // otherwise the base class handles it.
        if (onMessage && onMessage(uMsg, wParam, lParam, r)) return r;
        return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
    }
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override {
        // Menu clicks go to SendMenuNotify and are marked handled; every other custom message is
        // left to the base class with bHandled FALSE.
        if (uMsg == WM_MENUCLICK) {
            SendMenuNotify(wParam, lParam);
            bHandled = TRUE;
            return 0;
        }
        bHandled = FALSE;
        return 0;
    }

private:
    std::wstring m_skin;
};

// Creates a shown test window (the test owns the object).
inline TestWnd* MakeWindow(const std::wstring& skin = L"ui_sample.xml", HWND owner = nullptr) {
    auto* w = new TestWnd(skin);
    // Created visible, 420 by 420 at the origin, as a top-level window unless an owner is given.
    w->Create(owner, L"UiTest", WS_OVERLAPPEDWINDOW | WS_VISIBLE, WS_EX_CONTROLPARENT, 0, 0, 420, 420);
    return w;
}

}  // namespace uitest
