#pragma once
// Lists and combo boxes.
//
// CListUI shows its rows in a native report list view (virtual: the view asks
// for the texts of the rows it shows). The cells come from the list's text
// callback (IListCallbackUI) when one is set, else from the row elements.
// A row element's parent is the list body and the body's parent the list,
// so the callback finds the list as the element's grandparent.
// For long data, SetVirtualItemCount(n) makes n rows without elements; the
// callback then receives the list's shared proxy row (GetIndex() = row).
// Rows that are containers (CListContainerElementUI) are laid out as
// controls one below the other instead.
//
// Notifications: "itemselect" (wParam = new row, lParam = previous),
// "itemclick", "itemdbclick", "menu" (right click, ptMouse set).
#include "platform/ui/UIContainer.h"

namespace UiLib {

class IListCallbackUI {
public:
    virtual ~IListCallbackUI() = default;
    virtual LPCTSTR GetItemText(CControlUI* pControl, int iItem, int iSubItem) = 0;
};

class IListOwnerUI {
public:
    virtual ~IListOwnerUI() = default;
    virtual int GetCurSel() const = 0;
    virtual bool SelectItem(int iIndex, bool bTakeFocus = false) = 0;
    virtual void OnItemChanged(int iIndex) = 0;  // a row's text changed
};

class IListItemUI {
public:
    virtual ~IListItemUI() = default;
    virtual int GetIndex() const = 0;
    virtual void SetIndex(int iIndex) = 0;
    virtual IListOwnerUI* GetOwner() = 0;
    virtual void SetOwner(IListOwnerUI* pOwner) = 0;
    virtual bool IsSelected() const = 0;
    virtual bool Select(bool bSelect = true) = 0;
};

class CListElementUI : public CControlUI, public IListItemUI {
public:
    LPCTSTR GetClass() const override { return L"ListElementUI"; }
    LPVOID GetInterface(LPCTSTR pstrName) override;
    int GetIndex() const override { return m_iIndex; }
    void SetIndex(int iIndex) override { m_iIndex = iIndex; }
    IListOwnerUI* GetOwner() override { return m_pOwner; }
    void SetOwner(IListOwnerUI* pOwner) override { m_pOwner = pOwner; }
    bool IsSelected() const override;
    bool Select(bool bSelect = true) override;
    // Row elements have no native window of their own; their position is
    // the row's rectangle in the list view.
    const RECT& GetPos() const override;

protected:
    int m_iIndex = -1;
    IListOwnerUI* m_pOwner = nullptr;
    mutable RECT m_rcRow{};
};

// One text (a combo item or a one-column row).
class CListLabelElementUI : public CListElementUI {
public:
    LPCTSTR GetClass() const override { return L"ListLabelElementUI"; }
    LPVOID GetInterface(LPCTSTR pstrName) override;
    void SetText(LPCTSTR pstrText) override;
};

// A text per column.
class CListTextElementUI : public CListLabelElementUI {
public:
    LPCTSTR GetClass() const override { return L"ListTextElementUI"; }
    LPVOID GetInterface(LPCTSTR pstrName) override;
    CDuiString GetText(int iIndex) const;
    using CListLabelElementUI::GetText;
    void SetText(int iIndex, LPCTSTR pstrText);
    using CListLabelElementUI::SetText;
    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;

private:
    std::vector<CDuiString> m_texts;
};

class CListContainerElementUI : public CContainerUI, public IListItemUI {
public:
    LPCTSTR GetClass() const override { return L"ListContainerElementUI"; }
    LPVOID GetInterface(LPCTSTR pstrName) override;
    int GetIndex() const override { return m_iIndex; }
    void SetIndex(int iIndex) override { m_iIndex = iIndex; }
    IListOwnerUI* GetOwner() override { return m_pOwner; }
    void SetOwner(IListOwnerUI* pOwner) override { m_pOwner = pOwner; }
    bool IsSelected() const override { return m_bSelected; }
    bool Select(bool bSelect = true) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void DoEvent(TEventUI& event) override { CContainerUI::DoEvent(event); }

protected:
    int m_iIndex = -1;
    IListOwnerUI* m_pOwner = nullptr;
    bool m_bSelected = false;
};

class CListHeaderItemUI : public CControlUI {
public:
    LPCTSTR GetClass() const override { return L"ListHeaderItemUI"; }
    LPVOID GetInterface(LPCTSTR pstrName) override;
};

class CListHeaderUI : public CHorizontalLayoutUI {
public:
    LPCTSTR GetClass() const override { return L"ListHeaderUI"; }
    LPVOID GetInterface(LPCTSTR pstrName) override;
};

class CListBodyUI : public CVerticalLayoutUI {
public:
    LPCTSTR GetClass() const override { return L"ListBodyUI"; }
};

class CListUI : public CVerticalLayoutUI, public IListOwnerUI {
public:
    CListUI();
    ~CListUI() override;
    LPCTSTR GetClass() const override { return L"ListUI"; }
    LPVOID GetInterface(LPCTSTR pstrName) override;

    // Rows (the header, when added, becomes the column set).
    CControlUI* GetItemAt(int iIndex) const override;
    int GetItemIndex(CControlUI* pControl) const override;
    int GetCount() const override;
    bool Add(CControlUI* pControl) override;
    bool AddAt(CControlUI* pControl, int iIndex) override;
    bool Remove(CControlUI* pControl) override;
    bool RemoveAt(int iIndex) override;
    void RemoveAll() override;

    CListHeaderUI* GetHeader() const { return m_pHeader; }
    CListBodyUI* GetList() const { return m_pBody; }
    int GetColumnCount() const;

    void SetTextCallback(IListCallbackUI* pCallback);
    IListCallbackUI* GetTextCallback() const { return m_pCallback; }
    // Rows without elements (virtual list); 0 returns to element rows.
    void SetVirtualItemCount(int n);
    bool IsVirtual() const { return m_bVirtual; }

    int GetCurSel() const override { return m_iCurSel; }
    bool SelectItem(int iIndex, bool bTakeFocus = false) override;
    void OnItemChanged(int iIndex) override;
    bool IsItemSelected(int iIndex) const;
    int GetSelectedCount() const;
    std::vector<int> GetSelectedItems() const;
    void SetMultiSelect(bool b) { m_bMultiSelect = b; }
    bool IsMultiSelect() const { return m_bMultiSelect; }
    void EnsureVisible(int iIndex);
    // Text of a cell as shown.
    CDuiString GetCellText(int iItem, int iSubItem);
    // Row rectangle in paint window coordinates.
    bool GetItemRect(int iIndex, RECT& rc) const;

    // Vertical scrolling in pixels.
    bool HasVerticalScrollBar() const;
    int GetScrollPos() const;
    int GetScrollRange() const;
    void SetScrollPos(int pos);

    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
    void DoInit() override;
    void SetVisible(bool bVisible = true) override;
    void SetInternVisible(bool bVisible = true) override;
    void SetEnabled(bool bEnable = true) override;
    bool OnNativeNotify(NMHDR* hdr, LRESULT& result) override;
    void OnFontChanged() override;
    void DetachNative() override;
    CControlUI* FindControlAt(POINT pt) override;

protected:
    LRESULT NativeProc(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;

private:
    void SyncColumns();
    void SyncItemCount();
    void Reindex();
    bool HasContainerRows() const;
    void ClearNativeSelection();
    CListTextElementUI* ProxyRow(int iIndex);

    CListHeaderUI* m_pHeader = nullptr;
    CListBodyUI* m_pBody = nullptr;
    IListCallbackUI* m_pCallback = nullptr;
    CListTextElementUI* m_pProxy = nullptr;
    bool m_bVirtual = false;
    int m_nVirtualCount = 0;
    int m_iCurSel = -1;
    bool m_bMultiSelect = false;
    bool m_bHeaderVisible = true;
    bool m_bSelecting = false;
    CDuiString m_cellBuffer;
    int m_nSyncedColumns = 0;
    double m_dColumnScale = 1.0;
    int m_nContainerRows = 0;
};

// CComboUI: native drop-down list. Items are CListLabelElementUI children
// (<ListLabelElement text="..."/> in a skin). "itemselect" on change.
class CComboUI : public CControlUI, public IListOwnerUI {
public:
    ~CComboUI() override;
    LPCTSTR GetClass() const override { return L"ComboUI"; }
    LPVOID GetInterface(LPCTSTR pstrName) override;
    CDuiString GetText() const override;
    int GetCount() const { return static_cast<int>(m_items.size()); }
    CControlUI* GetItemAt(int iIndex) const;
    bool Add(CControlUI* pControl);
    bool RemoveAt(int iIndex);
    void RemoveAll();
    int GetCurSel() const override { return m_iCurSel; }
    bool SelectItem(int iIndex, bool bTakeFocus = false) override;
    void OnItemChanged(int iIndex) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
    void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true) override;
    void DoInit() override;
    bool OnNativeCommand(WORD code) override;

private:
    std::vector<CControlUI*> m_items;
    int m_iCurSel = -1;
    int m_nDropHeight = 200;
};

}  // namespace UiLib
