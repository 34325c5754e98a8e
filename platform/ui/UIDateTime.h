#pragma once
// CDateTimeUI: a native date picker (<DateTime name="..."/> in a skin).
// When the user picks a day, the control's user data becomes the date as
// "yyyy-mm-dd" and it sends "OnSelcetDay"; SelectToday() does the same for
// today's date and sends "OnToday".
#include "platform/ui/UIControl.h"

namespace UiLib {

class CDateTimeUI : public CControlUI {
public:
    CDateTimeUI();
    LPCTSTR GetClass() const override { return L"DateTimeUI"; }
    LPVOID GetInterface(LPCTSTR pstrName) override;
    const SYSTEMTIME& GetTime() const { return m_time; }
    void SetTime(const SYSTEMTIME& st);
    // "yyyy-mm-dd" of the shown date.
    CDuiString GetDateText() const;
    void SelectToday();
    void DoInit() override;
    bool OnNativeNotify(NMHDR* hdr, LRESULT& result) override;

private:
    SYSTEMTIME m_time{};
};

}  // namespace UiLib
