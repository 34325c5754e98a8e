/*
 * Implements the delete-age dialog. One instance at a time lives in the static slot s_pDelMsgWnd,
 * created on demand through WindowInSlot and cleared by both the destructor and OnFinalMessage,
 * which deletes the object. The radio buttons and the combo update m_iOption; OK copies it to the
 * static s_iConfirmedOption and closes with 1, Cancel closes with 2, so callers read the choice
 * through ConfirmedOption after the window is gone.
 */
#include "viewer/DelMsgWnd.h"

#include <cwchar>
#include <vector>

#include "base/Log.h"
#include "host/WindowSlot.h"

using namespace UiLib;

C_DelMsgWnd* C_DelMsgWnd::s_pDelMsgWnd = nullptr;
int C_DelMsgWnd::s_iConfirmedOption = kDeleteAll;

C_DelMsgWnd::C_DelMsgWnd() {
    AddNotify(L"click", L"btn_Ok", [this](TNotifyUI&) {
        s_iConfirmedOption = m_iOption;
        Close(1);
    });
    // Cancel leaves s_iConfirmedOption untouched, so it still holds the last option confirmed with
    // OK, or kDeleteAll if none was.
    AddNotify(L"click", L"btn_Cancel", [this](TNotifyUI&) { Close(2); });
    AddNotify(L"click", L"rad_del_all", [this](TNotifyUI&) { m_iOption = kDeleteAll; });
    // The age radio and the combo share one handler: clicking the radio adopts whatever age the
    // combo currently shows.
    AddNotify(L"click", L"rad_del_select", &C_DelMsgWnd::OptionFromCombo);
    AddNotify(L"itemselect", L"cmb_select_del_day", &C_DelMsgWnd::OptionFromCombo);
}

C_DelMsgWnd::~C_DelMsgWnd() {
    if (s_pDelMsgWnd == this) s_pDelMsgWnd = nullptr;
}

C_DelMsgWnd* C_DelMsgWnd::GetObjectW(bool create, HWND parent) {
    // With create false no window is ever made, and the result may be null.
    if (!create) return s_pDelMsgWnd;
    return WindowInSlot(
        s_pDelMsgWnd, [] { return new C_DelMsgWnd; },
        [parent](C_DelMsgWnd& w) {
            return w.Create(parent, L"Tovel_DelMsgWnd", 0x10CF0000, 0x40000, 0, 0, CW_USEDEFAULT, CW_USEDEFAULT) !=
                   nullptr;
        },
        "C_DelMsgWnd::GetObjectW", L"Create Tovel_DelMsgWnd window failed");
}

void C_DelMsgWnd::InitWindow() {
    ScaleFontsToScreen();
    m_pDays = static_cast<CComboUI*>(m_PaintManager.FindControl(L"cmb_select_del_day"));
    // A control of that name that is not a combo is dropped, so m_pDays is either a real combo or
    // null; OptionFromCombo does nothing while it is null.
    if (m_pDays && !m_pDays->GetInterface(L"Combo")) m_pDays = nullptr;
    m_pDelAll = m_PaintManager.FindControl(L"rad_del_all");
}

void C_DelMsgWnd::SetPrompt(const std::wstring& subject) {
    m_strSubject = subject;
    CControlUI* label = m_PaintManager.FindControl(L"lbl_prompt_show");
    if (!label) return;
    // The skin's text is the format; only one "%s" is taken as the field, so
    // a skin text with other conversions cannot read past the argument.
    std::wstring format = label->GetText();
    std::wstring text;
    // Example: a format "Delete %s?" with subject "these chats" gives "Delete these chats?"; a
    // format without %s is shown unchanged and the subject is only stored.
    size_t at = format.find(L"%s");
    if (at == std::wstring::npos)
        text = format;
    else
        text = format.substr(0, at) + subject + format.substr(at + 2);
    label->SetText(text.c_str());
}

void C_DelMsgWnd::OptionFromCombo(TNotifyUI& msg) {
    if (!m_pDays) return;
    // Choosing an age in the combo also marks the age choice, so what the
    // window shows is what is deleted.
    if (msg.sType == L"itemselect") {
        auto* select = static_cast<COptionUI*>(m_PaintManager.FindControl(L"rad_del_select"));
        if (select && select->GetInterface(L"Option") && !select->IsSelected()) select->Selected(true, false);
    }
    // Combo rows 0 to 3 map to week, month, three months and year; any other index, such as -1
    // with nothing selected, keeps the previous option.
    switch (m_pDays->GetCurSel()) {
    case 0: m_iOption = kDeleteOlderThanWeek; break;
    case 1: m_iOption = kDeleteOlderThanMonth; break;
    case 2: m_iOption = kDeleteOlderThanThreeMonths; break;
    case 3: m_iOption = kDeleteOlderThanYear; break;
    default: break;
    }
}

LRESULT C_DelMsgWnd::OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    // The low four bits of a system command's wParam are used by the system, so they are masked
    // off before comparing; maximize is swallowed, every other command goes to the base class.
    if ((wParam & 0xFFF0) == SC_MAXIMIZE) {
        bHandled = TRUE;
        return 0;
    }
    return WindowImplBase::OnSysCommand(uMsg, wParam, lParam, bHandled);
}

void C_DelMsgWnd::OnFinalMessage(HWND hWnd) {
    // The slot is cleared before delete this, so GetObjectW cannot return the object being
    // destroyed; the destructor's own check then finds nothing to clear.
    WindowImplBase::OnFinalMessage(hWnd);
    if (s_pDelMsgWnd == this) s_pDelMsgWnd = nullptr;
    delete this;
}
