#pragma once
// Layouts: a container places its children in its rectangle.
//   CVerticalLayoutUI   children top to bottom
//   CHorizontalLayoutUI children left to right
//   CTabLayoutUI        one child at a time ("switch" layout)
// Children with a fixed width/height keep it; the others share what is left.
// "inset" is the container's inner margin, "childpadding" the gap between
// children, a child's "padding" the space kept around it.
#include "platform/ui/UIControl.h"

#include <vector>

namespace UiLib {

class IContainerUI {
public:
    virtual ~IContainerUI() = default;
    virtual CControlUI* GetItemAt(int iIndex) const = 0;
    virtual int GetItemIndex(CControlUI* pControl) const = 0;
    virtual int GetCount() const = 0;
    virtual bool Add(CControlUI* pControl) = 0;
    virtual bool AddAt(CControlUI* pControl, int iIndex) = 0;
    virtual bool Remove(CControlUI* pControl) = 0;  // deletes it
    virtual bool RemoveAt(int iIndex) = 0;
    virtual void RemoveAll() = 0;
};

class CContainerUI : public CControlUI, public IContainerUI {
public:
    CContainerUI() = default;
    ~CContainerUI() override;

    LPCTSTR GetClass() const override { return L"ContainerUI"; }
    LPVOID GetInterface(LPCTSTR pstrName) override;

    CControlUI* GetItemAt(int iIndex) const override;
    int GetItemIndex(CControlUI* pControl) const override;
    int GetCount() const override { return static_cast<int>(m_items.size()); }
    bool Add(CControlUI* pControl) override;
    bool AddAt(CControlUI* pControl, int iIndex) override;
    bool Remove(CControlUI* pControl) override;
    bool RemoveAt(int iIndex) override;
    void RemoveAll() override;

    RECT GetInset() const { return m_rcInset; }
    void SetInset(RECT rc) {
        m_rcInset = rc;
        NeedUpdate();
    }
    int GetChildPadding() const { return m_iChildPadding; }
    void SetChildPadding(int n) {
        m_iChildPadding = n;
        NeedUpdate();
    }

    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void SetVisible(bool bVisible = true) override;
    void SetInternVisible(bool bVisible = true) override;
    void SetEnabled(bool bEnable = true) override;
    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
    void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true) override;
    CControlUI* FindControl(const std::function<bool(CControlUI*)>& fn) override;
    CControlUI* FindControlAt(POINT pt) override;
    void OnFontChanged() override;
    void DetachNative() override;
    void NeedUpdate() override;

protected:
    // The rectangle for the children (item rect minus inset).
    RECT ContentRect() const;
    void PlaceFloat(CControlUI* child, const RECT& content);
    // A child that flows along the layout's axis: its scaled padding and its
    // share of the content rectangle along that axis.
    struct FlowItem {
        CControlUI* child;
        RECT pad;
        int size;
    };
    // The visible flowing children with their shares (fixed sizes first, the
    // rest split evenly among the stretching ones); floating children are
    // placed at once.
    std::vector<FlowItem> FlowChildren(const RECT& content, bool vertical);
    std::vector<CControlUI*> m_items;
    RECT m_rcInset{};
    int m_iChildPadding = 0;
};

class CVerticalLayoutUI : public CContainerUI {
public:
    LPCTSTR GetClass() const override { return L"VerticalLayoutUI"; }
    LPVOID GetInterface(LPCTSTR pstrName) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
};

class CHorizontalLayoutUI : public CContainerUI {
public:
    LPCTSTR GetClass() const override { return L"HorizontalLayoutUI"; }
    LPVOID GetInterface(LPCTSTR pstrName) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
};

class CTabLayoutUI : public CContainerUI {
public:
    LPCTSTR GetClass() const override { return L"TabLayoutUI"; }
    LPVOID GetInterface(LPCTSTR pstrName) override;
    bool Add(CControlUI* pControl) override;
    bool AddAt(CControlUI* pControl, int iIndex) override;
    bool Remove(CControlUI* pControl) override;
    void RemoveAll() override;
    int GetCurSel() const { return m_iCurSel; }
    // Shows page iIndex and hides the others.
    virtual bool SelectItem(int iIndex);
    bool SelectItem(CControlUI* pControl) { return SelectItem(GetItemIndex(pControl)); }
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;

private:
    int m_iCurSel = -1;
};

}  // namespace UiLib
