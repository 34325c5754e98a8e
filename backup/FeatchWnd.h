#pragma once
// The backup window: shows one backup while C_FetchJob runs it on a worker
// thread, then tells the user where the copy lies and how to carry it.
//
// How it works: StartFetch hands the live context to a job run behind the
// window as backup/JobProgressWnd.h tells (timer 124 for the progress; the
// completion step when the job has ended; cancel and any close while the job
// runs let the job end without the window). The job keeps the copy selected
// until its worker has ended; meanwhile no other backup or viewer can take
// the data source (see host/DataSource.h).
#include <memory>
#include <string>
#include <vector>

#include "backup/FetchContext.h"
#include "backup/JobProgressWnd.h"
#include "host/UserDataContext.h"

class C_FetchRun;

// Opens a web address from the settings with the shell verb "open". Only
// http and https addresses are opened; anything else (a program or a file
// put into the settings file) is logged and `fallback` is opened instead.
void OpenWebAddress(const std::wstring& url, const wchar_t* fallback);

class C_FeatchWnd : public C_JobProgressWnd<C_FetchRun> {
public:
    // With create = false the current instance or null; otherwise creates the
    // instance and its native window when missing (null when that fails).
    static C_FeatchWnd* GetObjectW(bool create);

    // Starts the backup of `context` (the live data). 1 when a job runs
    // (already or newly), 0 when the worker could not be started.
    // `copyAgain`: files of the copy (relative to the tool's folder) to copy
    // again even when they look unchanged.
    int StartFetch(const UserDataContext& context, std::vector<std::wstring> copyAgain = {});

    ~C_FeatchWnd() override;

protected:
    LPCTSTR GetWindowClassName() const override { return L"Tovel_Fetch"; }
    void OnFinalMessage(HWND hWnd) override;
    UiLib::CDuiString GetSkinFolder() override { return L"Skin\\"; }
    UiLib::CDuiString GetSkinFile() override { return L"Tovel_Fetch.xml"; }
    void OnJobEnded() override;
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    void Notify(UiLib::TNotifyUI& msg) override;

private:
    C_FeatchWnd();

    void OnTransferPage(UiLib::TNotifyUI& msg);

    void ShowFailureLine(bool show);
    void ShowFailures();
    void RetryFailures();
    void CopyToolFolder();

    UserDataContext m_sourceContext;  // the live context handed in by StartFetch
    std::wstring m_strToolFolder;     // "$(Exe)" once the job has ended
    FetchResult m_result;             // what the ended job reported
    std::wstring m_strUsage2;         // the skin's text of "lbl_usage2", with its "%s"
    std::wstring m_strOkText;         // the skin's text of "btn_ok"
    bool m_bEnded = false;            // a run of this window has ended
    bool m_bCopyRecorded = false;     // a run of this window wrote a copy: closing records it

    static C_FeatchWnd* s_pFeatchWnd;
};
