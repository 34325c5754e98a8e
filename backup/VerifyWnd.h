#pragma once
// The verify window: shows one run of C_VerifyJob over the copy in the tool's
// folder, then either "已校验 N 个文件，全部一致" or the list of what is
// missing, changed or damaged, with the advice to back up again. A copy
// without a manifest (made by an earlier version) is said to be so, with an
// offer to back up.
//
// How it works: like the backup window (backup/JobProgressWnd.h; timer 125).
// Checks run one at a time: while a cancelled check of an earlier window
// still ends, a new one waits for it without holding up the window, saying
// so in "lbl_info", and starts by itself on a tick of the timer once the
// earlier one has gone.
#include <memory>
#include <string>
#include <vector>

#include "backup/JobProgressWnd.h"
#include "backup/VerifyJob.h"

class C_VerifyRun;

// Modal result when the user asks for a new backup from the verify window.
constexpr UINT kVerifyBackUpAgain = 3;

class C_VerifyWnd : public C_JobProgressWnd<C_VerifyRun> {
public:
    // With create = false the current instance or null; otherwise creates the
    // instance and its native window when missing (null when that fails).
    static C_VerifyWnd* GetObjectW(bool create);

    // Verifies the current user's copy in the tool's folder in a window run
    // modally over `owner` (disabled meanwhile). `offerBackup` shows the
    // button that ends it with kVerifyBackUpAgain; `copyAgain`, when given,
    // receives the files the check found missing or damaged, which that
    // backup must copy again. The modal result, or 0 when the window could
    // not be made.
    static UINT RunModal(HWND owner, bool offerBackup, std::vector<std::wstring>* copyAgain = nullptr);

    // 1 when a job runs (already or newly) or starts once an earlier check
    // has ended, 0 when it could not be started.
    int StartVerify(const VerifyPlan& plan);

    ~C_VerifyWnd() override;

protected:
    LPCTSTR GetWindowClassName() const override { return L"Tovel_VerifyWnd"; }
    void OnFinalMessage(HWND hWnd) override;
    UiLib::CDuiString GetSkinFolder() override { return L"Skin\\"; }
    UiLib::CDuiString GetSkinFile() override { return L"Tovel_VerifyWnd.xml"; }
    void OnJobEnded() override;
    void OnProgressTick() override;

private:
    C_VerifyWnd();

    void OnBackup(UiLib::TNotifyUI& msg);

    int StartNow(const VerifyPlan& plan);
    void ShowText(const wchar_t* name, const std::wstring& text);

    bool m_bOfferBackup = true;
    std::vector<std::wstring>* m_pCopyAgain = nullptr;  // the caller's, during RunModal
    bool m_bStartPending = false;  // waiting for an earlier check to end
    VerifyPlan m_pendingPlan;

    static C_VerifyWnd* s_pVerifyWnd;
};

// The verify plan of the signed-in user: the tool's folder, the user id and
// the database key setting.
VerifyPlan CurrentVerifyPlan();

// The end text of a run: "已校验 N 个文件，全部一致", or what was found.
std::wstring VerifySummaryText(const VerifyResult& result);
// The word for a problem in the list ("缺失", "已改变", ...).
const wchar_t* VerifyProblemText(VerifyProblem problem);
