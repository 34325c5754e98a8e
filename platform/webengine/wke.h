#pragma once
// Public interface of the web engine library node.dll.
//
// Everything is exported by name with C linkage. Hosts normally do not link
// against the library: they load it at run time and look each entry point up
// by name, so this header gives the types and, in WKE_PUBLIC_API, the list of
// every public entry point with its signature (used by the engine to check its
// own definitions and by hosts to declare their pointers).
//
// A view renders its page into a bitmap of its own (wkeGetViewDC); the host
// window blits it and forwards input. Callbacks run on the thread that drives
// the view, from inside the host's message loop.
#include <windows.h>

#ifdef TOVEL_WKE_BUILD
#define WKE_EXPORT extern "C" __declspec(dllexport)
#else
#define WKE_EXPORT extern "C" __declspec(dllimport)
#endif

typedef struct C_WkeView* wkeWebView;
typedef struct C_WkeString* wkeString;
typedef struct C_JsCall* jsExecState;
typedef long long jsValue;

struct wkeSettings;  // no settings are read; pass null

struct wkeRect {
    int x;
    int y;
    int w;
    int h;
};

enum wkeNavigationType {
    WKE_NAVIGATION_TYPE_LINKCLICK = 0,
    WKE_NAVIGATION_TYPE_FORMSUBMITTE = 1,
    WKE_NAVIGATION_TYPE_BACKFORWARD = 2,
    WKE_NAVIGATION_TYPE_RELOAD = 3,
    WKE_NAVIGATION_TYPE_FORMRESUBMITT = 4,
    WKE_NAVIGATION_TYPE_OTHER = 5,
};

// Mouse flags passed with mouse events (same bits as the MK_ values).
enum wkeMouseFlags {
    WKE_LBUTTON = 0x01,
    WKE_RBUTTON = 0x02,
    WKE_SHIFT = 0x04,
    WKE_CONTROL = 0x08,
    WKE_MBUTTON = 0x10,
};
// Key flags passed with key events.
enum wkeKeyFlags {
    WKE_EXTENDED = 0x0100,
    WKE_REPEAT = 0x4000,
};

typedef void (*wkeDocumentReadyCallback)(wkeWebView webView, void* param);
typedef void (*wkeTitleChangedCallback)(wkeWebView webView, void* param, const wkeString title);
// Answer 1 lets the engine go on with the download.
typedef int (*wkeDownload2Callback)(wkeWebView webView, void* param, const char* url);
// Answer false cancels the navigation.
typedef bool (*wkeNavigationCallback)(wkeWebView webView, void* param, wkeNavigationType navigationType,
                                      const wkeString url);
// The area (view coordinates) that changed in the view's bitmap.
typedef void (*wkePaintUpdatedCallback)(wkeWebView webView, void* param, HDC hdc, int x, int y, int cx, int cy);
// A native function bound into the page's script (jsBindFunction).
typedef jsValue (*jsNativeFunction)(jsExecState es);

// X(name, result, parameters)
#define WKE_PUBLIC_API(X)                                                                                             \
    X(wkeInitializeEx, void, (const wkeSettings* settings))                                                           \
    X(wkeShutdown, void, (void))                                                                                      \
    X(wkeCreateWebView, wkeWebView, (void))                                                                           \
    X(wkeDestroyWebView, void, (wkeWebView webView))                                                                  \
    X(wkeSetWindowTitleW, void, (wkeWebView webView, const wchar_t* title))                                           \
    X(wkeGetWindowTitleW, const wchar_t*, (wkeWebView webView))                                                       \
    X(wkeSetCookieEnabled, void, (wkeWebView webView, bool enable))                                                   \
    X(wkeIsCookieEnabled, bool, (wkeWebView webView))                                                                 \
    X(wkeOnDocumentReady, void, (wkeWebView webView, wkeDocumentReadyCallback callback, void* param))                 \
    X(wkeOnTitleChanged, void, (wkeWebView webView, wkeTitleChangedCallback callback, void* param))                   \
    X(wkeOnDownload2, void, (wkeWebView webView, wkeDownload2Callback callback, void* param))                         \
    X(wkeOnNavigation, void, (wkeWebView webView, wkeNavigationCallback callback, void* param))                       \
    X(wkeOnPaintUpdated, void, (wkeWebView webView, wkePaintUpdatedCallback callback, void* param))                   \
    X(wkeLoadURLW, void, (wkeWebView webView, const wchar_t* url))                                                    \
    X(wkeReload, void, (wkeWebView webView))                                                                          \
    X(wkeGetURL, const wchar_t*, (wkeWebView webView))                                                                \
    X(wkeGetTitleW, const wchar_t*, (wkeWebView webView))                                                             \
    X(wkeIsDocumentReady, bool, (wkeWebView webView))                                                                 \
    X(wkeShowWindow, void, (wkeWebView webView, bool show))                                                           \
    X(wkeResize, void, (wkeWebView webView, int width, int height))                                                   \
    X(wkeGetWidth, int, (wkeWebView webView))                                                                         \
    X(wkeGetHeight, int, (wkeWebView webView))                                                                        \
    X(wkeGetViewDC, HDC, (wkeWebView webView))                                                                        \
    X(wkeFireMouseEvent, bool, (wkeWebView webView, unsigned int message, int x, int y, unsigned int flags))          \
    X(wkeFireContextMenuEvent, bool, (wkeWebView webView, int x, int y, unsigned int flags))                          \
    X(wkeFireMouseWheelEvent, bool, (wkeWebView webView, int x, int y, int delta, unsigned int flags))                \
    X(wkeFireKeyDownEvent, bool,                                                                                      \
      (wkeWebView webView, unsigned int virtualKeyCode, unsigned int flags, bool systemKey))                          \
    X(wkeFireKeyUpEvent, bool, (wkeWebView webView, unsigned int virtualKeyCode, unsigned int flags, bool systemKey)) \
    X(wkeFireKeyPressEvent, bool, (wkeWebView webView, unsigned int charCode, unsigned int flags, bool systemKey))    \
    X(wkeSetFocus, void, (wkeWebView webView))                                                                        \
    X(wkeKillFocus, void, (wkeWebView webView))                                                                       \
    X(wkeGetCaretRect, wkeRect, (wkeWebView webView))                                                                 \
    X(wkeGetStringW, const wchar_t*, (const wkeString string))                                                        \
    X(jsBindFunction, void, (const char* name, jsNativeFunction fn, unsigned int argCount))                           \
    X(jsArgCount, int, (jsExecState es))                                                                              \
    X(jsArg, jsValue, (jsExecState es, int argIdx))                                                                   \
    X(jsToStringW, const wchar_t*, (jsExecState es, jsValue value))                                                   \
    X(jsUndefined, jsValue, (void))                                                                                   \
    X(jsGetWebView, wkeWebView, (jsExecState es))

#ifdef TOVEL_WKE_BUILD
#define WKE_DECLARE_EXPORT(name, result, params) WKE_EXPORT result name params;
WKE_PUBLIC_API(WKE_DECLARE_EXPORT)
#undef WKE_DECLARE_EXPORT
#endif

// Test hooks (not part of the public interface; looked up by tests only).
// wkeTestCallBound: lets the page call the bound function `name` with one text
//   argument, as its script would; false when nothing is bound under that name.
// wkeTestNavigate: a navigation of the given type started by the page; it asks
//   the navigation callback first and loads `url` only when allowed; returns
//   whether it loaded.
// wkeTestDownload: a download request from the page; the host's answer (-1: none).
typedef bool (*PFN_wkeTestCallBound)(wkeWebView webView, const char* name, const wchar_t* text);
typedef bool (*PFN_wkeTestNavigate)(wkeWebView webView, const wchar_t* url, int navigationType);
// The live views in creation order (tests that only hold a window handle).
typedef int (*PFN_wkeTestDownload)(wkeWebView webView, const char* url);
// wkeTestLastInput: the last input event fired at the view, as received:
//   message (WM_LBUTTONDOWN.., WM_CONTEXTMENU, WM_MOUSEWHEEL, WM_KEYDOWN,
//   WM_KEYUP, WM_CHAR), x (or the key / character code), y, wheel delta, flags.
struct wkeTestInput {
    unsigned message;
    int x;
    int y;
    int delta;
    unsigned flags;
};
typedef bool (*PFN_wkeTestLastInput)(wkeWebView webView, wkeTestInput* input);
typedef int (*PFN_wkeTestViewCount)(void);
typedef wkeWebView (*PFN_wkeTestViewAt)(int index);
