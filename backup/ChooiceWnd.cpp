/*
 * Runs the chooser as one window held in s_pChooiceWnd, which GetObjectW hands to WindowInSlot
 * together with a constructor call and a creation step. InitWindow disables OK and adds the
 * backup's date to the copy's item. Selecting an item enables OK, and OK or Cancel pass a chooser
 * result to Close. OnFinalMessage deletes the object and empties the slot.
 */
#include "backup/ChooiceWnd.h"

#include <ctime>
#include <cwchar>

#include "backup/ChooserResult.h"
#include "base/Log.h"
#include "host/WindowSlot.h"

using namespace UiLib;

C_ChooiceWnd* C_ChooiceWnd::s_pChooiceWnd = nullptr;

namespace {
constexpr DWORD kChooiceStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kChooiceExStyle = WS_EX_CONTROLPARENT | WS_EX_CLIENTEDGE | WS_EX_WINDOWEDGE;
}  // namespace

C_ChooiceWnd::C_ChooiceWnd(int64_t time) : m_llTime(time) {
    AddNotify(L"itemselect", L"lst_chooice", &C_ChooiceWnd::OnItemSelect);
    AddNotify(L"click", L"btn_ok", &C_ChooiceWnd::OnOk);
    AddNotify(L"click", L"btn_cancel", &C_ChooiceWnd::OnCancel);
}

C_ChooiceWnd::~C_ChooiceWnd() {
    // Clears the slot only while it points here, so the slot is never left pointing at a deleted
    // window.
    if (s_pChooiceWnd == this) s_pChooiceWnd = nullptr;
}

C_ChooiceWnd* C_ChooiceWnd::GetObjectW(int64_t time) {
    return WindowInSlot(
        s_pChooiceWnd, [&] { return new C_ChooiceWnd(time); },
        [](C_ChooiceWnd& w) {
            return w.Create(nullptr, L"C_ChooiceWnd", kChooiceStyle, kChooiceExStyle, 0, 0, CW_USEDEFAULT,
                            CW_USEDEFAULT) != nullptr;
        },
        "C_ChooiceWnd::GetObjectW", L"Create C_ChooiceWnd window failed");
}

void C_ChooiceWnd::InitWindow() {
    ScaleFontsToScreen();
    if (CControlUI* ok = m_PaintManager.FindControl(L"btn_ok")) ok->SetEnabled(false);
    auto* list = static_cast<CListUI*>(m_PaintManager.FindControl(L"lst_chooice"));
    // The control is only used as a list when it answers to the "List" interface.
    if (list && !list->GetInterface(L"List")) list = nullptr;
    if (m_llTime == 0 || !list) return;
    CControlUI* copyItem = list->GetItemAt(1);
    if (!copyItem) return;
    const time_t time = static_cast<time_t>(m_llTime);
    struct tm local {};
    // A time that localtime_s cannot convert leaves the item's text as the skin gave it.
    if (localtime_s(&local, &time) != 0) return;
    wchar_t text[256] = {};
    swprintf(text, 256, L"%ls（%04d年%02d月%02d日）", copyItem->GetText().c_str(), local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday);
    copyItem->SetText(text);
}

void C_ChooiceWnd::OnItemSelect(TNotifyUI& msg) {
    // wParam carries the chosen item's index; a negative index keeps OK disabled.
    m_iSelected = static_cast<int>(msg.wParam);
    if (CControlUI* ok = m_PaintManager.FindControl(L"btn_ok")) ok->SetEnabled(m_iSelected >= 0);
}

void C_ChooiceWnd::OnOk(TNotifyUI&) { Close(ChooserResultForItem(m_iSelected)); }

void C_ChooiceWnd::OnCancel(TNotifyUI&) { Close(kChooserCancelled); }

void C_ChooiceWnd::OnFinalMessage(HWND hWnd) {
    WindowImplBase::OnFinalMessage(hWnd);
    if (s_pChooiceWnd == this) s_pChooiceWnd = nullptr;
    // The window owns itself, so nothing may use this object after its final message.
    delete this;
}
