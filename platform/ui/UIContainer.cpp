/*
 * Lays out controls that own child controls. A container deletes its children when they are
 * removed or when it is destroyed, and each change to the list re-runs SetPos within the current
 * rectangle. A plain container stretches every child over its content area. Vertical and
 * horizontal layouts stack children along one axis through FlowChildren, and a tab layout shows
 * only the child at its selected index. Insets, paddings, fixed sizes and float positions are
 * scaled through the paint manager before use.
 */
#include "platform/ui/UIContainer.h"

#include <algorithm>

#include "platform/ui/UIManager.h"

namespace UiLib {

CContainerUI::~CContainerUI() {
    for (CControlUI* item : m_items) delete item;
    m_items.clear();
}

LPVOID CContainerUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"IContainer") == 0) return static_cast<IContainerUI*>(this);
    if (pstrName && wcscmp(pstrName, L"Container") == 0) return this;
    return CControlUI::GetInterface(pstrName);
}

CControlUI* CContainerUI::GetItemAt(int iIndex) const {
    if (iIndex < 0 || iIndex >= GetCount()) return nullptr;
    return m_items[iIndex];
}

int CContainerUI::GetItemIndex(CControlUI* pControl) const {
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i] == pControl) return static_cast<int>(i);
    return -1;
}

bool CContainerUI::Add(CControlUI* pControl) { return AddAt(pControl, GetCount()); }

bool CContainerUI::AddAt(CControlUI* pControl, int iIndex) {
    if (!pControl || iIndex < 0 || iIndex > GetCount()) return false;
    m_items.insert(m_items.begin() + iIndex, pControl);
    // The child takes the container's visibility and manager before layout. Without a manager it
    // is attached without init.
    pControl->SetInternVisible(IsVisible());
    if (m_pManager)
        pControl->SetManager(m_pManager, this, true);
    else
        pControl->SetManager(nullptr, this, false);
    NeedUpdate();
    return true;
}

bool CContainerUI::Remove(CControlUI* pControl) { return RemoveAt(GetItemIndex(pControl)); }

bool CContainerUI::RemoveAt(int iIndex) {
    if (iIndex < 0 || iIndex >= GetCount()) return false;
    CControlUI* item = m_items[iIndex];
    m_items.erase(m_items.begin() + iIndex);
    // Removal deletes the control, so the caller's pointer is dead afterwards.
    delete item;
    NeedUpdate();
    return true;
}

void CContainerUI::RemoveAll() {
    // The list is moved out first, so the container is already empty while its children are
    // deleted.
    auto items = std::move(m_items);
    m_items.clear();
    for (CControlUI* item : items) delete item;
    NeedUpdate();
}

namespace {
// Skin lengths in screen pixels (larger at high DPI).
int Px(const CPaintManagerUI* pm, int value) { return pm ? pm->Scale(value) : value; }
RECT Px(const CPaintManagerUI* pm, RECT rc) { return pm ? pm->Scale(rc) : rc; }
}  // namespace

RECT CContainerUI::ContentRect() const {
    RECT rc = m_rcItem;
    const RECT inset = Px(m_pManager, m_rcInset);
    rc.left += inset.left;
    rc.top += inset.top;
    rc.right -= inset.right;
    rc.bottom -= inset.bottom;
    // An inset larger than the item gives an empty rectangle rather than an inverted one.
    if (rc.right < rc.left) rc.right = rc.left;
    if (rc.bottom < rc.top) rc.bottom = rc.top;
    return rc;
}

void CContainerUI::PlaceFloat(CControlUI* child, const RECT& content) {
    RECT f = Px(m_pManager, child->GetFloatPos());
    // Float positions are offsets from the content's top-left corner. With content at (10,20) and
    // a float rect of (5,5,55,25), the child gets (15,25,65,45).
    RECT rc{content.left + f.left, content.top + f.top, content.left + f.right, content.top + f.bottom};
    child->SetPos(rc, false);
}

// A plain container stacks every child over its whole content rectangle.
void CContainerUI::SetPos(RECT rc, bool bNeedInvalidate) {
    CControlUI::SetPos(rc, bNeedInvalidate);
    const RECT content = ContentRect();
    for (CControlUI* child : m_items) {
        if (!child->IsOwnVisible()) continue;
        if (child->IsFloat()) {
            PlaceFloat(child, content);
            continue;
        }
        RECT pad = Px(m_pManager, child->GetPadding());
        RECT r{content.left + pad.left, content.top + pad.top, content.right - pad.right, content.bottom - pad.bottom};
        // A fixed width or height keeps the child's left or top edge and shortens it from the
        // right or bottom.
        if (child->GetFixedWidth() > 0) r.right = r.left + Px(m_pManager, child->GetFixedWidth());
        if (child->GetFixedHeight() > 0) r.bottom = r.top + Px(m_pManager, child->GetFixedHeight());
        child->SetPos(r, false);
    }
}

void CContainerUI::SetVisible(bool bVisible) {
    if (m_bVisible == bVisible) return;
    m_bVisible = bVisible;
    // Children receive the container's resulting visibility, not its own flag alone.
    for (CControlUI* child : m_items) child->SetInternVisible(IsVisible());
    NeedParentUpdate();
}

void CContainerUI::SetInternVisible(bool bVisible) {
    m_bInternVisible = bVisible;
    for (CControlUI* child : m_items) child->SetInternVisible(IsVisible());
}

void CContainerUI::SetEnabled(bool bEnable) { CControlUI::SetEnabled(bEnable); }

void CContainerUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (wcscmp(pstrName, L"inset") == 0)
        SetInset(ParseRect(pstrValue));
    else if (wcscmp(pstrName, L"childpadding") == 0)
        SetChildPadding(_wtoi(pstrValue));
    else
        CControlUI::SetAttribute(pstrName, pstrValue);
}

void CContainerUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
    CControlUI::SetManager(pManager, pParent, bInit);
    for (CControlUI* child : m_items) child->SetManager(pManager, this, bInit);
}

CControlUI* CContainerUI::FindControl(const std::function<bool(CControlUI*)>& fn) {
    // The search is pre-order: the container is tested before its children, and the first match
    // ends it.
    if (fn(this)) return this;
    for (CControlUI* child : m_items)
        if (CControlUI* found = child->FindControl(fn)) return found;
    return nullptr;
}

CControlUI* CContainerUI::FindControlAt(POINT pt) {
    if (!IsVisible() || !::PtInRect(&m_rcItem, pt)) return nullptr;
    // Later children are tested first. When none of them contains the point, the container itself
    // is the hit.
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it)
        if (CControlUI* found = (*it)->FindControlAt(pt)) return found;
    return this;
}

void CContainerUI::OnFontChanged() {
    CControlUI::OnFontChanged();
    for (CControlUI* child : m_items) child->OnFontChanged();
}

void CContainerUI::DetachNative() {
    CControlUI::DetachNative();
    for (CControlUI* child : m_items) child->DetachNative();
}

void CContainerUI::NeedUpdate() {
    // Place the children again within the current rectangle.
    if (m_pManager && m_rcItem.right > m_rcItem.left) SetPos(m_rcItem, false);
}

LPVOID CVerticalLayoutUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"VerticalLayout") == 0) return this;
    return CContainerUI::GetInterface(pstrName);
}

// Measures the visible, non-floating children along one axis. Fixed children keep their scaled
// size, and the others share what is left after fixed sizes, paddings and gaps. For example, with
// height 100, children sized fixed 30, stretch, stretch and gap 5, used is 30 + 2*5 = 40 and rest
// is 60, so each stretch child gets 30. With a rest of 61, the first stretch child gets 31.
std::vector<CContainerUI::FlowItem> CContainerUI::FlowChildren(const RECT& content, bool vertical) {
    std::vector<FlowItem> items;
    int used = 0, stretch = 0;
    for (CControlUI* child : m_items) {
        if (!child->IsOwnVisible()) continue;
        if (child->IsFloat()) {
            PlaceFloat(child, content);
            continue;
        }
        RECT pad = Px(m_pManager, child->GetPadding());
        int fixed = Px(m_pManager, vertical ? child->GetFixedHeight() : child->GetFixedWidth());
        used += vertical ? pad.top + pad.bottom : pad.left + pad.right;
        if (fixed > 0)
            used += fixed;
        else
            ++stretch;
        items.push_back({child, pad, fixed});
    }
    const int gap = Px(m_pManager, m_iChildPadding);
    if (!items.empty()) used += gap * static_cast<int>(items.size() - 1);
    const int available = vertical ? content.bottom - content.top : content.right - content.left;
    // When fixed sizes, paddings and gaps exceed the space, rest is 0 and stretch children get
    // size 0. Fixed children keep their size.
    int rest = std::max(0, available - used);
    int each = stretch ? rest / stretch : 0;
    int extra = stretch ? rest % stretch : 0;
    for (FlowItem& it : items) {
        if (it.size > 0) continue;
        it.size = each + (extra > 0 ? 1 : 0);
        if (extra > 0) --extra;
    }
    return items;
}

void CVerticalLayoutUI::SetPos(RECT rc, bool bNeedInvalidate) {
    CControlUI::SetPos(rc, bNeedInvalidate);
    const RECT content = ContentRect();
    const int gap = Px(m_pManager, m_iChildPadding);
    int y = content.top;
    for (const FlowItem& it : FlowChildren(content, true)) {
        y += it.pad.top;
        RECT r{content.left + it.pad.left, y, content.right - it.pad.right, y + it.size};
        if (it.child->GetFixedWidth() > 0)
            r.right = std::min<LONG>(r.left + Px(m_pManager, it.child->GetFixedWidth()), content.right);
        it.child->SetPos(r, false);
        y += it.size + it.pad.bottom + gap;
    }
}

LPVOID CHorizontalLayoutUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"HorizontalLayout") == 0) return this;
    return CContainerUI::GetInterface(pstrName);
}

void CHorizontalLayoutUI::SetPos(RECT rc, bool bNeedInvalidate) {
    CControlUI::SetPos(rc, bNeedInvalidate);
    const RECT content = ContentRect();
    const int gap = Px(m_pManager, m_iChildPadding);
    int x = content.left;
    for (const FlowItem& it : FlowChildren(content, false)) {
        x += it.pad.left;
        RECT r{x, content.top + it.pad.top, x + it.size, content.bottom - it.pad.bottom};
        if (it.child->GetFixedHeight() > 0) {
            // Fixed-height children are centred vertically in the row.
            int h = std::min<int>(Px(m_pManager, it.child->GetFixedHeight()), content.bottom - content.top);
            // The fixed height is centred in the padded row. For example, content height 40, no
            // padding and fixed height 20 give top = content.top + 10.
            int top = content.top + it.pad.top + ((content.bottom - content.top - it.pad.top - it.pad.bottom) - h) / 2;
            r.top = std::max<LONG>(top, content.top);
            r.bottom = r.top + h;
        }
        it.child->SetPos(r, false);
        x += it.size + it.pad.right + gap;
    }
}

LPVOID CTabLayoutUI::GetInterface(LPCTSTR pstrName) {
    if (pstrName && wcscmp(pstrName, L"TabLayout") == 0) return this;
    return CContainerUI::GetInterface(pstrName);
}

bool CTabLayoutUI::Add(CControlUI* pControl) { return AddAt(pControl, GetCount()); }

bool CTabLayoutUI::AddAt(CControlUI* pControl, int iIndex) {
    if (!CContainerUI::AddAt(pControl, iIndex)) return false;
    if (m_iCurSel < 0) m_iCurSel = 0;  // the selection index stays (skins may name a later page)
    // Each add re-applies visibility. If selectedid 2 was set while the layout was empty, pages 0
    // and 1 stay hidden and page 2 shows once it is added.
    for (int i = 0; i < GetCount(); ++i) m_items[i]->SetVisible(i == m_iCurSel);
    return true;
}

bool CTabLayoutUI::Remove(CControlUI* pControl) {
    // A control that is not a page gives index -1, which RemoveAt refuses.
    int index = GetItemIndex(pControl);
    if (!CContainerUI::RemoveAt(index)) return false;
    // Take pages 0-3 with page 2 selected. Removing page 0 selects index 1, which is the same page
    // shifted down. Removing page 2 keeps index 2, which is now the former page 3.
    if (GetCount() == 0)
        m_iCurSel = -1;
    else if (index < m_iCurSel || m_iCurSel >= GetCount())
        SelectItem(std::max(0, m_iCurSel - 1));
    else if (index == m_iCurSel)
        SelectItem(std::min(m_iCurSel, GetCount() - 1));
    return true;
}

void CTabLayoutUI::RemoveAll() {
    // Clearing the selection first lets the next AddAt select page 0.
    m_iCurSel = -1;
    CContainerUI::RemoveAll();
}

bool CTabLayoutUI::SelectItem(int iIndex) {
    if (iIndex < 0 || iIndex >= GetCount()) return false;
    m_iCurSel = iIndex;
    for (int i = 0; i < GetCount(); ++i) m_items[i]->SetVisible(i == iIndex);
    // Lays the children out again so the page just shown gets the content rectangle.
    NeedUpdate();
    return true;
}

void CTabLayoutUI::SetPos(RECT rc, bool bNeedInvalidate) { CContainerUI::SetPos(rc, bNeedInvalidate); }

void CTabLayoutUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (wcscmp(pstrName, L"selectedid") == 0) {
        int index = _wtoi(pstrValue);
        if (!SelectItem(index)) m_iCurSel = index;  // the page may come later while building
    } else
        CContainerUI::SetAttribute(pstrName, pstrValue);
}

}  // namespace UiLib
