// TovelWalkthrough.exe <path of Tovel.exe> <screenshot folder>
//
// Runs the tool as a user would, without anyone at the screen: signs in on
// the sign-in page as the demo user (TOVEL_DEMO_USER_ID, TOVEL_DEMO_LOGIN,
// TOVEL_DEMO_NAME), opens each window in turn (main window, menus, data
// paths, backup running and finished, chooser, viewer) and saves a picture of
// it as a 24-bit BMP file into the folder, then closes the tool. Exit code 0 when
// every step was reached.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "tests/support/TovelSession.h"
#include "tests/gui/driver/Driver.h"

using namespace tovel::driver;
using namespace tovel::gui;

namespace {

// s_folder is the screenshot folder, always ending in a backslash; s_pid scopes window lookups to
// the tool's process; s_failures counts failed steps and decides the exit code.
std::wstring s_folder;
DWORD s_pid = 0;
int s_failures = 0;

// The size query with length -1 counts the terminating null, so the string holds a trailing '\0'
// that printf stops at. The output is flushed so each line appears at once when stdout is piped.
void Say(const std::wstring& text) {
    std::string utf8(
        static_cast<size_t>(::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr)), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &utf8[0], static_cast<int>(utf8.size()), nullptr, nullptr);
    printf("[walk] %s\n", utf8.c_str());
    fflush(stdout);
}

// Counts and reports a failed step, returning ok unchanged so calls can sit inside an if.
bool Step(bool ok, const wchar_t* what) {
    if (!ok) {
        ++s_failures;
        Say(std::wstring(L"step failed: ") + what);
    }
    return ok;
}

// The screen's pixels inside rc, as a bottom-up 24-bit BMP file.
bool SaveScreenRect(RECT rc, const std::wstring& path) {
    const int width = rc.right - rc.left;
    const int height = rc.bottom - rc.top;
    // An empty or inverted rectangle cannot become a bitmap.
    if (width <= 0 || height <= 0) return false;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
    // The bitmap is selected back out before GetDIBits, which needs a bitmap that is not selected
    // into a device context.
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, width, height, screen, rc.left, rc.top, SRCCOPY | CAPTUREBLT);
    ::SelectObject(memory, old);

    BITMAPINFOHEADER info{};
    info.biSize = sizeof(info);
    info.biWidth = width;
    // A positive height asks GetDIBits for bottom-up rows.
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    // Each row is padded to a multiple of 4 bytes: a width of 101 gives 303 bytes, rounded up to
    // 304.
    const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    std::vector<BYTE> pixels(static_cast<size_t>(stride) * height);
    const int lines =
        ::GetDIBits(memory, bitmap, 0, height, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    // Anything short of every scan line counts as a failed capture.
    if (lines != height) return false;

    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    // A 24-bit image has no colour table, so the pixels follow the two headers directly.
    file.bfOffBits = sizeof(file) + sizeof(info);
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    info.biSizeImage = static_cast<DWORD>(pixels.size());
    FILE* out = _wfopen(path.c_str(), L"wb");
    if (!out) return false;
    const bool ok = fwrite(&file, sizeof(file), 1, out) == 1 && fwrite(&info, sizeof(info), 1, out) == 1 &&
                    fwrite(pixels.data(), 1, pixels.size(), out) == pixels.size();
    // fclose is checked too, since buffered data is written only at close.
    return fclose(out) == 0 && ok;
}

// Screen rectangle covering both windows; with no second window, or one whose rectangle cannot be
// read, just the first.
RECT Union(HWND a, HWND b) {
    RECT ra{}, rb{}, ru{};
    ::GetWindowRect(a, &ra);
    if (!b || !::GetWindowRect(b, &rb)) return ra;
    ::UnionRect(&ru, &ra, &rb);
    return ru;
}

// Fails the step named after the picture when the window is gone or the file cannot be written.
void Shot(const wchar_t* name, HWND window, HWND extra = nullptr) {
    ::Sleep(600);  // let the window finish painting
    const std::wstring path = s_folder + name + L".bmp";
    if (Step(::IsWindow(window) && SaveScreenRect(Union(window, extra), path), name)) Say(L"saved " + path);
}

// Opens a menu from a button of the main window and captures the window and popup together, then
// dismisses the popup with Escape, falling back to WM_CLOSE, so the next step starts with no menu
// open.
void ShowMenu(HWND main, const wchar_t* button, const wchar_t* shotName) {
    if (!Step(Click(WaitControl(main, button)), button)) return;
    HWND menu = WaitTopWindow(L"Tovel_Menu", kDefaultTimeoutMs, s_pid);
    if (!Step(menu != nullptr, shotName)) return;
    Shot(shotName, main, menu);
    ::PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    WaitWindowGone(menu, 3000);
    if (::IsWindow(menu)) ::PostMessageW(menu, WM_CLOSE, 0, 0);
    WaitWindowGone(menu, 3000);
}

std::wstring Variable(const wchar_t* name, const wchar_t* fallback) {
    wchar_t buffer[256] = {};
    DWORD n = ::GetEnvironmentVariableW(name, buffer, 256);
    // n is 0 when the variable is unset or empty, and 256 or more when it does not fit, because it
    // is then the size needed; both cases use the fallback.
    return n > 0 && n < 256 ? std::wstring(buffer, n) : std::wstring(fallback);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        printf("usage: TovelWalkthrough <path of Tovel.exe> <screenshot folder>\n");
        return 2;
    }
    std::wstring exe = argv[1];
    // The folder of the given executable, with its trailing separator.
    std::wstring toolFolder = exe.substr(0, exe.find_last_of(L"\\/") + 1);
    for (wchar_t& c : toolFolder)
        if (c == L'/') c = L'\\';
    // A path starting with a backslash gets the Z: drive: "/opt/tool/" becomes "\opt\tool\", then
    // "Z:\opt\tool\".
    if (!toolFolder.empty() && toolFolder[0] == L'\\') toolFolder = L"Z:" + toolFolder;
    s_folder = argv[2];
    for (wchar_t& c : s_folder)
        if (c == L'/') c = L'\\';
    if (!s_folder.empty() && s_folder[0] == L'\\') s_folder = L"Z:" + s_folder;
    // Picture names are appended straight to this folder, so it needs the separator.
    if (!s_folder.empty() && s_folder.back() != L'\\') s_folder += L'\\';
    ::CreateDirectoryW(s_folder.c_str(), nullptr);

    // A value that is not a number parses as 0.
    const unsigned long userId = std::wcstoul(Variable(L"TOVEL_DEMO_USER_ID", L"10086").c_str(), nullptr, 10);
    TovelSession tool;
    tool.UseToolFolder(toolFolder);
    Say(L"starting " + toolFolder + L"Tovel.exe");
    // Without a signed-in main window no later step can run, so the walk ends here.
    if (!Step(tool.Start(userId, Variable(L"TOVEL_DEMO_LOGIN", L"zhangwei"), Variable(L"TOVEL_DEMO_NAME", L"张伟")),
              L"sign in")) {
        return 1;
    }
    s_pid = tool.Pid();
    HWND main = tool.Main();
    Shot(L"01-main", main);
    ShowMenu(main, L"btn_file", L"02-menu-file");
    ShowMenu(main, L"btn_backup", L"03-menu-backup");
    ShowMenu(main, L"btn_help", L"04-menu-help");

    // Data paths, from the version label.
    if (Step(Click(WaitControl(main, L"lbl_version")), L"version label")) {
        HWND paths = WaitTopWindow(L"Tovel_Path", 10000, s_pid);
        if (Step(paths != nullptr, L"data path window")) {
            Shot(L"05-data-paths", paths);
            Click(WaitControl(paths, L"btn_close"));
            WaitWindowGone(paths);
        }
    }

    // Backup: a confirmation first when an earlier copy exists.
    if (Step(Click(WaitControl(main, L"btn_backup")) && ChooseMenuItem(L"menu_backup", kDefaultTimeoutMs, s_pid),
             L"backup menu item")) {
        HWND fetch = nullptr;
        // Each 100 ms poll checks for 50 ms for a confirmation box, captures and accepts any that
        // appears, then looks for the backup window; the whole wait is bounded at 20 seconds.
        WaitUntil(
            [&] {
                MessageBoxInfo box;
                if (WaitMessageBox(box, 50, s_pid)) {
                    Shot(L"06-backup-confirm", box.hwnd);
                    CloseMessageBox(box, IDOK);
                }
                fetch = FindTopWindow(L"Tovel_Fetch", s_pid);
                return fetch != nullptr;
            },
            20000, 100);
        if (Step(fetch != nullptr, L"backup window")) {
            ::Sleep(200);
            Shot(L"07-backup-running", fetch);
            HWND info = WaitControl(fetch, L"lbl_info");
            // The backup may run long, so completion gets up to ten minutes.
            Step(WaitText(info, L"状态: 已完成", 600000), L"backup finished");
            Shot(L"08-backup-finished", fetch);
            Click(WaitControl(fetch, L"btn_ok"));
            WaitWindowGone(fetch, 10000);
        }
    }

    // View: with both the live data and the copy the chooser asks.
    WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }, 10000);
    if (Step(Click(WaitControl(main, L"btn_view")), L"view button")) {
        HWND chooser = WaitTopWindow(L"Tovel_Chooice", 10000, s_pid);
        if (Step(chooser != nullptr, L"chooser")) {
            // Row 1 of the chooser is taken, which leads to the viewer on the copy below.
            SelectItem(WaitControl(chooser, L"lst_chooice"), 1);
            Shot(L"09-chooser", chooser);
            Click(WaitControl(chooser, L"btn_ok"));
            WaitWindowGone(chooser);
        }
        // The viewer on the copy; closing it brings the main window back.
        HWND viewer = WaitTopWindow(L"Tovel_MsgMgrWindow", 30000, s_pid);
        if (Step(viewer != nullptr, L"viewer")) {
            // The first page of records: the session list filled, its first row
            // selected and the message pager showing where it stands.
            HWND sessions = WaitControl(viewer, L"list_msgtype_session");
            HWND page = WaitControl(viewer, L"lbl_page_value");
            // All three must hold together before the picture shows a loaded page.
            Step(WaitUntil(
                     [&] {
                         return !ReadRows(sessions).empty() && GetSelectedItem(sessions) == 0 && !GetText(page).empty();
                     },
                     30000, 100),
                 L"first page of records");
            Shot(L"10-viewer", viewer);
            CloseTopWindow(viewer);
            WaitWindowGone(viewer, 30000);
        }
    }

    // The main window must be enabled again after the viewer closes before its menu button can be
    // clicked.
    WaitUntil([&] { return ::IsWindowEnabled(main) != FALSE; }, 5000);
    Step(Click(WaitControl(main, L"btn_file")) && ChooseMenuItem(L"menu_exit", kDefaultTimeoutMs, s_pid),
         L"exit menu item");
    // Counts as passing only when the tool exits with code 0 within 30 seconds.
    Step(tool.WaitForExit(30000) == 0, L"tool exits with 0");
    Say(s_failures == 0 ? L"walk-through complete" : L"walk-through finished with failed steps");
    // Failed steps do not stop the walk; they only turn the exit code to 1.
    return s_failures == 0 ? 0 : 1;
}
