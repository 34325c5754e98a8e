#pragma once
// Labels: text drawn by the toolkit's own native window class "TovelLabel".
// A label's text may hold links written {a}...{/a} or <a>...</a> (in a skin
// attribute: &lt;a&gt;...&lt;/a&gt;). A click on link i sends "link" with
// wParam = i (0 for the first link of the text); a click elsewhere sends
// "click". The native window's text is the text without link marks.
#include "platform/ui/UIControl.h"

namespace UiLib {

struct LabelSegment {
    CDuiString text;
    int link = -1;  // link index, -1 for plain text
};
// Splits a label text into plain and link segments.
std::vector<LabelSegment> ParseLabelText(const CDuiString& text);
CDuiString StripLabelLinks(const CDuiString& text);

// Registered window message the outside driver sends to a label to invoke
// link wParam as if it had been clicked.
UINT GetInvokeLinkMessage();

class CLabelUI : public CControlUI {
public:
    LPCTSTR GetClass() const override { return L"LabelUI"; }
    LPVOID GetInterface(LPCTSTR pstrName) override;
    void SetText(LPCTSTR pstrText) override;
    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
    void DoInit() override;

    // DrawText flags for alignment and ellipsis.
    UINT GetTextStyle() const { return m_uTextStyle; }
    void SetTextStyle(UINT uStyle);
    int GetLinkCount() const;
    // Rectangle of link iIndex in client coordinates of the paint window
    // (the first piece when the link wraps). False when not shown.
    bool GetLinkRect(int iIndex, RECT& rc) const;
    // Acts as a click on link iIndex.
    void InvokeLink(int iIndex);

protected:
    LRESULT NativeProc(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;
    void Paint(HDC hdc);
    // Lays the segments out in the label's client area; fills m_linkRects.
    void LayoutLinks(HDC hdc, const RECT& rcClient, bool draw);
    int LinkAt(POINT ptClient) const;
    static void RegisterLabelClass();

    UINT m_uTextStyle = DT_LEFT | DT_VCENTER | DT_SINGLELINE;
    DWORD m_dwDisabledTextColor = 0;
    DWORD m_dwLinkColor = 0xFF0563C1;
    bool m_bPressed = false;
    struct LinkRect {
        int link;
        RECT rc;
    };
    std::vector<LinkRect> m_linkRects;
};

// CTextUI: a label whose text wraps over several lines.
class CTextUI : public CLabelUI {
public:
    CTextUI();
    LPCTSTR GetClass() const override { return L"TextUI"; }
    LPVOID GetInterface(LPCTSTR pstrName) override;
};

}  // namespace UiLib
