/*
 * Builds the collect-list row as a fixed tree of layouts and labels, and registers the row class
 * with the toolkit's class registry. The constructor creates each part through the registry or the
 * built-in factory, links the parts into the tree from the leaves up and adds the top layout to
 * the row itself. Init, run after the base class's Init, applies a named style to each part
 * through the row's paint manager. Once linked every part belongs to its container, which is why
 * the destructor is defaulted.
 */
#include "viewer/ListCollectElementUI.h"

#include <new>

namespace UiLib {

namespace {

template <class T>
T* Make(LPCTSTR className) {
    // The registry is tried first, so a class registered there under the same name takes priority
    // over the built-in control.
    CControlUI* control = DuiObjectMap::CreateControl(className);
    if (!control) control = CreateBuiltinControl(className);
    // A control of an unexpected type is freed and null returned; the constructor and Init test
    // each part for null before use.
    T* typed = dynamic_cast<T*>(control);
    if (!typed) delete control;
    return typed;
}

struct Registrar {
    // A static object, so the class is registered during static initialisation, before any skin
    // can name it.
    Registrar() { DuiObjectMap::RegistDuiClass(L"CListCollectElementUI", &CListCollectElementUI::CreateInstance); }
} s_registrar;

}  // namespace

CListCollectElementUI::CListCollectElementUI() {
    m_pBody = Make<CVerticalLayoutUI>(L"CVerticalLayoutUI");
    m_pMainTop = Make<CHorizontalLayoutUI>(L"CHorizontalLayoutUI");
    m_pLeft = Make<CHorizontalLayoutUI>(L"CHorizontalLayoutUI");
    m_pSelect = Make<CHorizontalLayoutUI>(L"CHorizontalLayoutUI");
    m_pImage = Make<CHorizontalLayoutUI>(L"CHorizontalLayoutUI");
    m_pRight = Make<CVerticalLayoutUI>(L"CVerticalLayoutUI");
    m_pRightTop = Make<CHorizontalLayoutUI>(L"CHorizontalLayoutUI");
    m_pContentsLayout = Make<CHorizontalLayoutUI>(L"CHorizontalLayoutUI");
    m_pCheck = Make<CCheckBoxUI>(L"CCheckBoxUI");
    m_pPicture = Make<CLabelUI>(L"CLabelUI");
    m_pText = Make<CLabelUI>(L"CLabelUI");
    m_pTime = Make<CLabelUI>(L"CLabelUI");
    m_pContents = Make<CLabelUI>(L"CLabelUI");
    m_pLine = Make<CLabelUI>(L"CLabelUI");
    SetName(L"list_collect_item");
    if (m_pLeft) m_pLeft->SetChildPadding(0);
    if (m_pRight) m_pRight->SetChildPadding(0);
    // Attaches only when both parent and child exist; a null child reaches delete, which does
    // nothing for null.
    auto add = [](CContainerUI* parent, CControlUI* child) {
        if (parent && child)
            parent->Add(child);
        else
            delete child;  // without its parent it would never be freed
    };
    add(m_pSelect, m_pCheck);
    add(m_pImage, m_pPicture);
    add(m_pLeft, m_pSelect);
    add(m_pLeft, m_pImage);
    add(m_pRightTop, m_pText);
    add(m_pRightTop, m_pTime);
    add(m_pContentsLayout, m_pContents);
    add(m_pRight, m_pRightTop);
    add(m_pRight, m_pContentsLayout);
    add(m_pMainTop, m_pLeft);
    add(m_pMainTop, m_pRight);
    add(m_pBody, m_pMainTop);
    add(m_pBody, m_pLine);
    if (m_pBody) Add(m_pBody);
}

CListCollectElementUI::~CListCollectElementUI() = default;  // the children go with the container

void CListCollectElementUI::Init() {
    CListContainerElementUI::Init();
    // Styles are resolved through the row's own paint manager, passed to each SetStyleName call.
    CPaintManagerUI* manager = GetManager();
    const struct {
        CControlUI* control;
        LPCTSTR style;
    } kStyles[] = {
        {this, L"lstcollect_item"},
        {m_pLeft, L"kleftlayoutstyle"},
        {m_pRight, L"krightlayoutstyle"},
        {m_pSelect, L"kselectlayoutstyle"},
        {m_pImage, L"kimagelayoutstyle"},
        {m_pRightTop, L"krighttoplayoutstyle"},
        {m_pLine, L"klinestyle"},
        {m_pMainTop, L"kmaintoplayoutstyle"},
        {m_pCheck, L"ckcollect_item_select"},
        {m_pPicture, L"lblcollect_item_headimg"},
        {m_pText, L"lblcollect_item_text"},
        {m_pTime, L"lblcollect_item_time"},
        {m_pContents, L"lblcollect_item_contents"},
    };
    // Null parts are skipped, so a part that could not be made leaves the others styled.
    for (const auto& entry : kStyles)
        if (entry.control) entry.control->SetStyleName(entry.style, manager, false);
}

void CListCollectElementUI::DoEvent(TEventUI& event) { CListContainerElementUI::DoEvent(event); }

// nothrow new: when memory runs out the registry gets null rather than an exception.
CControlUI* CListCollectElementUI::CreateInstance() { return new (std::nothrow) CListCollectElementUI; }

}  // namespace UiLib
