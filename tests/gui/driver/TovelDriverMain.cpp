// TovelDriver.exe: drives the tool's windows from scripts.
//   TovelDriver wait     <window> [ms]                 window = class name or title
//   TovelDriver gone     <window> [ms]
//   TovelDriver close    <window>
//   TovelDriver click    <window> <control>
//   TovelDriver link     <window> <control> <index>
//   TovelDriver type     <window> <control> <text>
//   TovelDriver key      <window> <control> return|escape|<virtual key number>
//   TovelDriver text     <window> <control>              prints the text
//   TovelDriver waittext <window> <control> <text> [ms]
//   TovelDriver state    <window> <control>              prints enabled= visible= checked=
//   TovelDriver rows     <window> <control>              prints rows, cells separated by tabs
//   TovelDriver select   <window> <control> <index>
//   TovelDriver collect  <window> <control> <index>
//   TovelDriver menu     <item> [ms]
//   TovelDriver msgbox   [ok|cancel|yes|no|none] [ms]    prints caption<TAB>text
//   TovelDriver file     <path> [ms]                     answers an open or save dialog
// Output is UTF-8. Exit code 0 on success, 1 when something was not found or
// did not happen in time, 2 on wrong usage.
#include <windows.h>

#include <shellapi.h>

#include <cwchar>
#include <string>
#include <vector>

#include "base/Convert.h"
#include "tests/gui/driver/Driver.h"

using namespace tovel::driver;

namespace {
void Write(HANDLE h, const std::wstring& text) {
    const std::string utf8 = tovel::ToUtf8(text);
    DWORD written = 0;
    ::WriteFile(h, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}
void Out(const std::wstring& text) { Write(::GetStdHandle(STD_OUTPUT_HANDLE), text + L"\n"); }
int Fail(const std::wstring& text) {
    Write(::GetStdHandle(STD_ERROR_HANDLE), text + L"\n");
    return 1;
}
DWORD Ms(const std::vector<std::wstring>& a, size_t i) {
    return i < a.size() ? static_cast<DWORD>(_wtoi(a[i].c_str())) : kDefaultTimeoutMs;
}

int Run(const std::vector<std::wstring>& a) {
    if (a.size() < 2) return 2;
    const std::wstring& cmd = a[1];
    if (cmd == L"menu")
        return a.size() >= 3 && ChooseMenuItem(a[2], Ms(a, 3)) ? 0
                                                               : Fail(L"no menu item " + (a.size() >= 3 ? a[2] : L""));
    if (cmd == L"file") {
        HWND dialog = WaitFileDialog(Ms(a, 3));
        return a.size() >= 3 && dialog && ChooseFile(dialog, a[2]) ? 0 : Fail(L"no file dialog took the name");
    }
    if (cmd == L"msgbox") {
        MessageBoxInfo box;
        if (!WaitMessageBox(box, Ms(a, 3))) return Fail(L"no message box");
        Out(box.caption + L"\t" + box.text);
        const std::wstring button = a.size() >= 3 ? a[2] : L"ok";
        const int id = button == L"cancel" ? IDCANCEL : button == L"yes" ? IDYES : button == L"no" ? IDNO : IDOK;
        if (button == L"none") return 0;
        return CloseMessageBox(box, id) ? 0 : Fail(L"message box stays");
    }
    if (a.size() < 3) return 2;
    const DWORD waitMs = cmd == L"wait" || cmd == L"gone" ? Ms(a, 3) : kDefaultTimeoutMs;
    HWND top = WaitTopWindow(a[2], cmd == L"gone" ? 1 : waitMs);
    if (cmd == L"wait") return top ? 0 : Fail(L"no window " + a[2]);
    if (cmd == L"gone") return !top || WaitWindowGone(top, waitMs) ? 0 : Fail(L"window stays");
    if (!top) return Fail(L"no window " + a[2]);
    if (cmd == L"close") return CloseTopWindow(top) ? 0 : 1;
    if (a.size() < 4) return 2;
    HWND control = WaitControl(top, a[3]);
    if (!control) return Fail(L"no control " + a[3]);
    if (cmd == L"click") return Click(control) ? 0 : Fail(L"cannot click " + a[3]);
    if (cmd == L"text") {
        Out(GetText(control));
        return 0;
    }
    if (cmd == L"state") {
        Out(L"enabled=" + std::to_wstring(IsEnabled(control)) + L" visible=" + std::to_wstring(IsVisible(control)) +
            L" checked=" + std::to_wstring(IsChecked(control)));
        return 0;
    }
    if (cmd == L"rows") {
        for (const auto& row : ReadRows(control)) {
            std::wstring line;
            for (size_t i = 0; i < row.size(); ++i) line += (i ? L"\t" : L"") + row[i];
            Out(line);
        }
        return 0;
    }
    if (a.size() < 5) return 2;
    const int n = _wtoi(a[4].c_str());
    if (cmd == L"link") return ClickLink(control, n) ? 0 : 1;
    if (cmd == L"select") return SelectItem(control, n) ? 0 : Fail(L"cannot select");
    if (cmd == L"collect") return CollectRichMessage(control, n) ? 0 : 1;
    if (cmd == L"type") return TypeText(control, a[4]) ? 0 : Fail(L"text not taken");
    if (cmd == L"waittext") return WaitText(control, a[4], Ms(a, 5)) ? 0 : Fail(L"text is " + GetText(control));
    if (cmd == L"key") {
        UINT vk = a[4] == L"return" ? VK_RETURN : a[4] == L"escape" ? VK_ESCAPE : static_cast<UINT>(n);
        return PressKey(control, vk) ? 0 : 1;
    }
    return 2;
}
}  // namespace

int main() {
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    std::vector<std::wstring> args(argv, argv + argc);
    ::LocalFree(argv);
    const int rc = Run(args);
    if (rc == 2) Fail(L"usage: TovelDriver <command> ... (see the head of TovelDriverMain.cpp)");
    return rc;
}
