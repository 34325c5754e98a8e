/*
 * Turns an XML skin into a tree of controls. Create resolves the path, reads the file, remembers
 * its folder in m_baseFolder, and hands the text to CreateFromText. CreateFromText parses the
 * text. A Window root gives its attributes to the paint manager and its head elements to ReadHead,
 * and then its first non-head child is built; any other root is built directly. Build creates each
 * element's control, applies its style and then its attributes, and recurses into the children.
 * Relative Include sources resolve against m_baseFolder, so a direct CreateFromText call uses the
 * folder of the last successful Create.
 */
#include "platform/ui/UIDlgBuilder.h"

#include <tinyxml.h>

#include "base/Convert.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIContainer.h"
#include "platform/ui/UIDateTime.h"
#include "platform/ui/UIEdit.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIList.h"
#include "platform/ui/UIMenu.h"
#include "platform/ui/UIProgress.h"

namespace UiLib {

// Returns a new control for a known class name, owned by the caller, or null for an unknown name.
// Example: "CLabelUI" has 8 characters, starts with C and ends with UI, so substr(1, 5) gives
// "Label".
CControlUI* CreateBuiltinControl(const CDuiString& className) {
    // The size check keeps names of three characters or fewer as they are, so "CUI" is looked up
    // unchanged.
    CDuiString name = className;
    // "CLabelUI" and "Label" name the same class.
    if (name.size() > 3 && name[0] == L'C' && name.compare(name.size() - 2, 2, L"UI") == 0)
        name = name.substr(1, name.size() - 3);
    // The table is built on the first call and shared afterwards. "SwitchLayout" and "ListElement"
    // create the same classes as "TabLayout" and "ListLabelElement".
    static const std::map<CDuiString, CControlUI* (*)()> kClasses = {
        {L"Control", []() -> CControlUI* { return new CControlUI; }},
        {L"Container", []() -> CControlUI* { return new CContainerUI; }},
        {L"VerticalLayout", []() -> CControlUI* { return new CVerticalLayoutUI; }},
        {L"HorizontalLayout", []() -> CControlUI* { return new CHorizontalLayoutUI; }},
        {L"TabLayout", []() -> CControlUI* { return new CTabLayoutUI; }},
        {L"SwitchLayout", []() -> CControlUI* { return new CTabLayoutUI; }},
        {L"Label", []() -> CControlUI* { return new CLabelUI; }},
        {L"Text", []() -> CControlUI* { return new CTextUI; }},
        {L"Button", []() -> CControlUI* { return new CButtonUI; }},
        {L"Option", []() -> CControlUI* { return new COptionUI; }},
        {L"CheckBox", []() -> CControlUI* { return new CCheckBoxUI; }},
        {L"Edit", []() -> CControlUI* { return new CEditUI; }},
        {L"Combo", []() -> CControlUI* { return new CComboUI; }},
        {L"Progress", []() -> CControlUI* { return new CProgressUI; }},
        {L"DateTime", []() -> CControlUI* { return new CDateTimeUI; }},
        {L"List", []() -> CControlUI* { return new CListUI; }},
        {L"ListHeader", []() -> CControlUI* { return new CListHeaderUI; }},
        {L"ListHeaderItem", []() -> CControlUI* { return new CListHeaderItemUI; }},
        {L"ListElement", []() -> CControlUI* { return new CListLabelElementUI; }},
        {L"ListLabelElement", []() -> CControlUI* { return new CListLabelElementUI; }},
        {L"ListTextElement", []() -> CControlUI* { return new CListTextElementUI; }},
        {L"ListContainerElement", []() -> CControlUI* { return new CListContainerElementUI; }},
        {L"Menu", []() -> CControlUI* { return new CMenuUI; }},
        {L"MenuElement", []() -> CControlUI* { return new CMenuElementUI; }},
        {L"MenuSeparator",
         []() -> CControlUI* {
             // MenuSeparator has no class of its own: it is a plain control with a fixed height of
             // 7.
             auto* c = new CControlUI;
             c->SetFixedHeight(7);
             return c;
         }},
    };
    // The lookup is an exact, case-sensitive map search on the name after the prefix and suffix
    // are removed.
    auto it = kClasses.find(name);
    return it == kClasses.end() ? nullptr : it->second();
}

namespace {
// Converts a TinyXML UTF-8 string to a wide string. A null pointer, which TinyXML returns for a
// missing attribute, gives an empty string.
CDuiString W(const char* utf8) { return utf8 ? tovel::FromUtf8(utf8) : CDuiString(); }

// These are the Window children that CreateFromText skips while it looks for the root control.
// ReadHead has branches for Font, Style, Styles and Include only, so Default and Image are skipped
// and nothing else happens to them.
bool IsHeadElement(const std::string& name) {
    return name == "Font" || name == "Style" || name == "Styles" || name == "Include" || name == "Default" ||
           name == "Image";
}

// Returns the file's bytes. It returns an empty string when the file can't be opened, sized or
// read, or is larger than 16 MiB (16,777,216 bytes). Callers treat empty as failure, so an empty
// file fails too.
std::string ReadWholeFile(const CDuiString& path) {
    tovel::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::string();
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.Get(), &size) || size.QuadPart > 16 * 1024 * 1024) return std::string();
    std::string data(static_cast<size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    // A zero-length file skips ReadFile and ends up empty.
    if (!data.empty() && !::ReadFile(file.Get(), &data[0], static_cast<DWORD>(data.size()), &read, nullptr))
        return std::string();
    // Trims the string to the count ReadFile actually reports, in case it differs from the size
    // found earlier.
    data.resize(read);
    // Drops a leading UTF-8 byte order mark so that the parser starts at the markup.
    if (data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0xEF &&
        static_cast<unsigned char>(data[1]) == 0xBB && static_cast<unsigned char>(data[2]) == 0xBF)
        data.erase(0, 3);
    return data;
}

// Keeps the path up to and including its last backslash or slash, so "skins\main.xml" gives
// "skins\". A bare file name gives an empty folder.
CDuiString FolderOf(const CDuiString& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == CDuiString::npos ? CDuiString() : path.substr(0, slash + 1);
}

// Every attribute except name and lang goes into the style, in document order. A lang on the Style
// itself overrides the one passed in from Styles, and a missing name gives an empty name.
void AddStyleElement(CPaintManagerUI* pm, const TiXmlElement* e, const CDuiString& language) {
    StyleAttributes attrs;
    CDuiString name, lang = language;
    for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
        const std::string n = a->Name();
        if (n == "name")
            name = W(a->Value());
        else if (n == "lang")
            lang = W(a->Value());
        else
            attrs.emplace_back(W(a->Name()), W(a->Value()));
    }
    pm->AddStyle(lang.c_str(), name.c_str(), attrs);
}
}  // namespace

// Carries per-build state down the recursion. Either pointer may be null: Build then skips the
// callback, and ReadHead reads nothing.
struct CDialogBuilder::Context {
    IDialogBuilderCallback* callback;
    CPaintManagerUI* manager;
};

// A null path counts as empty. A path that contains any colon, or starts with two backslashes, is
// returned as it is. Anything else is appended to the resource path, with a backslash added when
// that path doesn't end in a separator; for example, "res" and "main.xml" give "res\main.xml".
CDuiString CDialogBuilder::ResolvePath(LPCTSTR xmlPath) {
    CDuiString path = xmlPath ? xmlPath : L"";
    if (path.find(L':') != CDuiString::npos || (path.size() > 1 && path[0] == L'\\' && path[1] == L'\\')) return path;
    CDuiString res = CPaintManagerUI::GetResourcePath();
    if (!res.empty() && res.back() != L'\\' && res.back() != L'/') res += L'\\';
    return res + path;
}

CControlUI* CDialogBuilder::Create(LPCTSTR xmlPath, IDialogBuilderCallback* pCallback, CPaintManagerUI* pManager,
                                   CControlUI* pParent) {
    const CDuiString path = ResolvePath(xmlPath);
    const std::string text = ReadWholeFile(path);
    if (text.empty()) {
        YVO_LOG_AT("CDialogBuilder::Create", L"Cannot read skin %s", path.c_str());
        return nullptr;
    }
    // The folder is set only after the read succeeds, so a failed Create leaves the previous
    // folder in place.
    m_baseFolder = FolderOf(path);
    return CreateFromText(text, pCallback, pManager, pParent);
}

CControlUI* CDialogBuilder::CreateFromText(const std::string& utf8, IDialogBuilderCallback* pCallback,
                                           CPaintManagerUI* pManager, CControlUI* pParent) {
    TiXmlDocument doc;
    doc.Parse(utf8.c_str(), nullptr, TIXML_ENCODING_UTF8);
    // On a parse error, TinyXML's description and row are logged and nothing is built.
    if (doc.Error()) {
        YVO_LOG_AT("CDialogBuilder::Create", L"Skin XML error %S at line %d", doc.ErrorDesc(), doc.ErrorRow());
        return nullptr;
    }
    const TiXmlElement* root = doc.RootElement();
    if (!root) return nullptr;
    Context ctx{pCallback, pManager};
    // Under a Window root only the first child that isn't a head element is built, and later
    // siblings are ignored. If every child is a head element, the result is null.
    if (std::string(root->Value()) == "Window") {
        if (pManager) {
            for (const TiXmlAttribute* a = root->FirstAttribute(); a; a = a->Next())
                pManager->SetWindowAttribute(W(a->Name()).c_str(), W(a->Value()).c_str());
        }
        // The head is read before any control is built, so fonts and styles exist when Build
        // applies style attributes.
        ReadHead(ctx, root, m_baseFolder, 0);
        for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
            if (IsHeadElement(e->Value())) continue;
            return Build(ctx, e, pParent);
        }
        return nullptr;
    }
    return Build(ctx, root, pParent);
}

// Walks the direct children in document order, so a later Font with the same id or a later Style
// with the same name is registered after the earlier one. Without a manager, nothing is read.
void CDialogBuilder::ReadHead(Context& ctx, const void* element, const CDuiString& baseFolder, int depth) {
    auto* root = static_cast<const TiXmlElement*>(element);
    CPaintManagerUI* pm = ctx.manager;
    if (!pm) return;
    for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const std::string name = e->Value();
        if (name == "Font") {
            // The defaults are no id (-1) and size 12. QueryIntAttribute leaves them unchanged
            // when the attribute is missing or not a number.
            int id = -1, size = 12;
            bool bold = false, underline = false, italic = false, def = false;
            e->QueryIntAttribute("id", &id);
            e->QueryIntAttribute("size", &size);
            if (const char* v = e->Attribute("bold")) bold = ParseBool(W(v).c_str());
            if (const char* v = e->Attribute("underline")) underline = ParseBool(W(v).c_str());
            if (const char* v = e->Attribute("italic")) italic = ParseBool(W(v).c_str());
            if (const char* v = e->Attribute("default")) def = ParseBool(W(v).c_str());
            const CDuiString face = W(e->Attribute("name"));
            // A font with an id of 0 or more is registered under that id, and default also makes
            // that id the default. A font without an id is used only when it is marked default,
            // and then it sets the default font directly.
            if (id >= 0) {
                pm->AddFont(id, face.c_str(), size, bold, underline, italic);
                if (def) pm->SetDefaultFontId(id);
            } else if (def) {
                pm->SetDefaultFont(face.c_str(), size, bold, underline, italic);
            }
        } else if (name == "Style") {
            AddStyleElement(pm, e, L"");
        } else if (name == "Styles") {
            const CDuiString lang = W(e->Attribute("lang"));
            for (const TiXmlElement* s = e->FirstChildElement("Style"); s; s = s->NextSiblingElement("Style"))
                AddStyleElement(pm, s, lang);
        } else if (name == "Include" && depth < 4) {
            CDuiString source = W(e->Attribute("source"));
            // A source without a colon is taken relative to the including file's folder, not to
            // the resource path.
            if (source.find(L':') == CDuiString::npos) source = baseFolder + source;
            const std::string text = ReadWholeFile(source);
            TiXmlDocument inc;
            inc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
            // An empty, unreadable or malformed include is logged and skipped, and the rest of the
            // head still loads.
            if (text.empty() || inc.Error() || !inc.RootElement()) {
                YVO_LOG_AT("CDialogBuilder::Create", L"Cannot read included skin %s", source.c_str());
                continue;
            }
            // Nested includes resolve against the folder of the included file.
            ReadHead(ctx, inc.RootElement(), FolderOf(source), depth + 1);
        }
    }
}

// Tries four sources in turn: the window's callback, DuiObjectMap with the element name,
// DuiObjectMap with "C" + name + "UI", and then the built-in table. The first non-null result
// wins, so a callback can replace any built-in class.
CControlUI* CDialogBuilder::Build(Context& ctx, const void* element, CControlUI* pParent) {
    auto* e = static_cast<const TiXmlElement*>(element);
    const CDuiString className = W(e->Value());
    CControlUI* control = ctx.callback ? ctx.callback->CreateControl(className.c_str()) : nullptr;
    if (!control) control = DuiObjectMap::CreateControl(className);
    if (!control) control = DuiObjectMap::CreateControl(L"C" + className + L"UI");
    if (!control) control = CreateBuiltinControl(className);
    // An unknown element returns null. Its parent then drops it, and its whole subtree is lost.
    if (!control) {
        YVO_LOG_AT("CDialogBuilder::Create", L"Unknown control class %s", className.c_str());
        return nullptr;
    }
    // A style first, so the element's own attributes win.
    if (const char* style = e->Attribute("style")) control->SetStyleName(W(style).c_str(), ctx.manager, false);
    for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
        if (std::string(a->Name()) == "style") continue;
        control->SetAttribute(W(a->Name()).c_str(), W(a->Value()).c_str());
    }
    // A child goes to this control's IContainer when it has one, otherwise to its Combo interface.
    // When neither exists, or Add returns false, the child is deleted.
    auto* container = static_cast<IContainerUI*>(control->GetInterface(L"IContainer"));
    auto* combo = static_cast<CComboUI*>(control->GetInterface(L"Combo"));
    for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
        // Children are built depth-first, and each one is fully configured before it is added.
        CControlUI* child = Build(ctx, c, control);
        if (!child) continue;
        bool added = container ? container->Add(child) : combo ? combo->Add(child) : false;
        if (!added) delete child;
    }
    (void)pParent;
    return control;
}

}  // namespace UiLib
