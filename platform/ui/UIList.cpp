/*
 * Implements lists and combo boxes on top of native controls, with row elements that ask their
 * owner for their selection state and position. CListUI keeps row controls in m_pBody and shows
 * them through an owner-data report list view, which fetches each cell's text when it needs it.
 * While any ListContainerElement row is present, the native view is hidden, the rows are laid out
 * as controls, and the selection lives only in m_iCurSel. A virtual item count shows rows that
 * have no controls, served by one reused proxy row and the text callback. CComboUI owns its items
 * and mirrors their texts into a native drop-down list, keeping m_iCurSel in step with the native
 * selection.
 */
#include "platform/ui/UIList.h"

#include <commctrl.h>

#include <algorithm>

#include "platform/ui/UIManager.h"

namespace UiLib {

namespace {
// The result is null when the owner is not a CListUI, for example a combo.
CListUI* OwnerList(IListOwnerUI* owner) { return dynamic_cast<CListUI*>(owner); }
}  // namespace

// ---- row elements ----

LPVOID CListElementUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"ListItem") == 0) return static_cast<IListItemUI*>(this);
    if (pstrName && wcscmp(pstrName, L"ListElement") == 0) return this;
    return CControlUI::GetInterface(pstrName);
}

// A list is asked for the row's real state, which can be one of several selected rows in
// multi-select mode. Other owners know only one current row.
bool CListElementUI::IsSelected() const {
    CListUI* list = OwnerList(m_pOwner);
    if (list) return list->IsItemSelected(m_iIndex);
    return m_pOwner && m_pOwner->GetCurSel() == m_iIndex;
}

bool CListElementUI::Select(bool bSelect) {
    // Deselecting returns false and does nothing; selecting goes through the owner without taking
    // focus.
    if (!m_pOwner || !bSelect) return false;
    return m_pOwner->SelectItem(m_iIndex, false);
}

// m_rcRow is recomputed on each call from the list's native item rectangle, in paint-window
// coordinates. It stays empty when the row isn't shown or the owner isn't a list.
const RECT& CListElementUI::GetPos() const {
    CListUI* list = OwnerList(m_pOwner);
    m_rcRow = RECT{};
    if (list) list->GetItemRect(m_iIndex, m_rcRow);
    return m_rcRow;
}

LPVOID CListLabelElementUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"ListLabelElement") == 0) return this;
    return CListElementUI::GetInterface(pstrName);
}

void CListLabelElementUI::SetText(LPCTSTR pstrText) {
    m_sText = pstrText ? pstrText : L"";
    // The owner is asked to redraw the row only once the row has an index.
    if (m_pOwner && m_iIndex >= 0) m_pOwner->OnItemChanged(m_iIndex);
}

LPVOID CListTextElementUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"ListTextElement") == 0) return this;
    return CListLabelElementUI::GetInterface(pstrName);
}

CDuiString CListTextElementUI::GetText(int iIndex) const {
    // Column 0 is m_sText, so slot 0 of m_texts is never read. Columns that were never set read as
    // empty.
    if (iIndex == 0) return m_sText;
    if (iIndex < 0 || iIndex >= static_cast<int>(m_texts.size())) return CDuiString();
    return m_texts[iIndex];
}

void CListTextElementUI::SetText(int iIndex, LPCTSTR pstrText) {
    if (iIndex < 0) return;
    if (iIndex == 0) {
        CListLabelElementUI::SetText(pstrText);
        return;
    }
    // m_texts grows so that iIndex exists; for example, setting column 3 on a new row makes 4
    // slots.
    if (iIndex >= static_cast<int>(m_texts.size())) m_texts.resize(iIndex + 1);
    m_texts[iIndex] = pstrText ? pstrText : L"";
    if (m_pOwner && m_iIndex >= 0) m_pOwner->OnItemChanged(m_iIndex);
}

void CListTextElementUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    // text1, text2, ...: the texts of the further columns.
    if (wcsncmp(pstrName, L"text", 4) == 0 && pstrName[4] >= L'1' && pstrName[4] <= L'9') {
        SetText(_wtoi(pstrName + 4), pstrValue);
        return;
    }
    CListLabelElementUI::SetAttribute(pstrName, pstrValue);
}

LPVOID CListContainerElementUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"ListItem") == 0) return static_cast<IListItemUI*>(this);
    if (pstrName && wcscmp(pstrName, L"ListContainerElement") == 0) return this;
    return CContainerUI::GetInterface(pstrName);
}

bool CListContainerElementUI::Select(bool bSelect) {
    m_bSelected = bSelect;
    // The flag is stored even when deselecting. The owner is called only when this row isn't
    // already current; because SelectItem sets m_iCurSel before it calls back into Select, the
    // calls don't loop.
    if (bSelect && m_pOwner && m_pOwner->GetCurSel() != m_iIndex) m_pOwner->SelectItem(m_iIndex, false);
    return true;
}

void CListContainerElementUI::SetPos(RECT rc, bool bNeedInvalidate) { CContainerUI::SetPos(rc, bNeedInvalidate); }

LPVOID CListHeaderItemUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"ListHeaderItem") == 0) return this;
    return CControlUI::GetInterface(pstrName);
}

LPVOID CListHeaderUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"ListHeader") == 0) return this;
    return CHorizontalLayoutUI::GetInterface(pstrName);
}

// ---- list ----

CListUI::CListUI() {
    m_pBody = new CListBodyUI;
    CContainerUI::AddAt(m_pBody, 0);
}

// m_pHeader and m_pProxy are not children of the list, so the destructor deletes them itself.
CListUI::~CListUI() {
    delete m_pHeader;
    delete m_pProxy;
}

LPVOID CListUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"List") == 0) return this;
    if (pstrName && wcscmp(pstrName, L"IListOwner") == 0) return static_cast<IListOwnerUI*>(this);
    return CVerticalLayoutUI::GetInterface(pstrName);
}

CControlUI* CListUI::GetItemAt(int iIndex) const { return m_pBody->GetItemAt(iIndex); }
int CListUI::GetItemIndex(CControlUI* pControl) const { return m_pBody->GetItemIndex(pControl); }
// In virtual mode the count is the virtual count, whatever rows the body holds.
int CListUI::GetCount() const { return m_bVirtual ? m_nVirtualCount : m_pBody->GetCount(); }

bool CListUI::Add(CControlUI* pControl) {
    if (!pControl) return false;
    // A ListHeader replaces and deletes any earlier header. A loose ListHeaderItem goes into a
    // header created when first needed. Both cases resync the native columns; any other control
    // becomes a row at the end.
    if (auto* header = static_cast<CListHeaderUI*>(pControl->GetInterface(L"ListHeader"))) {
        delete m_pHeader;
        m_pHeader = header;
        header->SetManager(m_pManager, this, false);
        SyncColumns();
        return true;
    }
    if (pControl->GetInterface(L"ListHeaderItem")) {
        if (!m_pHeader) {
            m_pHeader = new CListHeaderUI;
            m_pHeader->SetManager(m_pManager, this, false);
        }
        m_pHeader->Add(pControl);
        SyncColumns();
        return true;
    }
    return AddAt(pControl, m_pBody->GetCount());
}

bool CListUI::AddAt(CControlUI* pControl, int iIndex) {
    if (!pControl) return false;
    // A row that exposes ListItem learns its owner before it is inserted.
    auto* item = static_cast<IListItemUI*>(pControl->GetInterface(L"ListItem"));
    if (item) item->SetOwner(this);
    const bool containerRow = pControl->GetInterface(L"ListContainerElement") != nullptr;
    if (!m_pBody->AddAt(pControl, iIndex)) return false;
    if (containerRow) ++m_nContainerRows;
    Reindex();
    // Keeps m_iCurSel on the same row when a row is inserted at or before it; for example, current
    // row 2 with an insert at 1 becomes 3.
    if (m_iCurSel >= iIndex && m_iCurSel >= 0 && m_pBody->GetCount() > 1) ++m_iCurSel;
    SyncItemCount();
    // Container rows need a new layout pass to be placed.
    if (HasContainerRows()) NeedUpdate();
    return true;
}

bool CListUI::Remove(CControlUI* pControl) { return RemoveAt(m_pBody->GetItemIndex(pControl)); }

bool CListUI::RemoveAt(int iIndex) {
    CControlUI* row = m_pBody->GetItemAt(iIndex);
    // The row type is checked before removal, while the row still exists.
    const bool containerRow = row && row->GetInterface(L"ListContainerElement");
    if (!m_pBody->RemoveAt(iIndex)) return false;
    if (containerRow) --m_nContainerRows;
    Reindex();
    // Removing the current row clears the selection, and removing an earlier row shifts it down by
    // one.
    if (m_iCurSel == iIndex)
        m_iCurSel = -1;
    else if (m_iCurSel > iIndex)
        --m_iCurSel;
    SyncItemCount();
    return true;
}

void CListUI::RemoveAll() {
    ClearNativeSelection();
    m_iCurSel = -1;
    m_pBody->RemoveAll();
    m_nContainerRows = 0;
    SyncItemCount();
}

void CListUI::ClearNativeSelection() {
    // A virtual list view keeps selection states by row number: new rows
    // must not inherit them.
    if (!m_hWnd) return;
    // Item index -1 applies the state to every row, and a zero state under this mask clears both
    // selection and focus.
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageW(m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
}

// Without header items there is still one column.
int CListUI::GetColumnCount() const { return m_pHeader && m_pHeader->GetCount() > 0 ? m_pHeader->GetCount() : 1; }

void CListUI::SetTextCallback(IListCallbackUI* pCallback) {
    m_pCallback = pCallback;
    if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CListUI::SetVirtualItemCount(int n) {
    ClearNativeSelection();
    // A count of 0 or less turns virtual mode off, and the count then comes from the body rows
    // again.
    m_bVirtual = n > 0;
    m_nVirtualCount = std::max(0, n);
    m_iCurSel = -1;
    SyncItemCount();
}

// Sets each row's index from its position in the body. It runs after every insert and removal, so
// indexes follow body order.
void CListUI::Reindex() {
    for (int i = 0; i < m_pBody->GetCount(); ++i) {
        auto* item = static_cast<IListItemUI*>(m_pBody->GetItemAt(i)->GetInterface(L"ListItem"));
        if (item) item->SetIndex(i);
    }
}

bool CListUI::HasContainerRows() const { return m_nContainerRows > 0; }

// One shared text row stands for any virtual row. Its index is reset on each call, so a pointer
// from an earlier call then describes the new row. The row has the list as owner and the body as
// parent, but no manager.
CListTextElementUI* CListUI::ProxyRow(int iIndex) {
    if (!m_pProxy) {
        m_pProxy = new CListTextElementUI;
        m_pProxy->SetOwner(this);
        m_pProxy->SetManager(nullptr, m_pBody, false);
    }
    m_pProxy->SetIndex(iIndex);
    return m_pProxy;
}

// The count is pushed to the owner-data view, which stores no items itself. The native view is
// shown only while the control is visible and no container rows exist.
void CListUI::SyncItemCount() {
    if (!m_hWnd) return;
    ::SendMessageW(m_hWnd, LVM_SETITEMCOUNT, GetCount(), 0);
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
    const bool rows = HasContainerRows();
    ::ShowWindow(m_hWnd, IsVisible() && !rows ? SW_SHOWNA : SW_HIDE);
}

void CListUI::SyncColumns() {
    if (!m_hWnd) return;
    // Deletes the columns inserted earlier, last first, and then rebuilds all of them. The native
    // header is hidden unless header items exist and the header attribute isn't "hidden".
    for (int i = m_nSyncedColumns; i-- > 0;) ::SendMessageW(m_hWnd, LVM_DELETECOLUMN, i, 0);
    m_nSyncedColumns = 0;
    const bool header = m_pHeader && m_pHeader->GetCount() > 0;
    LONG style = ::GetWindowLongW(m_hWnd, GWL_STYLE);
    style = header && m_bHeaderVisible ? (style & ~LVS_NOCOLUMNHEADER) : (style | LVS_NOCOLUMNHEADER);
    ::SetWindowLongW(m_hWnd, GWL_STYLE, style);
    const int columns = GetColumnCount();
    for (int i = 0; i < columns; ++i) {
        CDuiString text;
        int width = 0;
        if (header) {
            CControlUI* item = m_pHeader->GetItemAt(i);
            text = item->GetText();
            // Header widths are the items' fixed widths, scaled by the manager.
            width = m_pManager ? m_pManager->Scale(item->GetFixedWidth()) : item->GetFixedWidth();
        }
        // A header column without a width gets 100. The single headerless column gets the control
        // width minus 4, at least 100, so a 300-pixel list gets 296.
        if (width <= 0) width = header ? 100 : std::max<int>(GetWidth() - 4, 100);
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        col.pszText = const_cast<wchar_t*>(text.c_str());
        col.cx = width;
        col.iSubItem = i;
        ::SendMessageW(m_hWnd, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&col));
        ++m_nSyncedColumns;
    }
}

void CListUI::DoInit() {
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_LISTVIEW_CLASSES};
    ::InitCommonControlsEx(&icc);
    // LVS_OWNERDATA makes the view keep only a count and ask for text through LVN_GETDISPINFOW.
    DWORD style = LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS | WS_TABSTOP;
    if (!m_bMultiSelect) style |= LVS_SINGLESEL;
    CreateNative(WC_LISTVIEWW, L"", style, WS_EX_CLIENTEDGE);
    if (!m_hWnd) return;
    ::SendMessageW(m_hWnd, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    SyncColumns();
    SyncItemCount();
}

void CListUI::SetPos(RECT rc, bool bNeedInvalidate) {
    CControlUI::SetPos(rc, bNeedInvalidate);
    // The body gets the same rectangle through the base SetPos only, so the body's own override
    // doesn't run.
    m_pBody->CControlUI::SetPos(rc, false);
    // Columns are rebuilt when the layout scale changes, because header widths are scaled when the
    // columns are inserted.
    if (m_pManager && m_pManager->GetLayoutScale() != m_dColumnScale) {
        m_dColumnScale = m_pManager->GetLayoutScale();
        SyncColumns();
    }
    // A single headerless column follows the control width minus 4, at least 20; a 250-pixel list
    // gets a 246-pixel column.
    if (m_hWnd && m_nSyncedColumns == 1 && !(m_pHeader && m_pHeader->GetCount() > 0))
        ::SendMessageW(m_hWnd, LVM_SETCOLUMNWIDTH, 0, std::max<int>(rc.right - rc.left - 4, 20));
    if (!HasContainerRows()) return;
    // Rows made of controls: one below the other.
    int y = rc.top;
    for (int i = 0; i < m_pBody->GetCount(); ++i) {
        CControlUI* row = m_pBody->GetItemAt(i);
        if (!row->IsOwnVisible()) continue;
        // Each visible row gets its fixed height, or 40 when none is set, scaled. Rows are clipped
        // at the bottom edge while y keeps growing.
        int h = m_pManager->Scale(row->GetFixedHeight() > 0 ? row->GetFixedHeight() : 40);
        row->SetPos(RECT{rc.left, y, rc.right, std::min<LONG>(y + h, rc.bottom)}, false);
        y += h;
    }
}

void CListUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (wcscmp(pstrName, L"multiselect") == 0)
        m_bMultiSelect = ParseBool(pstrValue);
    else if (wcscmp(pstrName, L"header") == 0) {
        // Any value other than "hidden" shows the header.
        m_bHeaderVisible = wcscmp(pstrValue, L"hidden") != 0;
        SyncColumns();
    } else
        CVerticalLayoutUI::SetAttribute(pstrName, pstrValue);
}

void CListUI::SetVisible(bool bVisible) {
    CVerticalLayoutUI::SetVisible(bVisible);
    if (m_hWnd) ::ShowWindow(m_hWnd, IsVisible() && !HasContainerRows() ? SW_SHOWNA : SW_HIDE);
}

void CListUI::SetInternVisible(bool bVisible) {
    CVerticalLayoutUI::SetInternVisible(bVisible);
    if (m_hWnd) ::ShowWindow(m_hWnd, IsVisible() && !HasContainerRows() ? SW_SHOWNA : SW_HIDE);
}

void CListUI::SetEnabled(bool bEnable) { CControlUI::SetEnabled(bEnable); }

// A row out of range gives empty text. A text callback, when set, answers for real and virtual
// rows alike. Without one, text rows give their column text and other rows give GetText for column
// 0 only.
CDuiString CListUI::GetCellText(int iItem, int iSubItem) {
    if (iItem < 0 || iItem >= GetCount()) return CDuiString();
    // The proxy row has no texts of its own, so without a callback every virtual cell reads as
    // empty.
    CControlUI* element = m_bVirtual ? ProxyRow(iItem) : m_pBody->GetItemAt(iItem);
    if (m_pCallback) {
        LPCTSTR text = m_pCallback->GetItemText(element, iItem, iSubItem);
        return text ? text : L"";
    }
    if (auto* textRow = static_cast<CListTextElementUI*>(element->GetInterface(L"ListTextElement")))
        return textRow->GetText(iSubItem);
    return iSubItem == 0 ? element->GetText() : CDuiString();
}

bool CListUI::OnNativeNotify(NMHDR* hdr, LRESULT& result) {
    switch (hdr->code) {
    case LVN_GETDISPINFOW: {
        auto* di = reinterpret_cast<NMLVDISPINFOW*>(hdr);
        if ((di->item.mask & LVIF_TEXT) && di->item.pszText && di->item.cchTextMax > 0) {
            // The text is held in m_cellBuffer and copied into the view's buffer; lstrcpynW cuts
            // it to cchTextMax characters, terminator included.
            m_cellBuffer = GetCellText(di->item.iItem, di->item.iSubItem);
            lstrcpynW(di->item.pszText, m_cellBuffer.c_str(), di->item.cchTextMax);
        }
        result = 0;
        return true;
    }
    case LVN_ITEMCHANGED: {
        auto* nm = reinterpret_cast<NMLISTVIEW*>(hdr);
        // Only selection changes count. A newly selected row becomes current and sends
        // "itemselect" with the new index and the old one. Losing a selection clears m_iCurSel
        // only when no row stays selected.
        if (!(nm->uChanged & LVIF_STATE)) return false;
        const bool nowSelected = (nm->uNewState & LVIS_SELECTED) != 0;
        const bool wasSelected = (nm->uOldState & LVIS_SELECTED) != 0;
        if (nowSelected && !wasSelected && nm->iItem >= 0) {
            int old = m_iCurSel;
            m_iCurSel = nm->iItem;
            Notify(L"itemselect", static_cast<WPARAM>(m_iCurSel), static_cast<LPARAM>(old));
        } else if (!nowSelected && wasSelected && GetSelectedCount() == 0) {
            m_iCurSel = -1;
        }
        result = 0;
        return true;
    }
    case LVN_ODSTATECHANGED: {
        auto* nm = reinterpret_cast<NMLVODSTATECHANGE*>(hdr);
        // A range selection in an owner-data view arrives as one notification, and the first row
        // of the range becomes current.
        if ((nm->uNewState & LVIS_SELECTED) && !(nm->uOldState & LVIS_SELECTED)) {
            int old = m_iCurSel;
            m_iCurSel = nm->iFrom;
            Notify(L"itemselect", static_cast<WPARAM>(m_iCurSel), static_cast<LPARAM>(old));
        }
        result = 0;
        return true;
    }
    case NM_CLICK:
    case NM_DBLCLK: {
        auto* nm = reinterpret_cast<NMITEMACTIVATE*>(hdr);
        Notify(hdr->code == NM_CLICK ? L"itemclick" : L"itemdbclick", static_cast<WPARAM>(nm->iItem));
        // The click is reported as not handled, so the view's default handling still runs.
        return false;
    }
    case NM_RCLICK: {
        TNotifyUI note;
        note.sType = L"menu";
        note.pSender = this;
        ::GetCursorPos(&note.ptMouse);
        ::ScreenToClient(m_pManager->GetPaintWindow(), &note.ptMouse);
        note.wParam = static_cast<WPARAM>(reinterpret_cast<NMITEMACTIVATE*>(hdr)->iItem);
        m_pManager->SendNotify(note);
        result = 1;  // handled: no WM_CONTEXTMENU after it
        return true;
    }
    default: return false;
    }
}

// Indexes at or past the count are refused. With container rows, or before the window exists, the
// selection is only m_iCurSel: each container row's flag is updated, and "itemselect" is sent only
// for an index of 0 or more. With a native view, -1 clears all states; a row already selected
// natively just becomes current; otherwise multi-select first deselects every row, and the row
// gets selection and focus.
bool CListUI::SelectItem(int iIndex, bool bTakeFocus) {
    if (iIndex >= GetCount()) return false;
    if (HasContainerRows() || !m_hWnd) {
        if (iIndex == m_iCurSel) return true;
        int old = m_iCurSel;
        m_iCurSel = iIndex;
        for (int i = 0; i < m_pBody->GetCount(); ++i) {
            // Only ListContainerElement rows keep a flag of their own; other rows ask the list.
            if (auto* row = dynamic_cast<CListContainerElementUI*>(m_pBody->GetItemAt(i))) row->Select(i == iIndex);
        }
        if (iIndex >= 0) Notify(L"itemselect", static_cast<WPARAM>(iIndex), static_cast<LPARAM>(old));
        return true;
    }
    if (iIndex < 0) {
        LVITEMW item{};
        item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        ::SendMessageW(m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
        m_iCurSel = -1;
        return true;
    }
    if (IsItemSelected(iIndex)) {
        // Already selected in the view (by the user, or kept from before):
        // it becomes the current row and the window is told.
        if (iIndex != m_iCurSel) {
            int old = m_iCurSel;
            m_iCurSel = iIndex;
            Notify(L"itemselect", static_cast<WPARAM>(iIndex), static_cast<LPARAM>(old));
        }
    } else {
        if (m_bMultiSelect) {
            LVITEMW none{};
            none.stateMask = LVIS_SELECTED;
            ::SendMessageW(m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
        }
        LVITEMW item{};
        item.state = LVIS_SELECTED | LVIS_FOCUSED;
        item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        ::SendMessageW(m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(iIndex), reinterpret_cast<LPARAM>(&item));
        m_iCurSel = iIndex;
    }
    if (bTakeFocus) ::SetFocus(m_hWnd);
    return true;
}

LRESULT CListUI::NativeProc(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
    // Right clicks are reported once, through NM_RCLICK.
    if (msg == WM_CONTEXTMENU && lParam != -1) {
        handled = true;
        return 0;
    }
    return CVerticalLayoutUI::NativeProc(msg, wParam, lParam, handled);
}

void CListUI::OnItemChanged(int iIndex) {
    if (m_hWnd) ::SendMessageW(m_hWnd, LVM_REDRAWITEMS, iIndex, iIndex);
}

bool CListUI::IsItemSelected(int iIndex) const {
    // Without a native view, or with container rows, only m_iCurSel counts as selected.
    if (!m_hWnd || HasContainerRows()) return iIndex >= 0 && iIndex == m_iCurSel;
    return (::SendMessageW(m_hWnd, LVM_GETITEMSTATE, iIndex, LVIS_SELECTED) & LVIS_SELECTED) != 0;
}

int CListUI::GetSelectedCount() const {
    if (!m_hWnd || HasContainerRows()) return m_iCurSel >= 0 ? 1 : 0;
    return static_cast<int>(::SendMessageW(m_hWnd, LVM_GETSELECTEDCOUNT, 0, 0));
}

std::vector<int> CListUI::GetSelectedItems() const {
    std::vector<int> rows;
    if (!m_hWnd || HasContainerRows()) {
        if (m_iCurSel >= 0) rows.push_back(m_iCurSel);
        return rows;
    }
    // LVM_GETNEXTITEM starting from -1 begins at the first row and returns -1 after the last
    // selected one.
    int i = -1;
    while ((i = static_cast<int>(::SendMessageW(m_hWnd, LVM_GETNEXTITEM, i, LVNI_SELECTED))) >= 0) rows.push_back(i);
    return rows;
}

void CListUI::EnsureVisible(int iIndex) {
    if (m_hWnd && iIndex >= 0) ::SendMessageW(m_hWnd, LVM_ENSUREVISIBLE, iIndex, FALSE);
}

bool CListUI::GetItemRect(int iIndex, RECT& rc) const {
    if (!m_hWnd || iIndex < 0 || iIndex >= GetCount()) return false;
    RECT r{};
    r.left = LVIR_BOUNDS;
    if (!::SendMessageW(m_hWnd, LVM_GETITEMRECT, iIndex, reinterpret_cast<LPARAM>(&r))) return false;
    ::MapWindowPoints(m_hWnd, m_pManager->GetPaintWindow(), reinterpret_cast<POINT*>(&r), 2);
    rc = r;
    return true;
}

bool CListUI::HasVerticalScrollBar() const { return m_hWnd && (::GetWindowLongW(m_hWnd, GWL_STYLE) & WS_VSCROLL) != 0; }

namespace {
// The height of row 0 is the scroll unit. It is at least 1, and exactly 1 when row 0 has no
// rectangle.
int RowHeight(HWND hwnd) {
    RECT r{};
    r.left = LVIR_BOUNDS;
    if (::SendMessageW(hwnd, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r)))
        return std::max<int>(1, r.bottom - r.top);
    return 1;
}
}  // namespace

int CListUI::GetScrollPos() const {
    if (!m_hWnd || GetCount() == 0) return 0;
    // Scroll positions are pixels derived from the top row; top row 5 with 18-pixel rows gives 90.
    return static_cast<int>(::SendMessageW(m_hWnd, LVM_GETTOPINDEX, 0, 0)) * RowHeight(m_hWnd);
}

int CListUI::GetScrollRange() const {
    if (!m_hWnd || GetCount() == 0) return 0;
    const int rows = static_cast<int>(::SendMessageW(m_hWnd, LVM_GETCOUNTPERPAGE, 0, 0));
    // The range is the rows that don't fit on a page times the row height; 50 rows with 20 per
    // page at 18 pixels gives 540.
    return std::max(0, (GetCount() - rows) * RowHeight(m_hWnd));
}

void CListUI::SetScrollPos(int pos) {
    if (!m_hWnd) return;
    // The position is clamped to 0 through the range, and the view is scrolled by its difference
    // from the current position.
    pos = std::max(0, std::min(pos, GetScrollRange()));
    ::SendMessageW(m_hWnd, LVM_SCROLL, 0, pos - GetScrollPos());
}

void CListUI::OnFontChanged() {
    CControlUI::OnFontChanged();
    m_pBody->OnFontChanged();
}

void CListUI::DetachNative() {
    CControlUI::DetachNative();
    m_pBody->DetachNative();
}

CControlUI* CListUI::FindControlAt(POINT pt) {
    // Hit tests reach the row controls only with container rows; otherwise the list answers as a
    // single control.
    if (HasContainerRows()) return CVerticalLayoutUI::FindControlAt(pt);
    return CControlUI::FindControlAt(pt);
}

// ---- combo ----

CComboUI::~CComboUI() {
    for (CControlUI* item : m_items) delete item;
}

LPVOID CComboUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"Combo") == 0) return this;
    if (pstrName && wcscmp(pstrName, L"IListOwner") == 0) return static_cast<IListOwnerUI*>(this);
    return CControlUI::GetInterface(pstrName);
}

CDuiString CComboUI::GetText() const {
    // The text of the current item, or empty when nothing is selected.
    CControlUI* item = GetItemAt(m_iCurSel);
    return item ? item->GetText() : CDuiString();
}

CControlUI* CComboUI::GetItemAt(int iIndex) const {
    if (iIndex < 0 || iIndex >= GetCount()) return nullptr;
    return m_items[iIndex];
}

bool CComboUI::Add(CControlUI* pControl) {
    if (!pControl) return false;
    auto* item = static_cast<IListItemUI*>(pControl->GetInterface(L"ListItem"));
    if (item) {
        item->SetOwner(this);
        // Items are appended, so the new index is the count before the push.
        item->SetIndex(GetCount());
    }
    m_items.push_back(pControl);
    pControl->SetManager(m_pManager, this, false);
    // The native list mirrors the item texts in order. Items added before the window exists are
    // sent by DoInit.
    if (m_hWnd) ::SendMessageW(m_hWnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(pControl->GetText().c_str()));
    return true;
}

bool CComboUI::RemoveAt(int iIndex) {
    if (iIndex < 0 || iIndex >= GetCount()) return false;
    // The removed item is deleted, later items shift their indexes down, and m_iCurSel follows the
    // same rule as in the list.
    delete m_items[iIndex];
    m_items.erase(m_items.begin() + iIndex);
    for (int i = iIndex; i < GetCount(); ++i)
        if (auto* item = static_cast<IListItemUI*>(m_items[i]->GetInterface(L"ListItem"))) item->SetIndex(i);
    if (m_hWnd) ::SendMessageW(m_hWnd, CB_DELETESTRING, iIndex, 0);
    if (m_iCurSel == iIndex)
        m_iCurSel = -1;
    else if (m_iCurSel > iIndex)
        --m_iCurSel;
    return true;
}

void CComboUI::RemoveAll() {
    for (CControlUI* item : m_items) delete item;
    m_items.clear();
    m_iCurSel = -1;
    if (m_hWnd) ::SendMessageW(m_hWnd, CB_RESETCONTENT, 0, 0);
}

bool CComboUI::SelectItem(int iIndex, bool bTakeFocus) {
    // The same index returns true without a notification, -1 included. Any other negative or
    // out-of-range index fails.
    if (iIndex == m_iCurSel) return true;
    if (iIndex < 0 || iIndex >= GetCount()) return false;
    int old = m_iCurSel;
    m_iCurSel = iIndex;
    if (m_hWnd) {
        ::SendMessageW(m_hWnd, CB_SETCURSEL, iIndex, 0);
        if (bTakeFocus) ::SetFocus(m_hWnd);
    }
    // "itemselect" is sent for program changes too, with the old index in lParam.
    Notify(L"itemselect", static_cast<WPARAM>(iIndex), static_cast<LPARAM>(old));
    return true;
}

void CComboUI::OnItemChanged(int iIndex) {
    // The native string is replaced at the same position, and then m_iCurSel is selected again so
    // the native selection matches.
    if (!m_hWnd || iIndex < 0 || iIndex >= GetCount()) return;
    ::SendMessageW(m_hWnd, CB_DELETESTRING, iIndex, 0);
    ::SendMessageW(m_hWnd, CB_INSERTSTRING, iIndex, reinterpret_cast<LPARAM>(m_items[iIndex]->GetText().c_str()));
    ::SendMessageW(m_hWnd, CB_SETCURSEL, m_iCurSel, 0);
}

void CComboUI::SetPos(RECT rc, bool bNeedInvalidate) {
    // A 24-pixel row with a drop height of 200 gives a native window 224 pixels tall.
    CControlUI::SetPos(rc, bNeedInvalidate);
    // The native height includes the dropped list.
    if (m_hWnd)
        ::SetWindowPos(m_hWnd, nullptr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top + m_nDropHeight,
                       SWP_NOZORDER | SWP_NOACTIVATE);
}

void CComboUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (wcscmp(pstrName, L"dropheight") == 0 || wcscmp(pstrName, L"dropboxsize") == 0) {
        SIZE sz = ParseSize(pstrValue);
        // The second value is used when it is positive, otherwise the first.
        m_nDropHeight = sz.cy > 0 ? sz.cy : sz.cx;
    } else if (wcscmp(pstrName, L"selectedid") == 0) {
        // The value is only stored here; DoInit applies it and resets it to -1 when it is at or
        // past the item count.
        m_iCurSel = _wtoi(pstrValue);
    } else
        CControlUI::SetAttribute(pstrName, pstrValue);
}

void CComboUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
    CControlUI::SetManager(pManager, pParent, bInit);
    // Items share the combo's manager and take the combo as parent, without being initialised.
    for (CControlUI* item : m_items) item->SetManager(pManager, this, false);
}

void CComboUI::DoInit() {
    CreateNative(WC_COMBOBOXW, L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP);
    if (!m_hWnd) return;
    for (CControlUI* item : m_items)
        ::SendMessageW(m_hWnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item->GetText().c_str()));
    if (m_iCurSel >= GetCount()) m_iCurSel = -1;
    ::SendMessageW(m_hWnd, CB_SETCURSEL, m_iCurSel, 0);
}

bool CComboUI::OnNativeCommand(WORD code) {
    if (code != CBN_SELCHANGE) return false;
    int now = static_cast<int>(::SendMessageW(m_hWnd, CB_GETCURSEL, 0, 0));
    // A native index becomes current only when it differs and is a real item; CB_GETCURSEL gives
    // -1 when nothing is selected.
    if (now != m_iCurSel && now >= 0) {
        int old = m_iCurSel;
        m_iCurSel = now;
        Notify(L"itemselect", static_cast<WPARAM>(now), static_cast<LPARAM>(old));
    }
    return true;
}

}  // namespace UiLib
