#pragma once
// CDialogBuilder: builds a control tree from an XML skin file.
//
// <Window size="w,h" title="..." closecode="2" bkcolor="#FFFFFFFF">
//   <Include source="Tovel_Common.xml"/>      shared fonts and styles
//   <Font id="0" name="Microsoft YaHei" size="12" bold="false" default="true"/>
//   <Style name="s" textcolor="#FF333333"/>   shared style
//   <Styles lang="en"><Style name="s" text="Hello"/></Styles>  per language
//   <VerticalLayout> ...controls... </VerticalLayout>
// </Window>
// Element names are control classes without "C" and "UI" (Label, Button,
// Option, CheckBox, Edit, Combo, Progress, List, ListHeader, ListHeaderItem,
// ListLabelElement, ListTextElement, ListContainerElement, VerticalLayout,
// HorizontalLayout, TabLayout, Control, Container, Text) or any class
// registered with DuiObjectMap; the window's builder callback is asked first.
#include "platform/ui/UIManager.h"

namespace UiLib {

// The toolkit's own control classes by name ("Label" or "CLabelUI").
CControlUI* CreateBuiltinControl(const CDuiString& className);

class CDialogBuilder {
public:
    // xmlPath is absolute or relative to the resource path. Returns the root
    // control (null on failure, logged). Window attributes, fonts and styles
    // go to pManager.
    CControlUI* Create(LPCTSTR xmlPath, IDialogBuilderCallback* pCallback, CPaintManagerUI* pManager,
                       CControlUI* pParent = nullptr);
    // Same from XML text (UTF-8).
    CControlUI* CreateFromText(const std::string& utf8, IDialogBuilderCallback* pCallback, CPaintManagerUI* pManager,
                               CControlUI* pParent = nullptr);
    // Resolves a skin file name against the resource path.
    static CDuiString ResolvePath(LPCTSTR xmlPath);

private:
    struct Context;
    CControlUI* Build(Context& ctx, const void* element, CControlUI* pParent);
    void ReadHead(Context& ctx, const void* element, const CDuiString& baseFolder, int depth);
    CDuiString m_baseFolder;
};

}  // namespace UiLib
