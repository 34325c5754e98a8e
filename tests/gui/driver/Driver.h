#pragma once
// Outside driver for the tool's windows: works from another process, as a
// user would. Controls are found by their skin name, which the toolkit puts
// on each native control as the window property "Tovel.Name" (a global atom).
// Clicks and keys are posted, so a click that opens a modal window or a
// message box does not block the driver; use the Wait* functions to see
// their effect.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace tovel::driver {

constexpr DWORD kDefaultTimeoutMs = 5000;

// Polls pred every stepMs until it holds or timeoutMs passed.
bool WaitUntil(const std::function<bool()>& pred, DWORD timeoutMs = kDefaultTimeoutMs, DWORD stepMs = 20);

// Visible top-level windows whose class name or title is `classOrTitle`,
// of process pid (0: any process).
HWND FindTopWindow(const std::wstring& classOrTitle, DWORD pid = 0);
HWND WaitTopWindow(const std::wstring& classOrTitle, DWORD timeoutMs = kDefaultTimeoutMs, DWORD pid = 0);
bool WaitWindowGone(HWND hwnd, DWORD timeoutMs = kDefaultTimeoutMs);
// Asks a window to close as its caption button would.
bool CloseTopWindow(HWND top);

std::wstring ClassName(HWND hwnd);
// Skin name of a control ("" when it has none). Global atoms ignore case: while
// any program of the session holds the same name in another case (the tool's
// "btn_ok" beside the delete window's "btn_Ok"), that spelling comes back.
std::wstring ControlName(HWND hwnd);
// The control of that skin name, compared without regard to case (see above).
HWND FindControl(HWND top, const std::wstring& name);
HWND WaitControl(HWND top, const std::wstring& name, DWORD timeoutMs = kDefaultTimeoutMs);

std::wstring GetText(HWND hwnd);
bool WaitText(HWND hwnd, const std::wstring& expected, DWORD timeoutMs = kDefaultTimeoutMs);
bool IsEnabled(HWND hwnd);
bool IsVisible(HWND hwnd);
bool IsChecked(HWND hwnd);
int GetProgress(HWND hwnd);

// Clicks a button, option, check box, label, menu item or any control.
bool Click(HWND control);
// Invokes link `index` of a label (0 for its first link).
bool ClickLink(HWND label, int index);
// Replaces the text of an edit by typing `text`; waits until it shows.
bool TypeText(HWND edit, const std::wstring& text, DWORD timeoutMs = kDefaultTimeoutMs);
// Presses and releases a key on a control (VK_RETURN, VK_ESCAPE, ...).
bool PressKey(HWND control, UINT vk);

// Rows of a list (cells by column) or items of a combo box (one cell each).
std::vector<std::vector<std::wstring>> ReadRows(HWND listOrCombo);
// Selects row/item `index` as a user would; the window is told ("itemselect").
bool SelectItem(HWND listOrCombo, int index);
int GetSelectedItem(HWND listOrCombo);
// Leaves no row of a list view selected.
bool ClearSelection(HWND list);

// Chooses an item of the open toolkit menu ("Tovel_Menu") of process pid.
bool ChooseMenuItem(const std::wstring& itemName, DWORD timeoutMs = kDefaultTimeoutMs, DWORD pid = 0);
// Collects message `index` of a rich message view.
bool CollectRichMessage(HWND richView, int index);

struct MessageBoxInfo {
    HWND hwnd = nullptr;
    std::wstring caption;
    std::wstring text;
};
bool WaitMessageBox(MessageBoxInfo& out, DWORD timeoutMs = kDefaultTimeoutMs, DWORD pid = 0);
// Presses the button with that id (IDOK, IDCANCEL, IDYES, IDNO) and waits
// until the box is gone.
bool CloseMessageBox(const MessageBoxInfo& box, int buttonId, DWORD timeoutMs = kDefaultTimeoutMs);

// The system's open or save dialog: a "#32770" of process pid (0: any) that
// has a file name box (the combo box cmb13, 0x47C, or the edit edt1, 0x480).
HWND WaitFileDialog(DWORD timeoutMs = kDefaultTimeoutMs, DWORD pid = 0);
// Enters `path` as the file name and presses the dialog's OK button, as a user
// who types a name and presses Enter; true once the dialog is gone.
bool ChooseFile(HWND dialog, const std::wstring& path, DWORD timeoutMs = kDefaultTimeoutMs);

}  // namespace tovel::driver
