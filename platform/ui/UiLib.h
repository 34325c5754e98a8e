#pragma once
// UiLib: the tool's DirectUI toolkit. Windows are built from XML skin files;
// controls are C++ objects placed by layouts, and every visible control is a
// real native child window named after its skin name (window property
// "Tovel.Name"), so screen readers, high DPI and the outside test driver work.
//
// How to write a window
// ---------------------
//   class C_FooWnd : public UiLib::WindowImplBase {
//   public:
//       C_FooWnd() {
//           // notify map: (type, control name) -> handler; an empty name
//           // matches any control, an entry with the exact name wins.
//           AddNotify(L"click", L"btn_ok", &C_FooWnd::OnOk);
//           AddNotify(L"timer", L"", &C_FooWnd::OnTimer);
//       }
//   protected:
//       LPCTSTR GetWindowClassName() const override { return L"Tovel_Foo"; }
//       UiLib::CDuiString GetSkinFolder() override { return L"Skin\\"; }
//       UiLib::CDuiString GetSkinFile() override { return L"Tovel_Foo.xml"; }
//       void InitWindow() override {          // the skin is built by now
//           ScaleFontsToScreen();              // fonts 0..7 x dpi/96 when dpi > 96
//           m_pOk = m_PaintManager.FindControl(L"btn_ok");
//           m_PaintManager.SetTimer(m_pOk, 124, 200);   // "timer", wParam 124
//       }
//       void OnFinalMessage(HWND hWnd) override {
//           WindowImplBase::OnFinalMessage(hWnd);
//           delete this;                       // windows own themselves
//       }
//       void Notify(UiLib::TNotifyUI& msg) override {   // optional
//           if (msg.sType == L"link") { /* msg.wParam = link index */ }
//           WindowImplBase::Notify(msg);       // runs the notify map
//       }
//       void OnOk(UiLib::TNotifyUI&) { Close(1); }
//   };
//   auto* w = new C_FooWnd;
//   w->Create(nullptr, L"C_FooWnd", WS_OVERLAPPEDWINDOW, WS_EX_CONTROLPARENT);
//   w->CenterWindow();
//   UINT result = w->ShowModal();   // the code given to Close(code)
//
// Start-up: CPaintManagerUI::SetInstance(hInst); SetResourcePath(exeFolder +
// L"skin"); ... CPaintManagerUI::MessageLoop(); CPaintManagerUI::Term().
// The skin file is looked up as <resource path>\<skin file> when the resource
// path already is the skin folder, else <resource path>\<skin folder><file>,
// else <exe folder>\<skin folder><file>. The skin format is described in
// UIDlgBuilder.h, menus in UIMenu.h, lists in UIList.h, labels with links in
// UILabel.h.
//
// Custom controls: return them from CreateControl(className) of the window, or
// register them for every skin with DuiObjectMap::RegistDuiClass(L"CFooUI",
// factory) (a static registrar in the control's own .cpp is kept by the linker
// only when something else in that file is used by the program).
//
// Notifications: "click", "selectchanged", "itemselect", "itemclick",
// "itemdbclick", "textchanged", "return", "setfocus", "killfocus", "menu"
// (right click), "link" (wParam = link index), "timer" (wParam = timer id),
// "menu_msg" (from WM_MENUCLICK via SendMenuNotify), "OnSelcetDay"/"OnToday"
// (date picker, date in the user data), "collectmsg" (rich message view).
//
// Modal results: Close(code) ends ShowModal with code. Closing by the system
// (caption button, Alt+F4) or Escape (modal windows only) gives the window's
// default close code: 2 unless the skin says <Window closecode="n">.
// <Window size="w,h" mininfo="w,h" title="..." bkcolor="#AARRGGBB"> set the
// client size, the smallest client size, the caption and the background.
//
// Styles per language: <Styles lang="en"> in a skin; SetCurStyles(L"en")
// selects them; GetStyleAttribute(style, L"text") reads them.
// Threads: everything here belongs to the UI thread. Workers post a message.
#include "platform/ui/UIButton.h"
#include "platform/ui/UIContainer.h"
#include "platform/ui/UIControl.h"
#include "platform/ui/UIDateTime.h"
#include "platform/ui/UIDlgBuilder.h"
#include "platform/ui/UIEdit.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIList.h"
#include "platform/ui/UIManager.h"
#include "platform/ui/UIMenu.h"
#include "platform/ui/UIProgress.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/UiBase.h"
#include "platform/ui/WindowImplBase.h"
