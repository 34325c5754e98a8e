// A small program built with the toolkit, driven from outside by the GUI
// tests. Every action shows its effect in the label "lbl_status".
#include <windows.h>

#include <string>

#include "platform/ui/UiLib.h"

using namespace UiLib;

namespace {

class C_SampleModalWnd : public WindowImplBase {
public:
    C_SampleModalWnd() {
        AddNotify(L"click", L"btn_ok", [this](TNotifyUI&) { Close(1); });
        AddNotify(L"click", L"btn_cancel", [this](TNotifyUI&) { Close(2); });
    }
    void OnFinalMessage(HWND hWnd) override {
        WindowImplBase::OnFinalMessage(hWnd);
        delete this;
    }

protected:
    LPCTSTR GetWindowClassName() const override { return L"Tovel_SampleModal"; }
    CDuiString GetSkinFolder() override { return L""; }
    CDuiString GetSkinFile() override { return L"gui_modal.xml"; }
};

class C_SampleWnd : public WindowImplBase {
public:
    C_SampleWnd() {
        AddNotify(L"click", L"btn_hello", [this](TNotifyUI&) { Status(L"hello"); });
        AddNotify(L"click", L"btn_msgbox", [this](TNotifyUI&) {
            int r = ::MessageBoxW(m_hWnd, L"你好，世界", L"提示", MB_OKCANCEL | MB_ICONINFORMATION);
            Status(L"msgbox:" + std::to_wstring(r));
        });
        AddNotify(L"click", L"btn_menu", [this](TNotifyUI& msg) {
            RECT rc = msg.pSender->GetPos();
            POINT pt{rc.left, rc.bottom};
            ::ClientToScreen(m_hWnd, &pt);
            auto* menu = new CMenuWnd(m_hWnd);
            menu->Init(nullptr, L"gui_menu.xml", L"xml", pt, msg.pSender);
        });
        AddNotify(L"click", L"btn_modal", [this](TNotifyUI&) {
            auto* modal = new C_SampleModalWnd;
            modal->Create(m_hWnd, L"C_SampleModalWnd", WS_OVERLAPPEDWINDOW, WS_EX_CONTROLPARENT);
            modal->CenterWindow();
            UINT r = modal->ShowModal();
            Status(L"modal:" + std::to_wstring(r));
        });
        AddNotify(L"menu_msg", L"btn_menu", [this](TNotifyUI& msg) { Status(L"menu:" + msg.pSender->GetUserData()); });
        AddNotify(L"return", L"ed_name", [this](TNotifyUI& msg) { Status(L"return:" + msg.pSender->GetText()); });
        AddNotify(L"itemselect", L"comb_kind",
                  [this](TNotifyUI& msg) { Status(L"combo:" + std::to_wstring(msg.wParam)); });
        AddNotify(L"itemselect", L"", [this](TNotifyUI& msg) {
            Status(msg.pSender->GetName() + L":" + std::to_wstring(static_cast<int>(msg.wParam)));
        });
        AddNotify(L"selectchanged", L"chk_all", [this](TNotifyUI& msg) {
            Status(static_cast<CCheckBoxUI*>(msg.pSender)->GetCheck() ? L"checked" : L"unchecked");
        });
    }
    void Notify(TNotifyUI& msg) override {
        if (msg.sType == L"link") Status(L"link:" + std::to_wstring(msg.wParam));
        WindowImplBase::Notify(msg);
    }
    void OnFinalMessage(HWND hWnd) override {
        WindowImplBase::OnFinalMessage(hWnd);
        ::PostQuitMessage(0);
    }

protected:
    LPCTSTR GetWindowClassName() const override { return L"Tovel_Sample"; }
    CDuiString GetSkinFolder() override { return L""; }
    CDuiString GetSkinFile() override { return L"gui_sample.xml"; }
    void InitWindow() override {
        ScaleFontsToScreen();
        auto* list = static_cast<CListUI*>(m_PaintManager.FindControl(L"lst_rows"));
        const wchar_t* names[] = {L"甲", L"乙", L"丙"};
        for (int i = 0; i < 3; ++i) {
            auto* row = new CListTextElementUI;
            list->Add(row);
            row->SetText(0, (L"r" + std::to_wstring(i)).c_str());
            row->SetText(1, names[i]);
        }
    }
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override {
        bHandled = uMsg == WM_MENUCLICK;
        if (bHandled) SendMenuNotify(wParam, lParam);
        return 0;
    }

private:
    void Status(const std::wstring& text) { m_PaintManager.FindControl(L"lbl_status")->SetText(text.c_str()); }
};

}  // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int) {
    CPaintManagerUI::SetInstance(hInstance);
    CPaintManagerUI::SetResourcePath((CPaintManagerUI::GetInstancePath() + L"TestSkin\\gui").c_str());
    C_SampleWnd window;
    if (!window.Create(nullptr, L"Tovel示例", WS_OVERLAPPEDWINDOW, WS_EX_CONTROLPARENT)) return 1;
    window.CenterWindow();
    window.ShowWindow(true);
    CPaintManagerUI::MessageLoop();
    CPaintManagerUI::Term();
    return 0;
}
