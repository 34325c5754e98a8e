#pragma once
// Binding of the web engine library node.dll.
//
// LoadWebEngine loads the library once at start-up and looks up every public
// entry point by its exported name; the pointers stay valid until the process
// ends. A pointer whose name the library does not export stays null, and
// callers treat a null pointer as a failed call.
#include "platform/webengine/wke.h"

struct WkeFunctions {
#define WKE_DECLARE_POINTER(name, result, params) result(*name) params = nullptr;
    WKE_PUBLIC_API(WKE_DECLARE_POINTER)
#undef WKE_DECLARE_POINTER
};

// Process-wide engine binding, filled by LoadWebEngine (UI thread only).
extern HMODULE s_hWkeModule;
extern WkeFunctions s_wke;

// 1 when node.dll was loaded (whether or not every entry point was found),
// 0 when the library could not be loaded. One message box per missing name.
int LoadWebEngine();
