// Exported entry points of node.dll.
//
// Views live in one registry; every call checks its view against it, so a
// stale handle is ignored instead of crashing. A view destroyed from inside
// one of its own callbacks is only marked and freed once the callback chain
// has returned (Settle).
#include "platform/webengine/WkeEngine.h"

#include "platform/webengine/WkeView.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// Posted to the sink window with a view's serial in wParam; the sink's procedure then runs that
// view's queued load.
constexpr UINT kLoadMessage = WM_APP + 1;
const wchar_t kSinkClass[] = L"TovelWkeSink";

// Registry of every created view not yet freed, including views already marked destroyPending;
// IsLive and Settle look views up here by pointer.
std::vector<C_WkeView*> s_views;
// Starts at 1 and increments once per created view, so posted load messages name a view by serial
// rather than by pointer; a serial whose view has been freed matches nothing and its message is
// dropped.
unsigned s_nextSerial = 1;
// Bindings are shared by all views: jsBindFunction writes this map and WkeEngine_FindBinding reads
// it by name.
std::map<std::string, jsNativeFunction> s_bindings;
HWND s_sink = nullptr;
// Both fonts are created on the first WkeEngine_Font call and stay until wkeShutdown deletes them.
HFONT s_font = nullptr;
HFONT s_headingFont = nullptr;
// The jsValue 0 means undefined; jsArg hands out 1-based argument slots, so 0 never collides with
// a real argument.
jsValue s_undefined = 0;

// A view counts as live only when it is non-null, not marked for destruction, and still
// registered, so every export rejects a view that is waiting to be freed.
bool IsLive(wkeWebView view) {
    return view && !view->destroyPending && std::find(s_views.begin(), s_views.end(), view) != s_views.end();
}

// Frees a view whose destruction was requested during a callback.
void Settle(wkeWebView view) {
    auto it = std::find(s_views.begin(), s_views.end(), view);
    if (it == s_views.end()) return;
    if (view->destroyPending && view->callDepth == 0) {
        s_views.erase(it);
        delete view;
    }
}

// Passes the address of a function in this module to find the module that contains the code,
// without changing its reference count; the sink's window class is registered against that module.
HMODULE SelfModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&SelfModule), &module);
    return module;
}

// On kLoadMessage the procedure loads only the first matching view that is still waiting. Clearing
// loadPending first makes duplicate messages harmless: two requests before the loop runs post two
// messages, the first loads the latest pendingUrl and the second finds nothing pending. Settle
// follows because a callback fired by LoadNow may have asked to destroy the view.
LRESULT CALLBACK SinkProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kLoadMessage) {
        for (C_WkeView* view : s_views) {
            if (view->serial == static_cast<unsigned>(wParam) && view->loadPending && !view->destroyPending) {
                view->loadPending = false;
                view->LoadNow(view->pendingUrl);
                Settle(view);
                break;
            }
        }
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Creates the sink only once. If creation fails, s_sink stays null, the next call tries again, and
// WkeEngine_RequestLoad meanwhile loads at once.
void EnsureSink() {
    if (s_sink) return;
    WNDCLASSW wc = {};
    wc.lpfnWndProc = SinkProc;
    wc.hInstance = SelfModule();
    wc.lpszClassName = kSinkClass;
    RegisterClassW(&wc);
    s_sink = CreateWindowExW(0, kSinkClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

// Setting the flag and returning 0 stops the enumeration at the first matching face.
int CALLBACK FontFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

// A face that has CJK glyphs on this machine, else the system's choice.
const wchar_t* CjkFace() {
    static const wchar_t* const faces[] = {L"Microsoft YaHei", L"WenQuanYi Micro Hei", L"SimSun", L"NSimSun"};
    HDC dc = GetDC(nullptr);
    const wchar_t* chosen = L"MS Shell Dlg 2";
    for (const wchar_t* face : faces) {
        LOGFONTW lf = {};
        lf.lfCharSet = DEFAULT_CHARSET;
        // lf is zero-initialised and at most LF_FACESIZE-1 characters are copied, so the face name
        // always stays terminated.
        wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
        bool found = false;
        EnumFontFamiliesExW(dc, &lf, FontFound, reinterpret_cast<LPARAM>(&found), 0);
        if (found) {
            chosen = face;
            break;
        }
    }
    ReleaseDC(nullptr, dc);
    return chosen;
}

// A negative height asks GDI for a character height rather than a cell height, so MakeFont(15,
// ...) requests glyphs 15 logical units tall.
HFONT MakeFont(int height, int weight) {
    return CreateFontW(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, CjkFace());
}

}  // namespace

// Body text uses 15 units at normal weight and headings 22 units bold; both fonts are shared by
// all views.
HFONT WkeEngine_Font(bool heading) {
    if (!s_font) s_font = MakeFont(15, FW_NORMAL);
    if (!s_headingFont) s_headingFont = MakeFont(22, FW_BOLD);
    return heading ? s_headingFont : s_font;
}

// A null name is looked up as the empty name, which jsBindFunction never stores, so the result is
// null.
jsNativeFunction WkeEngine_FindBinding(const char* name) {
    auto it = s_bindings.find(name ? name : "");
    return it == s_bindings.end() ? nullptr : it->second;
}

// documentReady drops to false at once, so wkeIsDocumentReady reports false until the load runs.
// With a sink, only the latest address of repeated requests is loaded. Without one, LoadNow and
// its callbacks run before this returns.
void WkeEngine_RequestLoad(C_WkeView* view, const std::wstring& address) {
    view->pendingUrl = address;
    view->documentReady = false;
    EnsureSink();
    if (!s_sink) {  // no message window: load at once
        view->loadPending = false;
        view->LoadNow(address);
        return;
    }
    view->loadPending = true;
    PostMessageW(s_sink, kLoadMessage, view->serial, 0);
}

// ---- engine ----

WKE_EXPORT void wkeInitializeEx(const wkeSettings*) { EnsureSink(); }

// Frees every registered view, including marked ones. Nulling the handles lets a later EnsureSink
// or WkeEngine_Font create them again.
WKE_EXPORT void wkeShutdown(void) {
    for (C_WkeView* view : s_views) delete view;
    s_views.clear();
    s_bindings.clear();
    if (s_sink) {
        DestroyWindow(s_sink);
        s_sink = nullptr;
    }
    if (s_font) DeleteObject(s_font);
    if (s_headingFont) DeleteObject(s_headingFont);
    s_font = s_headingFont = nullptr;
}

// Returns null if allocation fails or the constructor could not create the memory DC or bitmap. A
// serial is assigned only to views that are kept.
WKE_EXPORT wkeWebView wkeCreateWebView(void) {
    C_WkeView* view = new (std::nothrow) C_WkeView();
    if (!view) return nullptr;
    if (!view->memDc || !view->bitmap) {
        delete view;
        return nullptr;
    }
    view->serial = s_nextSerial++;
    s_views.push_back(view);
    return view;
}

// Outside any callback the view is freed here. Inside one of its callbacks it is only marked, and
// every export already treats it as gone.
WKE_EXPORT void wkeDestroyWebView(wkeWebView view) {
    if (!IsLive(view)) return;
    view->destroyPending = true;
    Settle(view);
}

// ---- view properties ----

WKE_EXPORT void wkeSetWindowTitleW(wkeWebView view, const wchar_t* title) {
    if (IsLive(view)) view->windowTitle = title ? title : L"";
}

// The pointer refers to the view's own string and stays valid until the title is set again or the
// view is freed.
WKE_EXPORT const wchar_t* wkeGetWindowTitleW(wkeWebView view) { return IsLive(view) ? view->windowTitle.c_str() : L""; }

WKE_EXPORT void wkeSetCookieEnabled(wkeWebView view, bool enable) {
    if (IsLive(view)) view->cookieEnabled = enable;
}

WKE_EXPORT bool wkeIsCookieEnabled(wkeWebView view) { return IsLive(view) && view->cookieEnabled; }

// Each setter replaces the callback and its parameter together; a null callback disables it,
// because the view tests for it before calling.
WKE_EXPORT void wkeOnDocumentReady(wkeWebView view, wkeDocumentReadyCallback callback, void* param) {
    if (!IsLive(view)) return;
    view->onDocumentReady = callback;
    view->documentReadyParam = param;
}

WKE_EXPORT void wkeOnTitleChanged(wkeWebView view, wkeTitleChangedCallback callback, void* param) {
    if (!IsLive(view)) return;
    view->onTitleChanged = callback;
    view->titleChangedParam = param;
}

WKE_EXPORT void wkeOnDownload2(wkeWebView view, wkeDownload2Callback callback, void* param) {
    if (!IsLive(view)) return;
    view->onDownload = callback;
    view->downloadParam = param;
}

WKE_EXPORT void wkeOnNavigation(wkeWebView view, wkeNavigationCallback callback, void* param) {
    if (!IsLive(view)) return;
    view->onNavigation = callback;
    view->navigationParam = param;
}

WKE_EXPORT void wkeOnPaintUpdated(wkeWebView view, wkePaintUpdatedCallback callback, void* param) {
    if (!IsLive(view)) return;
    view->onPaintUpdated = callback;
    view->paintUpdatedParam = param;
}

// ---- navigation ----

WKE_EXPORT void wkeLoadURLW(wkeWebView view, const wchar_t* url) {
    // A null url is treated as empty, which LoadNow shows as the blank page.
    if (IsLive(view)) WkeEngine_RequestLoad(view, url ? url : L"");
}

// Reload goes through Navigate, so the navigation callback can veto it or destroy the view; Settle
// follows for that reason.
WKE_EXPORT void wkeReload(wkeWebView view) {
    if (!IsLive(view)) return;
    view->Navigate(view->url, WKE_NAVIGATION_TYPE_RELOAD);
    Settle(view);
}

WKE_EXPORT const wchar_t* wkeGetURL(wkeWebView view) {
    if (!IsLive(view)) return L"";
    return view->url.c_str();
}

WKE_EXPORT const wchar_t* wkeGetTitleW(wkeWebView view) { return IsLive(view) ? view->title.c_str() : L""; }

WKE_EXPORT bool wkeIsDocumentReady(wkeWebView view) { return IsLive(view) && view->documentReady; }

// ---- drawing ----

WKE_EXPORT void wkeShowWindow(wkeWebView view, bool show) {
    if (IsLive(view)) view->shown = show;
}

// Resize clamps both sides to at least 1 and redraws the bitmap, but it does not fire the paint
// callback.
WKE_EXPORT void wkeResize(wkeWebView view, int width, int height) {
    if (!IsLive(view)) return;
    view->Resize(width, height);
}

WKE_EXPORT int wkeGetWidth(wkeWebView view) { return IsLive(view) ? view->width : 0; }

WKE_EXPORT int wkeGetHeight(wkeWebView view) { return IsLive(view) ? view->height : 0; }

// The DC belongs to the view and lives as long as the view does.
WKE_EXPORT HDC wkeGetViewDC(wkeWebView view) { return IsLive(view) ? view->memDc : nullptr; }

// ---- input ----

WKE_EXPORT bool wkeFireMouseEvent(wkeWebView view, unsigned int message, int x, int y, unsigned int flags) {
    if (!IsLive(view)) return false;
    // The event is recorded before dispatch, so wkeTestLastInput sees it even when the view does
    // not handle it.
    view->lastInput = {message, x, y, 0, flags};
    bool handled = view->MouseEvent(message, x, y);
    Settle(view);
    return handled;
}

WKE_EXPORT bool wkeFireContextMenuEvent(wkeWebView view, int x, int y, unsigned int flags) {
    // The page has no context menu of its own.
    if (IsLive(view)) view->lastInput = {WM_CONTEXTMENU, x, y, 0, flags};
    return false;
}

WKE_EXPORT bool wkeFireMouseWheelEvent(wkeWebView view, int x, int y, int delta, unsigned int flags) {
    // The page fits its view; there is nothing to scroll.
    if (IsLive(view)) view->lastInput = {WM_MOUSEWHEEL, x, y, delta, flags};
    return false;
}

WKE_EXPORT bool wkeFireKeyDownEvent(wkeWebView view, unsigned int virtualKeyCode, unsigned int flags, bool systemKey) {
    // System keys are neither recorded nor handled.
    if (!IsLive(view) || systemKey) return false;
    view->lastInput = {WM_KEYDOWN, static_cast<int>(virtualKeyCode), 0, 0, flags};
    bool handled = view->KeyDown(virtualKeyCode);
    Settle(view);
    return handled;
}

WKE_EXPORT bool wkeFireKeyUpEvent(wkeWebView view, unsigned int virtualKeyCode, unsigned int flags, bool) {
    if (IsLive(view)) view->lastInput = {WM_KEYUP, static_cast<int>(virtualKeyCode), 0, 0, flags};
    // A key-up changes no state; it is reported as handled only while the sign-in page has a
    // focused field, mirroring KeyDown.
    return IsLive(view) && view->page == C_WkeView::Page::SignIn && view->focusField >= 0;
}

WKE_EXPORT bool wkeFireKeyPressEvent(wkeWebView view, unsigned int charCode, unsigned int flags, bool systemKey) {
    if (!IsLive(view) || systemKey) return false;
    view->lastInput = {WM_CHAR, static_cast<int>(charCode), 0, 0, flags};
    bool handled = view->KeyPress(charCode);
    Settle(view);
    return handled;
}

WKE_EXPORT void wkeSetFocus(wkeWebView view) {
    if (IsLive(view)) view->SetFocused(true);
}

WKE_EXPORT void wkeKillFocus(wkeWebView view) {
    if (IsLive(view)) view->SetFocused(false);
}

WKE_EXPORT wkeRect wkeGetCaretRect(wkeWebView view) { return IsLive(view) ? view->CaretRect() : wkeRect{0, 0, 0, 0}; }

WKE_EXPORT const wchar_t* wkeGetStringW(const wkeString string) { return string ? string->text.c_str() : L""; }

// ---- script ----

WKE_EXPORT void jsBindFunction(const char* name, jsNativeFunction fn, unsigned int) {
    // A null or empty name is ignored. A null function removes any binding under that name.
    if (!name || !*name) return;
    if (fn)
        s_bindings[name] = fn;
    else
        s_bindings.erase(name);
}

WKE_EXPORT int jsArgCount(jsExecState es) { return es ? es->argCount : 0; }

// Values are argument slots 1..n of the current call; 0 is undefined.
WKE_EXPORT jsValue jsArg(jsExecState es, int argIdx) {
    // argIdx is 0-based and the value returned is 1-based. For example, argIdx 0 with one argument
    // gives value 1, and argIdx 1 gives undefined.
    if (!es || argIdx < 0 || argIdx >= es->argCount) return s_undefined;
    return argIdx + 1;
}

WKE_EXPORT const wchar_t* jsToStringW(jsExecState es, jsValue value) {
    if (!es) return L"";
    // The text is kept in es->lastText, so the returned pointer stays valid until the next
    // jsToStringW call on the same state. Undefined (0) and any value out of range give the text
    // "undefined".
    if (value >= 1 && value <= es->argCount)
        es->lastText = es->args[value - 1];
    else
        es->lastText = L"undefined";
    return es->lastText.c_str();
}

WKE_EXPORT jsValue jsUndefined(void) { return s_undefined; }

WKE_EXPORT wkeWebView jsGetWebView(jsExecState es) { return es ? es->view : nullptr; }

// ---- test hooks ----

WKE_EXPORT bool wkeTestCallBound(wkeWebView view, const char* name, const wchar_t* text) {
    if (!IsLive(view)) return false;
    // Calls the bound function as the page would; the result is false when nothing is bound under
    // the name.
    bool called = view->CallBound(name, text ? text : L"");
    Settle(view);
    return called;
}

WKE_EXPORT bool wkeTestNavigate(wkeWebView view, const wchar_t* url, int navigationType) {
    if (!IsLive(view)) return false;
    bool loaded = view->Navigate(url ? url : L"", static_cast<wkeNavigationType>(navigationType));
    Settle(view);
    return loaded;
}

WKE_EXPORT int wkeTestViewCount(void) {
    // Views that are marked for destruction but not yet freed are not counted.
    return static_cast<int>(
        std::count_if(s_views.begin(), s_views.end(), [](C_WkeView* v) { return !v->destroyPending; }));
}

// The index counts only unmarked views. A negative index never reaches 0, so it returns null.
WKE_EXPORT wkeWebView wkeTestViewAt(int index) {
    for (C_WkeView* view : s_views) {
        if (view->destroyPending) continue;
        if (index-- == 0) return view;
    }
    return nullptr;
}

// A download request from the page; returns the host's answer (-1: no callback).
WKE_EXPORT int wkeTestDownload(wkeWebView view, const char* url) {
    if (!IsLive(view) || !view->onDownload) return -1;
    // callDepth is raised around the host callback so that a destroy requested inside it is
    // deferred until Settle.
    ++view->callDepth;
    int answer = view->onDownload(view, view->downloadParam, url ? url : "");
    --view->callDepth;
    Settle(view);
    return answer;
}

// The last input event the host fired at the view (false for a stale view).
WKE_EXPORT bool wkeTestLastInput(wkeWebView view, wkeTestInput* input) {
    if (!IsLive(view) || !input) return false;
    *input = view->lastInput;
    return true;
}
