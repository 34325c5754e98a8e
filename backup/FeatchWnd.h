#pragma once
// The backup window: shows one backup while C_FetchJob runs it on a worker
// thread, then tells the user where the copy lies and how to carry it.
//
// How it works: StartFetch hands the live context to a job whose callback is
// a small relay object, not the window. The window's 200 ms timer 124 reads
// the job's progress under its lock. When the worker ends, the relay keeps
// the result and posts one message; the completion step then runs on the UI
// thread. Cancel (and any close while the job runs) sets the job's stop flag
// and detaches the relay from the window; the job and the relay are then
// released on a small thread of their own once the worker has ended, so the
// window can go at once and the worker never touches a deleted object.
#include <memory>
#include <string>

#include "backup/FetchContext.h"
#include "host/UserDataContext.h"
#include "platform/ui/UiLib.h"

class C_FetchRun;

// Opens a web address from the settings with the shell verb "open". Only
// http and https addresses are opened; anything else (a program or a file
// put into the settings file) is logged and `fallback` is opened instead.
void OpenWebAddress(const std::wstring& url, const wchar_t* fallback);

class C_FeatchWnd : public UiLib::WindowImplBase {
public:
    // With create = false the current instance or null; otherwise creates the
    // instance and its native window when missing (null when that fails).
    static C_FeatchWnd* GetObjectW(bool create);

    // Starts the backup of `context` (the live data). 1 when a job runs
    // (already or newly), 0 when the worker could not be started.
    int StartFetch(const UserDataContext& context);

    ~C_FeatchWnd() override;

protected:
    LPCTSTR GetWindowClassName() const override { return L"Tovel_Fetch"; }
    void OnFinalMessage(HWND hWnd) override;
    void InitWindow() override;
    UiLib::CDuiString GetSkinFolder() override { return L"Skin\\"; }
    UiLib::CDuiString GetSkinFile() override { return L"Tovel_Fetch.xml"; }
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    void Notify(UiLib::TNotifyUI& msg) override;

private:
    C_FeatchWnd();

    void OnTimer(UiLib::TNotifyUI& msg);
    void OnOk(UiLib::TNotifyUI& msg);
    void OnCancel(UiLib::TNotifyUI& msg);
    void OnTransferPage(UiLib::TNotifyUI& msg);

    void RefreshProgress();
    void CancelJob();
    void OnFetchEnded();
    void ShowFailureLine();
    void ShowFailures();
    void RetryFailures();
    void CopyToolFolder();

    std::unique_ptr<C_FetchRun> m_pRun;     // the job and its relay; null while none runs
    UserDataContext m_sourceContext;        // the live context handed in by StartFetch
    std::wstring m_strToolFolder;           // "$(Exe)" once the job has ended
    FetchResult m_result;                   // what the ended job reported
    UiLib::CProgressUI* m_pProgress = nullptr;
    UiLib::CControlUI* m_pInfo = nullptr;
    UiLib::CControlUI* m_pOk = nullptr;

    static C_FeatchWnd* s_pFeatchWnd;
};
