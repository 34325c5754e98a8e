/*
 * Implements the registry that maps control class names to factories, with the built-in controls
 * as fallback, and the parsers that turn skin attribute strings into colours, rectangles, sizes
 * and flags.
 */
#include "platform/ui/UiBase.h"

#include <cwchar>

#include "platform/ui/UIDlgBuilder.h"
#include <cwctype>

namespace UiLib {

std::map<CDuiString, DuiObjectMap::Factory>& DuiObjectMap::Classes() {
    static std::map<CDuiString, Factory> s_classes;  // built on first use: safe from static initialisers
    return s_classes;
}

void DuiObjectMap::RegistDuiClass(const CDuiString& className, Factory factory) {
    // Empty names and null factories are ignored. Registering a name again replaces its factory.
    if (!className.empty() && factory) Classes()[className] = factory;
}

CControlUI* DuiObjectMap::CreateControl(const CDuiString& className) {
    auto& classes = Classes();
    auto it = classes.find(className);
    // A registered factory takes precedence over a built-in control of the same name.
    if (it != classes.end()) return it->second();
    return CreateBuiltinControl(className);
}

DWORD ParseColor(LPCTSTR value) {
    if (!value) return 0;
    while (*value == L' ') ++value;
    if (*value == L'#') {
        ++value;
        size_t n = wcslen(value);
        DWORD v = static_cast<DWORD>(wcstoul(value, nullptr, 16));
        // '#102030' becomes 0xFF102030, while eight digits keep their own alpha byte.
        if (n <= 6) v |= 0xFF000000;  // no alpha given: opaque
        return v;
    }
    return static_cast<DWORD>(wcstoul(value, nullptr, 10));
}

// Drops alpha and reorders the bytes: 0xFF102030 gives RGB(0x10, 0x20, 0x30).
COLORREF ToColorRef(DWORD argb) { return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF); }

RECT ParseRect(LPCTSTR value) {
    RECT rc{};
    if (!value) return rc;
    wchar_t* end = nullptr;
    rc.left = wcstol(value, &end, 10);
    // Parsing stops at the first missing comma: '1,2' gives {1,2,0,0}.
    if (*end == L',') rc.top = wcstol(end + 1, &end, 10);
    if (*end == L',') rc.right = wcstol(end + 1, &end, 10);
    if (*end == L',') rc.bottom = wcstol(end + 1, &end, 10);
    return rc;
}

SIZE ParseSize(LPCTSTR value) {
    SIZE sz{};
    if (!value) return sz;
    wchar_t* end = nullptr;
    sz.cx = wcstol(value, &end, 10);
    if (*end == L',') sz.cy = wcstol(end + 1, &end, 10);
    return sz;
}

bool ParseBool(LPCTSTR value) {
    if (!value) return false;
    // Accepts 'true' in any case or exactly '1'. Anything else, 'yes' included, is false.
    return _wcsicmp(value, L"true") == 0 || wcscmp(value, L"1") == 0;
}

}  // namespace UiLib
