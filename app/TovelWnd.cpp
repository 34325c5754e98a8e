/*
 * The main window's class: it wires its buttons and menus to commands, fills in the title, version
 * and view button when first shown, and brings the live contact table up to date from the cache.
 * Each command first waits for earlier jobs, loads the live and copy data contexts, asks
 * MainCommands for the next step, then shows a prompt, the backup window, the chooser or the
 * viewer. Child windows run modally with the main window disabled or hidden while they run. The
 * one instance sits in s_pTovelWnd, and final destruction of the window posts the quit message
 * that ends start-up's loop.
 */
#include "app/TovelWnd.h"

#include <shellapi.h>

#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "app/MainCommands.h"
#include "app/ViewerLaunch.h"
#include "backup/ChooiceWnd.h"
#include "backup/DataPathWnd.h"
#include "backup/EarlierJobs.h"
#include "backup/FeatchWnd.h"
#include "backup/FetchSetup.h"
#include "backup/History.h"
#include "backup/VerifyWnd.h"
#include "config/ToolSettings.h"
#include "host/HostCalls.h"
#include "host/DataSource.h"
#include "base/Log.h"
#include "base/PathTokens.h"
#include "host/UserDataContext.h"
#include "host/UserRecord.h"
#include "host/WindowSlot.h"

using namespace UiLib;

// The slot handed to WindowInSlot for the one instance; the destructor clears it only when it
// still points at this object.
C_TovelWnd* C_TovelWnd::s_pTovelWnd = nullptr;

namespace {

constexpr DWORD kMainStyle = 0x10CF0000;  // visible overlapped frame with every frame button
constexpr DWORD kMainExStyle = 0x10300;   // control parent, client edge, window edge
constexpr wchar_t kCaption[] = L"提示";

std::wstring CurrentLoginName() {
    const UserRecord& record = CurrentUserRecord();
    // A full name field may have no terminator, so wcsnlen caps the length at kUserNameUnits.
    return std::wstring(record.szLoginName, wcsnlen(record.szLoginName, kUserNameUnits));
}

// Shows the box of `prompt` over the main window; the MessageBox result.
int ShowPrompt(HWND hWnd, tovel::MainPrompt prompt) {
    const tovel::PromptBox box = tovel::MainPromptBox(prompt, CurrentLoginName());
    return ::MessageBoxW(hWnd, box.text.c_str(), box.caption.c_str(), box.style);
}

// A child window run modally over the main window: the main window takes no
// input meanwhile, so a second command cannot start under the first.
UINT ShowModalOver(HWND hWndMain, CWindowWnd& window) {
    YvoHostCenterWindow(window.GetHWND());
    ::EnableWindow(hWndMain, FALSE);
    UINT result = window.ShowModal();
    ::EnableWindow(hWndMain, TRUE);
    return result;
}

}  // namespace

C_TovelWnd::C_TovelWnd() {
    // Seeds the C library's rand with the current time, once per main window object.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // Each entry maps a click on the named control to a handler; menu item commands arrive through
    // Notify instead.
    AddNotify(L"click", L"btn_file", &C_TovelWnd::OnFileMenu);
    AddNotify(L"click", L"btn_backup", &C_TovelWnd::OnBackupMenu);
    AddNotify(L"click", L"btn_help", &C_TovelWnd::OnHelpMenu);
    AddNotify(L"click", L"btn_view", &C_TovelWnd::OnView);
    AddNotify(L"click", L"lbl_usage", &C_TovelWnd::OnUsage);
    AddNotify(L"click", L"lbl_version", &C_TovelWnd::OnVersion);
}

C_TovelWnd::~C_TovelWnd() {
    if (s_pTovelWnd == this) s_pTovelWnd = nullptr;
}

C_TovelWnd* C_TovelWnd::GetObjectW(bool create) {
    // With create false only the slot is read and may be null; otherwise WindowInSlot gets the
    // factory, the Create call with the fixed styles, and a log tag and message.
    if (!create) return s_pTovelWnd;
    return WindowInSlot(
        s_pTovelWnd, [] { return new C_TovelWnd(); },
        [](C_TovelWnd& w) { return w.Create(nullptr, L"Tovel_Main", kMainStyle, kMainExStyle) != nullptr; },
        "C_TovelWnd::GetObjectW", L"Create TovelWnd window failed");
}

void C_TovelWnd::OnFinalMessage(HWND hWnd) {
    WindowImplBase::OnFinalMessage(hWnd);
    // Start-up deletes the object once its message loop has ended.
    ::PostQuitMessage(0);
}

void C_TovelWnd::InitWindow() {
    ScaleFontsToScreen();
    // Looked up before ShowVersion, which writes into it; a skin without lbl_version simply shows
    // no version.
    m_pVersion = m_PaintManager.FindControl(L"lbl_version");
    RefreshViewButton();
    // The native title is cleared and the skin's title control gets the login name in brackets,
    // e.g. "Records" becomes "Records[user01]".
    m_PaintManager.SetTitle(L"");
    if (CControlUI* title = m_PaintManager.FindControl(L"title")) {
        CDuiString text = title->GetText();
        text += L"[";
        text += CurrentLoginName();
        text += L"]";
        title->SetText(text.c_str());
    }
    ShowVersion();
    // Runs last, after the window's content is filled; each of its steps gives up silently.
    SyncLiveContacts();
}

void C_TovelWnd::ShowVersion() {
    wchar_t exePath[MAX_PATH] = {};
    DWORD n = ::GetModuleFileNameW(nullptr, exePath, MAX_PATH);
    // A result equal to MAX_PATH means the path was cut, so no version is read.
    if (n == 0 || n >= MAX_PATH) return;
    DWORD handle = 0;
    DWORD size = ::GetFileVersionInfoSizeW(exePath, &handle);
    if (size == 0) return;
    std::vector<BYTE> block(size);
    if (!::GetFileVersionInfoW(exePath, 0, size, block.data())) return;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT infoSize = 0;
    // The root query "\\" yields the fixed file information; a missing or short block leaves the
    // label as the skin set it.
    if (!::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &infoSize) || !info ||
        infoSize < sizeof(VS_FIXEDFILEINFO))
        return;
    wchar_t version[64] = {};
    swprintf(version, 64, L"V%d.%d.%d.%d", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
             HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
    if (m_pVersion) m_pVersion->SetText(version);
}

// The live contact table gets every colleague's name from the cache; the
// cache's modification time is kept per user as a stamp of the last run.
void C_TovelWnd::SyncLiveContacts() {
    UserDataContext live;
    if (!LoadContextOf(tovel::DataSet::Live, live)) return;
    if (!HasValidDatabases(live)) return;
    // Nothing is stored when syncing fails, so the stored stamp remains that of the last
    // successful sync.
    if (!SyncUser(live.contactsDbPath, live.cacheDbPath)) return;
    unsigned long long stamp = 0;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (::GetFileAttributesExW(live.cacheDbPath.c_str(), GetFileExInfoStandard, &data)) {
        ULARGE_INTEGER t;
        t.LowPart = data.ftLastWriteTime.dwLowDateTime;
        t.HighPart = data.ftLastWriteTime.dwHighDateTime;
        constexpr unsigned long long kEpochDifference = 116444736000000000ull;  // 1601 -> 1970, 100 ns units
        // Whole seconds since 1970: a write time of 116444736000000000 + 25000000 gives 2. A time
        // before 1970 or a failed attribute read leaves 0, which is still stored.
        if (t.QuadPart >= kEpochDifference) stamp = (t.QuadPart - kEpochDifference) / 10000000ull;
    }
    wchar_t text[32] = {};
    swprintf(text, 32, L"%llu", stamp);
    const std::wstring loginName = CurrentLoginName();
    // The stamp is stored together with the login name, so each user keeps their own.
    if (!WriteToolSetting(text, loginName.c_str()))
        YVO_LOG_AT("C_TovelWnd::InitWindow", L"Cannot store the contact stamp of \"%s\"", loginName.c_str());
}

void C_TovelWnd::RefreshViewButton() {
    std::vector<UserRecord> history;
    (void)LoadHistory(history);
    const std::optional<uint32_t> historyTime = tovel::HistoryTimeOf(history, CurrentUserRecord().dwUserId);
    // Without an entry m_dwHistoryTime keeps its earlier value; RunView hands it to the chooser as
    // the date to show.
    if (historyTime) m_dwHistoryTime = *historyTime;
    bool enable = historyTime.has_value();
    if (!enable) {
        UserDataContext live;
        (void)LoadContextOf(tovel::DataSet::Live, live);
        // Live data is loaded only when no history entry exists; an unloaded context goes to
        // HasValidDatabases all the same.
        enable = HasValidDatabases(live);
    }
    if (CControlUI* view = m_PaintManager.FindControl(L"btn_view")) view->SetEnabled(enable);
}

LRESULT C_TovelWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    // The tool ends only once every job has ended: a cancelled backup, retry
    // or check still finishing its step is never cut off mid-write.
    if (uMsg == WM_CLOSE && !WaitForEarlierJobs(m_hWnd, "C_TovelWnd::Close")) {
        // Swallowing WM_CLOSE keeps the window open when the wait for earlier jobs did not
        // succeed.
        bHandled = TRUE;
        return 0;
    }
    if (uMsg == WM_MENUCLICK) {
        // The menu window's click is passed on through SendMenuNotify; Notify picks up the
        // resulting menu_msg, whose sender name and user data select the command.
        SendMenuNotify(wParam, lParam);
        bHandled = TRUE;
        return 0;
    }
    return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

void C_TovelWnd::Notify(TNotifyUI& msg) {
    // The base class still receives every notification, menu ones included.
    if (msg.sType == L"menu_msg" && msg.pSender) OnMenuCommand(msg.pSender->GetName(), msg.pSender->GetUserData());
    WindowImplBase::Notify(msg);
}

void C_TovelWnd::OnMenuCommand(const CDuiString& owner, const CDuiString& item) {
    if (owner == L"btn_file" && item == L"menu_exit") {
        Close(1);
    } else if (owner == L"btn_backup" && item == L"menu_backup") {
        RunBackup();
    } else if (owner == L"btn_backup" && item == L"menu_verify") {
        // Verify needs the data sets, so it waits for earlier jobs like the other commands.
        if (!WaitForEarlierJobs(m_hWnd, "C_TovelWnd::Notify")) return;
        std::vector<std::wstring> copyAgain;
        // Only the back-up-again result starts a backup, handing it the files Verify listed;
        // RunBackup waits for earlier jobs again.
        if (C_VerifyWnd::RunModal(m_hWnd, true, &copyAgain) == kVerifyBackUpAgain) RunBackup(std::move(copyAgain));
    } else if (owner == L"btn_help" && item == L"menu_help") {
        OpenHelpPage();
    }
}

void C_TovelWnd::OnFileMenu(TNotifyUI& msg) { ShowMenu(msg.pSender, L"Tovel_MenuFile.xml"); }
void C_TovelWnd::OnBackupMenu(TNotifyUI& msg) { ShowMenu(msg.pSender, L"Tovel_MenuBackup.xml"); }
void C_TovelWnd::OnHelpMenu(TNotifyUI& msg) { ShowMenu(msg.pSender, L"Tovel_MenuHelp.xml"); }
void C_TovelWnd::OnView(TNotifyUI&) { RunView(); }
void C_TovelWnd::OnUsage(TNotifyUI&) { OpenHelpPage(); }

void C_TovelWnd::OnVersion(TNotifyUI&) {
    // The window reads both data sets: not while a job holds one of them.
    if (!WaitForEarlierJobs(m_hWnd, "C_TovelWnd::OnVersion")) return;
    C_PathWnd* paths = C_PathWnd::GetObjectW();
    if (!paths) return;
    (void)ShowModalOver(m_hWnd, *paths);
}

void C_TovelWnd::ShowMenu(CControlUI* pButton, LPCTSTR pctszMenuFile) {
    if (!pButton) return;
    const RECT rc = pButton->GetPos();
    POINT pt{rc.left, rc.bottom};
    ::ClientToScreen(m_hWnd, &pt);
    // The menu file name is put after the $(Skin) token and the whole path is expanded.
    const std::wstring menuFile = tovel::ExpandTokens(std::wstring(L"$(Skin)") + pctszMenuFile);
    auto* menu = new CMenuWnd(m_hWnd);
    if (!menu->Init(nullptr, menuFile.c_str(), L"xml", pt, pButton, YvoHostGetLanguage(0))) return;
    RECT rcMenu{};
    // Moves the menu so its top-left corner sits at the button's bottom-left corner, keeping the
    // menu's own size.
    if (::GetWindowRect(menu->GetHWND(), &rcMenu))
        ::MoveWindow(menu->GetHWND(), pt.x, pt.y, rcMenu.right - rcMenu.left, rcMenu.bottom - rcMenu.top, TRUE);
}

void C_TovelWnd::OpenHelpPage() {
    // The usage_url setting, or the default when it has none; the default is passed again as
    // OpenWebAddress's fallback.
    const std::wstring url = ReadToolSetting(tovel::kDefaultUsageUrl, L"usage_url");
    OpenWebAddress(url, tovel::kDefaultUsageUrl);
}

void C_TovelWnd::RunBackup(std::vector<std::wstring> copyAgain) {
    using tovel::BackupStep;
    using tovel::MainPrompt;
    if (!WaitForEarlierJobs(m_hWnd, "C_TovelWnd::Notify")) return;
    UserDataContext live;
    const bool liveLoaded = LoadContextOf(tovel::DataSet::Live, live);
    // Databases are checked only for a loaded context: an unloaded one stops silently, an
    // incomplete one is reported.
    const BackupStep onLive = tovel::BackupStepForLive(liveLoaded, liveLoaded && HasValidDatabases(live));
    if (onLive == BackupStep::ReportNoRecords) (void)ShowPrompt(m_hWnd, MainPrompt::NoRecordsForBackup);
    // Only LookAtCopy goes on; Stop and ReportNoRecords end the command here.
    if (onLive != BackupStep::LookAtCopy) return;
    UserDataContext copy;
    (void)LoadContextOf(tovel::DataSet::Copy, copy);
    // The overwrite question is asked only for a complete copy, since && skips it otherwise; any
    // answer but OK ends the command.
    if (tovel::BackupStepForCopy(HasValidDatabases(copy)) == BackupStep::ConfirmOverwrite &&
        !tovel::PromptLetsGoOn(MainPrompt::OverwriteCopy, ShowPrompt(m_hWnd, MainPrompt::OverwriteCopy)))
        return;

    C_FeatchWnd* fetch = C_FeatchWnd::GetObjectW(true);
    if (!fetch) return;
    ::ShowWindow(m_hWnd, SW_HIDE);
    (void)fetch->StartFetch(live, std::move(copyAgain));
    YvoHostCenterWindow(fetch->GetHWND());
    if (!tovel::BackupFinished(fetch->ShowModal())) return;

    // The current user's record is changed in place, so it holds the new folder even when saving
    // fails; RefreshViewButton then reads the stored history.
    if (!tovel::RecordFinishedBackup(CurrentUserRecord(), live.receivedFilesFolder, &SaveHistory))
        YVO_LOG_AT("C_TovelWnd::RunBackup", L"The finished backup could not be recorded");
    RefreshViewButton();
}

void C_TovelWnd::RunView() {
    using tovel::ViewStep;
    if (!WaitForEarlierJobs(m_hWnd, "C_TovelWnd::Notify")) return;
    const UserRecord& record = CurrentUserRecord();
    SetLoginTokens(CurrentLoginName().c_str(), record.dwUserId);
    // The live context, and the copy's with the data-root variables pointing
    // into the tool's folder while it loads.
    UserDataContext live;
    UserDataContext copy;
    (void)LoadContextOf(tovel::DataSet::Live, live);
    (void)LoadContextOf(tovel::DataSet::Copy, copy);
    ViewStep step = tovel::ViewStepFor(HasValidDatabases(live), HasValidDatabases(copy));
    if (step == ViewStep::ReportNoRecords) {
        (void)ShowPrompt(m_hWnd, tovel::MainPrompt::NoRecordsForView);
        return;
    }
    if (step == ViewStep::AskChooser) {
        std::optional<UINT> result;
        // When no chooser can be created, result stays empty, which ViewStepForChooser turns into
        // the live data.
        if (C_ChooiceWnd* chooser = C_ChooiceWnd::GetObjectW(static_cast<int64_t>(m_dwHistoryTime)))
            result = ShowModalOver(m_hWnd, *chooser);
        step = tovel::ViewStepForChooser(result);
    }
    // Stop and any other step end the command without opening a viewer.
    if (step == ViewStep::OpenLive || step == ViewStep::OpenCopy) (void)OpenViewer(m_hWnd, step == ViewStep::OpenLive);
}
