#pragma once
// One engine view: the page it shows, its bitmap and its input state.
//
// The engine has one page of its own: the sign-in form shown for any web
// address (account id, login name, display name and a sign-in button). A
// submitted form calls the script function "msgBox" bound by the host with a
// JSON text describing the user. "about:blank" shows an empty page; the help
// link leads to a short information page.
#include "platform/webengine/wke.h"

#include <string>

struct C_WkeString {
    std::wstring text;
};

struct C_JsCall {
    wkeWebView view = nullptr;
    std::wstring args[4];
    int argCount = 0;
    std::wstring lastText;  // backs the pointer returned by jsToStringW
};

struct C_WkeView {
    enum class Page { Blank, SignIn, Help };
    enum { FieldId, FieldLogin, FieldDisplay, FieldCount };

    C_WkeView();
    ~C_WkeView();
    C_WkeView(const C_WkeView&) = delete;
    C_WkeView& operator=(const C_WkeView&) = delete;

    unsigned serial = 0;
    int callDepth = 0;  // > 0 while a host callback or bound function runs
    bool destroyPending = false;

    // Page and navigation.
    std::wstring url;
    std::wstring pendingUrl;
    bool loadPending = false;
    std::wstring title;
    std::wstring windowTitle;
    bool documentReady = false;
    bool cookieEnabled = true;
    bool shown = false;
    bool focused = false;
    Page page = Page::Blank;

    // Form state.
    std::wstring fields[FieldCount];
    size_t caret[FieldCount] = {};
    int focusField = -1;
    bool buttonHover = false;
    bool buttonPressed = false;
    bool linkPressed = false;
    std::wstring status;

    wkeTestInput lastInput = {};  // for the test hook wkeTestLastInput

    // Host callbacks and their parameters.
    wkeDocumentReadyCallback onDocumentReady = nullptr;
    void* documentReadyParam = nullptr;
    wkeTitleChangedCallback onTitleChanged = nullptr;
    void* titleChangedParam = nullptr;
    wkeDownload2Callback onDownload = nullptr;
    void* downloadParam = nullptr;
    wkeNavigationCallback onNavigation = nullptr;
    void* navigationParam = nullptr;
    wkePaintUpdatedCallback onPaintUpdated = nullptr;
    void* paintUpdatedParam = nullptr;

    // Bitmap.
    int width = 0;
    int height = 0;
    HDC memDc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ oldBitmap = nullptr;

    void Resize(int w, int h);
    // Shows the page of `address` now (the engine's deferred load step).
    void LoadNow(const std::wstring& address);
    // A navigation started by the page; the host may refuse it.
    bool Navigate(const std::wstring& address, wkeNavigationType type);

    bool MouseEvent(unsigned message, int x, int y);
    bool KeyDown(unsigned vk);
    bool KeyPress(unsigned ch);
    void SetFocused(bool on);
    wkeRect CaretRect();

    // Calls the function bound under `name` with one text argument.
    bool CallBound(const char* name, const std::wstring& text);

    void Render();

private:
    struct Layout {
        RECT panel, heading, label[FieldCount], field[FieldCount], button, status, link, address;
    };
    Layout ComputeLayout() const;
    int FieldAt(const Layout& layout, int x, int y) const;
    size_t CaretFromX(int field, int x, const RECT& box);
    void Submit();
    void Changed();
    void ResetForm();
};
