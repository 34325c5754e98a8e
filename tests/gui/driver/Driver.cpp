/*
 * Lets GUI tests drive another process's windows: it finds top-level windows and named controls,
 * reads their text and state, and posts input to them. A control's name is a global atom whose
 * number is stored in its "Tovel.Name" window property. Most queries have a Wait form built on
 * WaitUntil, which polls a predicate until it holds or a timeout passes. List view messages carry
 * pointers the system does not copy between processes, so their structures go through
 * RemoteBuffer, memory allocated inside the window's owner process. Input is mostly posted, so
 * callers confirm its effect with the Wait functions.
 */
#include "tests/gui/driver/Driver.h"

#include <commctrl.h>

#include <algorithm>
#include <cwchar>

namespace tovel::driver {

namespace {
constexpr wchar_t kNameProp[] = L"Tovel.Name";
// Bounds every sent message, so a hung target costs the test at most three seconds per message
// instead of blocking it.
constexpr DWORD kSendTimeoutMs = 3000;

// Returns 0 both on failure or timeout and when the window really answers 0, so callers cannot
// tell these apart.
LRESULT Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    if (!::SendMessageTimeoutW(hwnd, msg, wParam, lParam, SMTO_ABORTIFHUNG, kSendTimeoutMs, &result)) return 0;
    return static_cast<LRESULT>(result);
}

// Memory in the process that owns a window, for messages whose parameters
// are pointers (list view and combo box texts).
class RemoteBuffer {
public:
    // If the process cannot be opened or the memory cannot be committed, Ok() is false, so every
    // caller checks Ok() before using Ptr().
    RemoteBuffer(HWND hwnd, size_t size) : m_size(size) {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(hwnd, &pid);
        m_process = ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (m_process) m_ptr = ::VirtualAllocEx(m_process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    }
    ~RemoteBuffer() {
        if (m_ptr) ::VirtualFreeEx(m_process, m_ptr, 0, MEM_RELEASE);
        if (m_process) ::CloseHandle(m_process);
    }
    RemoteBuffer(const RemoteBuffer&) = delete;
    RemoteBuffer& operator=(const RemoteBuffer&) = delete;
    bool Ok() const { return m_ptr != nullptr; }
    char* Ptr() const { return static_cast<char*>(m_ptr); }
    // Fails on ranges past the end without copying, e.g. size 100, offset 90, n 20, and succeeds
    // only if all n bytes were copied.
    bool Write(size_t offset, const void* data, size_t n) {
        SIZE_T done = 0;
        return offset + n <= m_size && ::WriteProcessMemory(m_process, Ptr() + offset, data, n, &done) && done == n;
    }
    bool Read(size_t offset, void* data, size_t n) {
        SIZE_T done = 0;
        return offset + n <= m_size && ::ReadProcessMemory(m_process, Ptr() + offset, data, n, &done) && done == n;
    }

private:
    HANDLE m_process = nullptr;
    void* m_ptr = nullptr;
    size_t m_size;
};

// Being posted, the click happens later in the target's message loop, not before this returns.
void PostClickAt(HWND hwnd, POINT pt) {
    ::PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
    ::PostMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
}

POINT ClientCentre(HWND hwnd) {
    RECT rc{};
    ::GetClientRect(hwnd, &rc);
    // A client rectangle of 0,0,80,24 gives the point 40,12.
    return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
}

// The list view class must match exactly, while IsCombo ignores case.
bool IsListView(HWND hwnd) { return ClassName(hwnd) == WC_LISTVIEWW; }
bool IsCombo(HWND hwnd) { return _wcsicmp(ClassName(hwnd).c_str(), WC_COMBOBOXW) == 0; }
}  // namespace

// Checks pred once more after the deadline, so a condition that came true during the last sleep
// still counts; unsigned subtraction of tick counts stays correct when the counter wraps.
bool WaitUntil(const std::function<bool()>& pred, DWORD timeoutMs, DWORD stepMs) {
    const DWORD start = ::GetTickCount();
    for (;;) {
        if (pred()) return true;
        if (::GetTickCount() - start >= timeoutMs) return pred();
        ::Sleep(stepMs);
    }
}

// Names longer than 255 characters are cut short.
std::wstring ClassName(HWND hwnd) {
    wchar_t name[256] = {};
    ::GetClassNameW(hwnd, name, 256);
    return name;
}

// Returns the first visible top-level window whose class name or title equals the key exactly; pid
// 0 accepts windows of any process.
HWND FindTopWindow(const std::wstring& classOrTitle, DWORD pid) {
    struct Search {
        const std::wstring* key;
        DWORD pid;
        HWND found;
    } search{&classOrTitle, pid, nullptr};
    ::EnumWindows(
        [](HWND hwnd, LPARAM param) CALLBACK -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            if (!::IsWindowVisible(hwnd)) return TRUE;
            if (s->pid) {
                DWORD owner = 0;
                ::GetWindowThreadProcessId(hwnd, &owner);
                if (owner != s->pid) return TRUE;
            }
            // Reading the title sends messages, so each hung window can cost up to kSendTimeoutMs.
            if (ClassName(hwnd) == *s->key || GetText(hwnd) == *s->key) {
                s->found = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WaitTopWindow(const std::wstring& classOrTitle, DWORD timeoutMs, DWORD pid) {
    HWND found = nullptr;
    // The assignment keeps the result of the last poll, which is null when the wait times out.
    WaitUntil([&] { return (found = FindTopWindow(classOrTitle, pid)) != nullptr; }, timeoutMs);
    return found;
}

// A window that is hidden but not destroyed also counts as gone.
bool WaitWindowGone(HWND hwnd, DWORD timeoutMs) {
    return WaitUntil([&] { return !::IsWindow(hwnd) || !::IsWindowVisible(hwnd); }, timeoutMs);
}

// True means WM_CLOSE was posted, not that the window has closed.
bool CloseTopWindow(HWND top) { return ::IsWindow(top) && ::PostMessageW(top, WM_CLOSE, 0, 0); }

std::wstring ControlName(HWND hwnd) {
    // The property holds the atom number in place of a handle; 0 means the control has no name.
    auto atom = static_cast<ATOM>(reinterpret_cast<UINT_PTR>(::GetPropW(hwnd, kNameProp)));
    if (!atom) return std::wstring();
    wchar_t name[256] = {};
    // The count of characters copied is used, so a failed lookup gives an empty name.
    UINT n = ::GlobalGetAtomNameW(atom, name, 256);
    return std::wstring(name, n);
}

// EnumChildWindows visits all descendants, not only direct children, and the first name match
// wins, compared without regard to case.
HWND FindControl(HWND top, const std::wstring& name) {
    struct Search {
        const std::wstring* name;
        HWND found;
    } search{&name, nullptr};
    ::EnumChildWindows(
        top,
        [](HWND hwnd, LPARAM param) CALLBACK -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            // The name comes back in the case of whoever added the atom first.
            if (_wcsicmp(ControlName(hwnd).c_str(), s->name->c_str()) == 0) {
                s->found = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WaitControl(HWND top, const std::wstring& name, DWORD timeoutMs) {
    HWND found = nullptr;
    WaitUntil([&] { return (found = FindControl(top, name)) != nullptr; }, timeoutMs);
    return found;
}

// Asks for the length first, then for the text into a buffer one longer for the terminator.
std::wstring GetText(HWND hwnd) {
    const LRESULT n = Send(hwnd, WM_GETTEXTLENGTH, 0, 0);
    if (n <= 0) return std::wstring();
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    const LRESULT got = Send(hwnd, WM_GETTEXT, static_cast<WPARAM>(n + 1), reinterpret_cast<LPARAM>(&text[0]));
    // Clamps the copied count to 0..n, so a timed-out WM_GETTEXT (0) gives an empty string and a
    // text that grew in between is cut to the first length.
    text.resize(static_cast<size_t>(std::max<LRESULT>(0, std::min(got, n))));
    return text;
}

bool WaitText(HWND hwnd, const std::wstring& expected, DWORD timeoutMs) {
    return WaitUntil([&] { return GetText(hwnd) == expected; }, timeoutMs);
}

bool IsEnabled(HWND hwnd) { return ::IsWindowEnabled(hwnd) != FALSE; }
bool IsVisible(HWND hwnd) { return ::IsWindowVisible(hwnd) != FALSE; }
// Only BST_CHECKED counts; an indeterminate check box reads as false.
bool IsChecked(HWND hwnd) { return Send(hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED; }
int GetProgress(HWND hwnd) { return static_cast<int>(Send(hwnd, PBM_GETPOS, 0, 0)); }

// Buttons get BM_CLICK; other classes get a mouse click at their centre. A destroyed or disabled
// control returns false.
bool Click(HWND control) {
    if (!::IsWindow(control) || !IsEnabled(control)) return false;
    if (_wcsicmp(ClassName(control).c_str(), L"Button") == 0) return ::PostMessageW(control, BM_CLICK, 0, 0) != FALSE;
    PostClickAt(control, ClientCentre(control));
    return true;
}

bool ClickLink(HWND label, int index) {
    // A registered message has the same number in every process for the same string, so the target
    // recognises it; the static registers it once.
    static const UINT msg = ::RegisterWindowMessageW(L"Tovel.InvokeLink");
    return ::IsWindow(label) && ::PostMessageW(label, msg, static_cast<WPARAM>(index), 0);
}

bool CollectRichMessage(HWND richView, int index) {
    static const UINT msg = ::RegisterWindowMessageW(L"Tovel.CollectMessage");
    return ::IsWindow(richView) && ::PostMessageW(richView, msg, static_cast<WPARAM>(index), 0);
}

// The clear is sent, so it has finished before the characters are posted; each WM_CHAR has repeat
// count 1, and success means the edit came to show exactly the text.
bool TypeText(HWND edit, const std::wstring& text, DWORD timeoutMs) {
    if (!::IsWindow(edit)) return false;
    Send(edit, EM_SETSEL, 0, -1);
    Send(edit, WM_CLEAR, 0, 0);
    for (wchar_t c : text) ::PostMessageW(edit, WM_CHAR, c, 1);
    return WaitText(edit, text, timeoutMs);
}

bool PressKey(HWND control, UINT vk) {
    if (!::IsWindow(control)) return false;
    // Bits 16 to 23 of lParam hold the scan code; the key-up adds bits 30 and 31, previous state
    // down and key being released.
    const UINT scan = ::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    ::PostMessageW(control, WM_KEYDOWN, vk, 1 | (scan << 16));
    ::PostMessageW(control, WM_KEYUP, vk, 1 | (scan << 16) | 0xC0000000u);
    return true;
}

// A list view gives one row per item and one cell per header column; a combo box gives one
// single-cell row per entry; other classes give no rows.
std::vector<std::vector<std::wstring>> ReadRows(HWND hwnd) {
    std::vector<std::vector<std::wstring>> rows;
    constexpr size_t kChars = 1024;
    if (IsListView(hwnd)) {
        const int count = static_cast<int>(Send(hwnd, LVM_GETITEMCOUNT, 0, 0));
        HWND header = reinterpret_cast<HWND>(Send(hwnd, LVM_GETHEADER, 0, 0));
        // At least one column, so a list view without a header still yields its first column.
        const int columns = std::max(1, header ? static_cast<int>(Send(header, HDM_GETITEMCOUNT, 0, 0)) : 1);
        // The remote buffer holds an LVITEMW followed by room for 1024 characters of text.
        RemoteBuffer remote(hwnd, sizeof(LVITEMW) + kChars * sizeof(wchar_t));
        if (!remote.Ok()) return rows;
        for (int r = 0; r < count; ++r) {
            std::vector<std::wstring> row;
            for (int c = 0; c < columns; ++c) {
                LVITEMW item{};
                item.iSubItem = c;
                item.cchTextMax = static_cast<int>(kChars);
                item.pszText = reinterpret_cast<wchar_t*>(remote.Ptr() + sizeof(LVITEMW));
                wchar_t buf[kChars] = {};
                // Zeroes the first remote character, so a cell that returns no text reads as empty
                // rather than as the previous cell's text.
                remote.Write(sizeof(LVITEMW), buf, sizeof(wchar_t));
                remote.Write(0, &item, sizeof(item));
                Send(hwnd, LVM_GETITEMTEXTW, r, reinterpret_cast<LPARAM>(remote.Ptr()));
                remote.Read(sizeof(LVITEMW), buf, sizeof(buf));
                // Forces termination in case the remote text filled the whole buffer.
                buf[kChars - 1] = L'\0';
                row.emplace_back(buf);
            }
            rows.push_back(std::move(row));
        }
    } else if (IsCombo(hwnd)) {
        // Combo box texts are standard messages: the system copies them
        // between processes itself.
        const int count = static_cast<int>(Send(hwnd, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            const LRESULT n = Send(hwnd, CB_GETLBTEXTLEN, i, 0);
            // CB_ERR (-1) clamps to an empty buffer; the resize to wcslen drops unused
            // terminators.
            std::wstring text(static_cast<size_t>(std::max<LRESULT>(n, 0)) + 1, L'\0');
            if (n > 0) Send(hwnd, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(&text[0]));
            text.resize(wcslen(text.c_str()));
            rows.push_back({text});
        }
    }
    return rows;
}

bool SelectItem(HWND hwnd, int index) {
    if (IsListView(hwnd)) {
        RemoteBuffer remote(hwnd, sizeof(LVITEMW));
        if (!remote.Ok()) return false;
        LVITEMW item{};
        item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        // Without single selection, all rows are first cleared (index -1 applies to every item) so
        // only the chosen row ends up selected.
        if (!(::GetWindowLongW(hwnd, GWL_STYLE) & LVS_SINGLESEL)) {
            remote.Write(0, &item, sizeof(item));  // a plain click leaves one row selected
            Send(hwnd, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(remote.Ptr()));
        }
        item.state = LVIS_SELECTED | LVIS_FOCUSED;
        remote.Write(0, &item, sizeof(item));
        // The result is whether the list view accepted the new state for that index.
        return Send(hwnd, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(remote.Ptr())) != 0;
    }
    if (IsCombo(hwnd)) {
        // CB_SETCURSEL returns the new index or CB_ERR, so an index out of range fails here.
        if (Send(hwnd, CB_SETCURSEL, static_cast<WPARAM>(index), 0) != index) return false;
        // Selecting by program tells nobody; a user's choice does.
        return ::PostMessageW(::GetParent(hwnd), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(hwnd), CBN_SELCHANGE),
                              reinterpret_cast<LPARAM>(hwnd)) != FALSE;
    }
    return false;
}

// Clears both selection and focus from every row; other classes return false.
bool ClearSelection(HWND hwnd) {
    if (!IsListView(hwnd)) return false;
    RemoteBuffer remote(hwnd, sizeof(LVITEMW));
    if (!remote.Ok()) return false;
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    remote.Write(0, &item, sizeof(item));
    return Send(hwnd, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(remote.Ptr())) != 0;
}

int GetSelectedItem(HWND hwnd) {
    // Searching from -1 starts at the first item; -1 comes back when nothing is selected.
    if (IsListView(hwnd)) return static_cast<int>(Send(hwnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    if (IsCombo(hwnd)) return static_cast<int>(Send(hwnd, CB_GETCURSEL, 0, 0));
    return -1;
}

bool ChooseMenuItem(const std::wstring& itemName, DWORD timeoutMs, DWORD pid) {
    // Each of the two waits may use the full timeout, so this can take up to twice timeoutMs.
    HWND menu = WaitTopWindow(L"Tovel_Menu", timeoutMs, pid);
    if (!menu) return false;
    HWND item = WaitControl(menu, itemName, timeoutMs);
    if (!item || !IsEnabled(item)) return false;
    PostClickAt(item, ClientCentre(item));
    return true;
}

bool WaitMessageBox(MessageBoxInfo& out, DWORD timeoutMs, DWORD pid) {
    // Takes the first visible dialog-class window of the process as the message box.
    HWND box = WaitTopWindow(L"#32770", timeoutMs, pid);
    if (!box) return false;
    out.hwnd = box;
    out.caption = GetText(box);
    out.text.clear();
    // The two control ids are tried in order and the first with non-empty text wins.
    for (int id : {0xFFFF, 100}) {
        if (HWND text = ::GetDlgItem(box, id)) {
            out.text = GetText(text);
            if (!out.text.empty()) return true;
        }
    }
    // Otherwise the first static text with words in it.
    for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (_wcsicmp(ClassName(child).c_str(), L"Static") == 0) {
            std::wstring text = GetText(child);
            if (!text.empty()) {
                out.text = text;
                break;
            }
        }
    }
    // True once a box is found, even when no text was found.
    return true;
}

bool CloseMessageBox(const MessageBoxInfo& box, int buttonId, DWORD timeoutMs) {
    if (!::IsWindow(box.hwnd)) return false;
    // Clicks the button if the box has one with that id, otherwise sends the command to the box
    // directly; success needs the box destroyed, not hidden.
    if (HWND button = ::GetDlgItem(box.hwnd, buttonId))
        ::PostMessageW(button, BM_CLICK, 0, 0);
    else
        ::PostMessageW(box.hwnd, WM_COMMAND, MAKEWPARAM(buttonId, BN_CLICKED), 0);
    return WaitUntil([&] { return !::IsWindow(box.hwnd); }, timeoutMs);
}

namespace {
// Depth-first search returning the first Edit among all descendants.
HWND FindEdit(HWND parent) {
    for (HWND child = ::FindWindowExW(parent, nullptr, nullptr, nullptr); child;
         child = ::FindWindowExW(parent, child, nullptr, nullptr)) {
        if (_wcsicmp(ClassName(child).c_str(), L"Edit") == 0) return child;
        if (HWND edit = FindEdit(child)) return edit;
    }
    return nullptr;
}

// The edit that takes the file name: inside cmb13 of an explorer-style dialog
// (under Wine a ComboBoxEx32 holding a combo box holding the edit), or the
// older dialog's edt1.
HWND FileNameEdit(HWND dialog) {
    // The first id present decides the result; a control that neither is nor holds an Edit is
    // returned itself.
    for (int id : {0x47C, 0x480}) {
        HWND control = ::GetDlgItem(dialog, id);
        if (!control) continue;
        if (_wcsicmp(ClassName(control).c_str(), L"Edit") == 0) return control;
        if (HWND edit = FindEdit(control)) return edit;
        return control;  // a combo box passes the text on to its edit
    }
    return nullptr;
}
}  // namespace

// Finds a visible dialog-class window of the process that has a file name edit; the search
// restarts on every poll.
HWND WaitFileDialog(DWORD timeoutMs, DWORD pid) {
    struct Search {
        DWORD pid;
        HWND found;
    } search{pid, nullptr};
    WaitUntil(
        [&] {
            // Cleared each poll, so a dialog from an earlier poll is never returned.
            search.found = nullptr;
            ::EnumWindows(
                [](HWND hwnd, LPARAM param) CALLBACK -> BOOL {
                    auto* s = reinterpret_cast<Search*>(param);
                    if (!::IsWindowVisible(hwnd) || ClassName(hwnd) != L"#32770") return TRUE;
                    DWORD owner = 0;
                    ::GetWindowThreadProcessId(hwnd, &owner);
                    if (s->pid && owner != s->pid) return TRUE;
                    if (!FileNameEdit(hwnd)) return TRUE;
                    s->found = hwnd;
                    return FALSE;
                },
                reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
        },
        timeoutMs);
    return search.found;
}

// Sets the file name, waits until the edit shows it exactly, then presses OK.
bool ChooseFile(HWND dialog, const std::wstring& path, DWORD timeoutMs) {
    HWND edit = ::IsWindow(dialog) ? FileNameEdit(dialog) : nullptr;
    if (!edit) return false;
    // WM_SETTEXT carries its text across processes.
    DWORD_PTR result = 0;
    if (!::SendMessageTimeoutW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()), SMTO_ABORTIFHUNG,
                               kSendTimeoutMs, &result) ||
        !WaitText(edit, path, timeoutMs))
        return false;
    if (HWND ok = ::GetDlgItem(dialog, IDOK))
        ::PostMessageW(ok, BM_CLICK, 0, 0);
    else
        ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    // Success means the dialog closed or was hidden within the timeout.
    return WaitUntil([&] { return !::IsWindow(dialog) || !::IsWindowVisible(dialog); }, timeoutMs);
}

}  // namespace tovel::driver
