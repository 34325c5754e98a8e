#include "backup/EarlierJobs.h"

#include <cwchar>

#include "base/Log.h"
#include "host/WindowJob.h"

namespace {

constexpr wchar_t kCaption[] = L"提示";

// The owner of the box shown while an earlier job ends.
HWND s_hWndWaiting = nullptr;

BOOL CALLBACK CloseWaitingBox(HWND hwnd, LPARAM) {
    wchar_t className[16] = {};
    if (::GetClassNameW(hwnd, className, 16) && wcscmp(className, L"#32770") == 0 &&
        ::GetWindow(hwnd, GW_OWNER) == s_hWndWaiting) {
        ::PostMessageW(hwnd, WM_COMMAND, IDOK, 0);
        return FALSE;
    }
    return TRUE;
}

// Runs in the box's own message loop: once every job has ended, the box
// closes as if OK had been chosen.
VOID CALLBACK CloseWaitingBoxWhenEnded(HWND, UINT, UINT_PTR, DWORD) {
    if (EarlierJobsEnded()) ::EnumThreadWindows(::GetCurrentThreadId(), CloseWaitingBox, 0);
}

}  // namespace

bool WaitForEarlierJobs(HWND owner, const char* label) {
    while (!EarlierJobsEnded()) {
        YVO_LOG_AT(label, L"Waiting for an earlier job; the data source is held by \"%s\"",
                   tovel::DataSourceHolders().c_str());
        s_hWndWaiting = owner;
        const UINT_PTR timer = ::SetTimer(nullptr, 0, 100, CloseWaitingBoxWhenEnded);
        const int answer = ::MessageBoxW(owner, kWaitingForEarlierJobText, kCaption, MB_ICONINFORMATION | MB_OKCANCEL);
        if (timer) ::KillTimer(nullptr, timer);
        s_hWndWaiting = nullptr;
        if (answer != IDOK) return false;
    }
    return true;
}
