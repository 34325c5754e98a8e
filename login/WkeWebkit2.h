#pragma once
// The web view control of the skins and its private host window.
//
// CWkeWebkit2UI is a layout control placed by a skin like any other; on
// DoInit it creates CWkeWebkit2Wnd, a real child window of the paint window
// that owns one engine view. The host window paints the view's bitmap,
// forwards mouse, keyboard, focus and input-method messages to the view and
// answers the view's callbacks. It deletes itself when its native window is
// gone; the control only asks it to close.
#include "login/WebEngine.h"
#include "platform/ui/UiLib.h"

#include <string>

namespace wke2 {

class CWkeWebkit2Wnd;

class CWkeWebkit2UI : public UiLib::CVerticalLayoutUI {
    friend class CWkeWebkit2Wnd;

public:
    CWkeWebkit2UI() = default;
    ~CWkeWebkit2UI() override;

    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void SetVisible(bool bVisible = true) override;
    void SetInternVisible(bool bVisible = true) override;
    void DoInit() override;
    void DoEvent(UiLib::TEventUI& event) override;
    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;

    // Loads `url` in the view (or only remembers it while there is no view).
    void SetURL(std::wstring url);

    // The host window's native handle and engine view (null when absent).
    HWND GetHostWindow() const;
    wkeWebView GetWebView() const;

private:
    CWkeWebkit2Wnd* m_pWindow = nullptr;
};

class CWkeWebkit2Wnd : public UiLib::CWindowWnd {
    friend class CWkeWebkit2UI;

public:
    CWkeWebkit2Wnd() = default;

protected:
    LPCTSTR GetWindowClassName() const override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND hWnd) override;

private:
    ~CWkeWebkit2Wnd() override = default;  // deleted by OnFinalMessage only

    bool OnCreate();
    void OnPaint();
    void OnImeStartComposition();
    LRESULT ForwardMouse(UINT uMsg, WPARAM wParam, LPARAM lParam);
    LRESULT Answer(bool handled, UINT uMsg, WPARAM wParam, LPARAM lParam);

    static void OnDocumentReady(wkeWebView webView, void* param);
    static void OnTitleChanged(wkeWebView webView, void* param, const wkeString title);
    static int OnDownload(wkeWebView webView, void* param, const char* url);
    static bool OnNavigation(wkeWebView webView, void* param, wkeNavigationType navigationType, const wkeString url);
    static void OnPaintUpdated(wkeWebView webView, void* param, HDC hdc, int x, int y, int cx, int cy);

    wkeWebView m_pWebView = nullptr;
    CWkeWebkit2UI* m_pOwner = nullptr;
    std::wstring m_strUrl;
    bool m_bCreated = false;  // the native window and its view came into being
};

}  // namespace wke2
