#pragma once
// CListCollectElementUI: the row control of a collect list. Registered with the
// toolkit's class registry as "CListCollectElementUI", so skins can create it
// by class name; the viewer's builder callback creates it too.
//
//   vertical layout
//     main-top (horizontal)
//       left (horizontal): select layout [check box], image layout [picture]
//       right (vertical): right-top [text label, time label], contents [label]
//     line label
#include "platform/ui/UiLib.h"

namespace UiLib {

class CListCollectElementUI : public CListContainerElementUI {
public:
    CListCollectElementUI();
    ~CListCollectElementUI() override;
    LPCTSTR GetClass() const override { return L"ListCollectElementUI"; }
    void Init() override;
    void DoEvent(TEventUI& event) override;

    CCheckBoxUI* GetCheckBox() const { return m_pCheck; }
    CLabelUI* GetTextLabel() const { return m_pText; }
    CLabelUI* GetTimeLabel() const { return m_pTime; }
    CLabelUI* GetContentsLabel() const { return m_pContents; }

    // The registry's factory (null when memory runs out).
    static CControlUI* CreateInstance();

private:
    CVerticalLayoutUI* m_pBody = nullptr;
    CHorizontalLayoutUI* m_pMainTop = nullptr;
    CHorizontalLayoutUI* m_pLeft = nullptr;
    CHorizontalLayoutUI* m_pSelect = nullptr;
    CHorizontalLayoutUI* m_pImage = nullptr;
    CVerticalLayoutUI* m_pRight = nullptr;
    CHorizontalLayoutUI* m_pRightTop = nullptr;
    CHorizontalLayoutUI* m_pContentsLayout = nullptr;
    CCheckBoxUI* m_pCheck = nullptr;
    CLabelUI* m_pPicture = nullptr;
    CLabelUI* m_pText = nullptr;
    CLabelUI* m_pTime = nullptr;
    CLabelUI* m_pContents = nullptr;
    CLabelUI* m_pLine = nullptr;
};

}  // namespace UiLib
