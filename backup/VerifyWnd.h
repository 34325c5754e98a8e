#pragma once
// The verify window: shows one run of C_VerifyJob over the copy in the tool's
// folder, then either "已校验 N 个文件，全部一致" or the list of what is
// missing, changed or damaged, with the advice to back up again. A copy
// without a manifest (made by an earlier version) is said to be so, with an
// offer to back up.
//
// How it works: like the backup window. The job's callback is a small relay
// that keeps the result and posts one message; the 200 ms timer reads the
// job's progress under its lock. Cancel (and any close while the job runs)
// sets the stop flag and hands the job to a small thread that releases it
// once the worker has ended, so the window can go at once.
#include <memory>

#include "backup/VerifyJob.h"
#include "platform/ui/UiLib.h"

class C_VerifyRun;

// Modal result when the user asks for a new backup from the verify window.
constexpr UINT kVerifyBackUpAgain = 3;

class C_VerifyWnd : public UiLib::WindowImplBase {
public:
    // With create = false the current instance or null; otherwise creates the
    // instance and its native window when missing (null when that fails).
    static C_VerifyWnd* GetObjectW(bool create);

    // Verifies the current user's copy in the tool's folder in a window run
    // modally over `owner` (disabled meanwhile). `offerBackup` shows the
    // button that ends it with kVerifyBackUpAgain. The modal result, or 0
    // when the window could not be made.
    static UINT RunModal(HWND owner, bool offerBackup);

    // 1 when a job runs (already or newly), 0 when it could not be started.
    int StartVerify(const VerifyPlan& plan);

    ~C_VerifyWnd() override;

protected:
    LPCTSTR GetWindowClassName() const override { return L"Tovel_VerifyWnd"; }
    void OnFinalMessage(HWND hWnd) override;
    void InitWindow() override;
    UiLib::CDuiString GetSkinFolder() override { return L"Skin\\"; }
    UiLib::CDuiString GetSkinFile() override { return L"Tovel_VerifyWnd.xml"; }
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

private:
    C_VerifyWnd();

    void OnTimer(UiLib::TNotifyUI& msg);
    void OnOk(UiLib::TNotifyUI& msg);
    void OnCancel(UiLib::TNotifyUI& msg);
    void OnBackup(UiLib::TNotifyUI& msg);

    void RefreshProgress();
    void CancelJob();
    void OnVerifyEnded();
    void ShowText(const wchar_t* name, const std::wstring& text);

    std::unique_ptr<C_VerifyRun> m_pRun;  // the job and its relay; null while none runs
    bool m_bOfferBackup = true;
    UiLib::CProgressUI* m_pProgress = nullptr;
    UiLib::CControlUI* m_pInfo = nullptr;
    UiLib::CControlUI* m_pOk = nullptr;

    static C_VerifyWnd* s_pVerifyWnd;
};

// The verify plan of the signed-in user: the tool's folder, the user id and
// the database key setting.
VerifyPlan CurrentVerifyPlan();

// The end text of a run: "已校验 N 个文件，全部一致", or what was found.
std::wstring VerifySummaryText(const VerifyResult& result);
// The word for a problem in the list ("缺失", "已改变", ...).
const wchar_t* VerifyProblemText(VerifyProblem problem);
