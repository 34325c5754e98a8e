/*
 * Loads node.dll on the first call and fills s_wke by looking up each name in WKE_PUBLIC_API.
 * wkeInitializeEx is looked up and called before any other entry point.
 */
#include "login/WebEngine.h"

#include <cstring>
#include <string>

HMODULE s_hWkeModule = nullptr;
WkeFunctions s_wke;

namespace {

// A missing export leaves the slot null and shows one message box captioned with the name.
template <typename Pointer>
void Resolve(Pointer& slot, const char* name) {
    slot = reinterpret_cast<Pointer>(reinterpret_cast<void*>(::GetProcAddress(s_hWkeModule, name)));
    if (!slot) {
        std::wstring caption(name, name + strlen(name));
        ::MessageBoxW(nullptr, L"wke api not found", caption.c_str(), MB_OK);
    }
}

}  // namespace

int LoadWebEngine() {
    // Later calls return 1 without loading again.
    if (s_hWkeModule) return 1;
    s_hWkeModule = ::LoadLibraryW(L"node.dll");
    if (!s_hWkeModule) return 0;

    Resolve(s_wke.wkeInitializeEx, "wkeInitializeEx");
    if (s_wke.wkeInitializeEx) s_wke.wkeInitializeEx(nullptr);

    // Every other entry point, in the order of the engine's public list.
    WkeFunctions& f = s_wke;
// Skips wkeInitializeEx, which was already resolved and called above.
#define WKE_RESOLVE(name, result, params) \
    if (strcmp(#name, "wkeInitializeEx") != 0) Resolve(f.name, #name);
    WKE_PUBLIC_API(WKE_RESOLVE)
#undef WKE_RESOLVE
    return 1;
}
