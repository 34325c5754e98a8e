/*
 * Checks a backup in a modal window. RunModal gets or creates the single window, starts a
 * C_VerifyJob with the signed-in user's plan, and shows the window modally. The job reports
 * through C_VerifyRelay, and the end reaches the window as WM_VERIFY_ENDED. OnJobEnded then takes
 * the result, enables OK, disables cancel and fills in the summary, problem list and advice. While
 * an earlier run has not ended, the plan is parked and OnProgressTick starts it later. The single
 * instance is kept in s_pVerifyWnd and cleared when the window goes.
 */
#include "backup/VerifyWnd.h"

#include <mutex>

#include "config/ToolSettings.h"
#include "host/HostCalls.h"
#include "base/Log.h"
#include "base/PathTokens.h"
#include "host/UserRecord.h"
#include "host/WindowSlot.h"

using namespace UiLib;

C_VerifyWnd* C_VerifyWnd::s_pVerifyWnd = nullptr;

namespace {

constexpr UINT kProgressTimer = 125;
constexpr UINT WM_VERIFY_ENDED = WM_APP + 125;
constexpr DWORD kVerifyStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kVerifyExStyle = WS_EX_CONTROLPARENT | WS_EX_CLIENTEDGE | WS_EX_WINDOWEDGE;
constexpr wchar_t kCaption[] = L"提示";
constexpr wchar_t kStartFailed[] = L"启动备份校验失败！";
constexpr wchar_t kNoManifest[] = L"这份备份由早期版本制作，没有校验清单，无法校验。";
constexpr wchar_t kNoManifestAdvice[] = L"重新备份一次，以后即可随时校验。";
constexpr wchar_t kProblemAdvice[] = L"备份不完整或已改变，请重新备份聊天记录。";

// This result is given to Deliver for the case where the job's own result cannot be kept.
// manifestFound is true, so the summary counts the one issue instead of reporting a missing
// manifest, and the advice chosen is kProblemAdvice.
VerifyResult UnsavedVerifyResult() {
    VerifyResult result;
    result.manifestFound = true;
    result.issues.push_back({VerifyProblem::Unreadable, L"", L"校验结果无法保存"});
    return result;
}

}  // namespace

// The job's callback: keeps the result and tells the window, as long as the
// window still wants to hear of it.
class C_VerifyRelay final : public C_JobRelay<I_VerifyCallback, VerifyResult> {
public:
    using C_JobRelay::C_JobRelay;
    void OnVerifyFinished(const VerifyResult& result) noexcept override { Deliver(result, UnsavedVerifyResult); }
};

// One check: its relay and its job.
class C_VerifyRun : public C_JobRun<C_VerifyRelay, C_VerifyJob> {
public:
    explicit C_VerifyRun(HWND hWnd) : C_JobRun(hWnd, WM_VERIFY_ENDED) {}
};

VerifyPlan CurrentVerifyPlan() {
    VerifyPlan plan;
    plan.toolFolder = tovel::GetPath(L"Exe");
    plan.userId = CurrentUserRecord().dwUserId;
    plan.databaseKey = tovel::GetDatabaseKey();
    return plan;
}

// Every enumerator has a case; the empty string after the switch covers values outside the
// enumeration.
const wchar_t* VerifyProblemText(VerifyProblem problem) {
    switch (problem) {
    case VerifyProblem::Missing: return L"缺失";
    case VerifyProblem::Changed: return L"已改变";
    case VerifyProblem::Unreadable: return L"无法读取";
    case VerifyProblem::Damaged: return L"已损坏";
    case VerifyProblem::BadLine: return L"清单行有误";
    case VerifyProblem::NotBackedUp: return L"未能备份";
    case VerifyProblem::Unlisted: return L"未受校验";
    }
    return L"";
}

std::wstring VerifySummaryText(const VerifyResult& result) {
    // The order matters: the missing-manifest text is used only when no issues were recorded. With
    // issues, the count text is shown even without a manifest, e.g. 120 files checked with 2
    // issues reports both numbers.
    if (!result.manifestFound && result.issues.empty()) return kNoManifest;
    if (result.issues.empty()) return L"已校验 " + std::to_wstring(result.filesChecked) + L" 个文件，全部一致";
    return L"已校验 " + std::to_wstring(result.filesChecked) + L" 个文件，发现 " +
           std::to_wstring(result.issues.size()) + L" 个问题：";
}

C_VerifyWnd::C_VerifyWnd() : C_JobProgressWnd(kProgressTimer, WM_VERIFY_ENDED) {
    AddNotify(L"click", L"btn_backup", &C_VerifyWnd::OnBackup);
}

C_VerifyWnd::~C_VerifyWnd() {
    // The slot is cleared only if it still points here, so a newer instance is not forgotten.
    if (s_pVerifyWnd == this) s_pVerifyWnd = nullptr;
}

C_VerifyWnd* C_VerifyWnd::GetObjectW(bool create) {
    if (!create) return s_pVerifyWnd;
    return WindowInSlot(
        s_pVerifyWnd, [] { return new C_VerifyWnd(); },
        [](C_VerifyWnd& w) {
            return w.Create(nullptr, L"C_VerifyWnd", kVerifyStyle, kVerifyExStyle, 0, 0, CW_USEDEFAULT,
                            CW_USEDEFAULT) != nullptr;
        },
        "C_VerifyWnd::GetObjectW", L"Create C_VerifyWnd window failed");
}

UINT C_VerifyWnd::RunModal(HWND owner, bool offerBackup, std::vector<std::wstring>* copyAgain) {
    C_VerifyWnd* window = GetObjectW(true);
    // Returns 0 when the window could not be made, which is the documented failure result.
    if (!window) return 0;
    window->m_pCopyAgain = copyAgain;
    window->m_bOfferBackup = offerBackup;
    (void)window->StartVerify(CurrentVerifyPlan());
    YvoHostCenterWindow(window->GetHWND());
    // The owner is disabled only if it was enabled, so an owner that was already disabled is not
    // enabled afterwards.
    const bool ownerEnabled = owner && ::IsWindowEnabled(owner);
    if (ownerEnabled) ::EnableWindow(owner, FALSE);
    const UINT result = window->ShowModal();
    if (ownerEnabled) ::EnableWindow(owner, TRUE);
    return result;
}

int C_VerifyWnd::StartVerify(const VerifyPlan& plan) {
    // A running or waiting check is never started twice; returning 1 reports it as under way.
    if (m_pRun || m_bStartPending) return 1;
    // Without a progress timer to start it later, it starts at once.
    if (m_pProgress && !EarlierReleaseEnded<C_VerifyRun>()) {
        // The plan is copied because the caller's plan may be gone by the tick that starts it.
        m_pendingPlan = plan;
        m_bStartPending = true;
        if (m_pInfo) m_pInfo->SetText(kWaitingForEarlierJobText);
        return 1;
    }
    return StartNow(plan);
}

void C_VerifyWnd::OnProgressTick() {
    if (!m_bStartPending || !EarlierReleaseEnded<C_VerifyRun>()) return;
    // The flag is cleared before starting, so a failing start shows its message once instead of on
    // every tick.
    m_bStartPending = false;
    (void)StartNow(m_pendingPlan);
}

int C_VerifyWnd::StartNow(const VerifyPlan& plan) {
    auto run = std::make_unique<C_VerifyRun>(m_hWnd);
    // The job gets this run's relay, so its callback lands in the run that owns it.
    run->job = std::make_unique<C_VerifyJob>(run->relay, FetchServices::FromToolFolder());
    if (!run->job->Start(plan)) {
        ::MessageBoxW(m_hWnd, kStartFailed, kCaption, MB_ICONERROR);
        return 0;
    }
    // m_pRun is set only after a successful Start. On failure the run is destroyed here, and
    // StartVerify can be called again.
    m_pRun = std::move(run);
    return 1;
}

void C_VerifyWnd::OnBackup(TNotifyUI&) {
    // The job is cancelled first so the check does not go on after the window ends with
    // kVerifyBackUpAgain.
    CancelJob();
    Close(kVerifyBackUpAgain);
}

void C_VerifyWnd::ShowText(const wchar_t* name, const std::wstring& text) {
    // Controls missing from the skin are skipped instead of failing.
    if (CControlUI* control = m_PaintManager.FindControl(name)) {
        control->SetText(text.c_str());
        control->SetVisible(true);
    }
}

// End of the run, on the UI thread after the worker's last action.
void C_VerifyWnd::OnJobEnded() {
    VerifyResult result;
    // Nothing changes when there is no run or TakeResult yields nothing, so a repeated end message
    // has no effect.
    if (!m_pRun || !m_pRun->relay.TakeResult(result)) return;
    RefreshProgress();
    if (m_pOk) m_pOk->SetEnabled(true);
    if (CControlUI* cancel = m_PaintManager.FindControl(L"btn_cancel")) cancel->SetEnabled(false);
    ShowText(L"lbl_result", VerifySummaryText(result));
    // The caller's list is filled before the Whole() return, so it is overwritten on every ended
    // run, whole or not.
    if (m_pCopyAgain) *m_pCopyAgain = result.FilesToCopyAgain();
    if (result.Whole()) return;
    if (!result.issues.empty()) {
        auto* list = static_cast<CListUI*>(m_PaintManager.FindControl(L"lst_problems"));
        // The static_cast is relied on only after GetInterface confirms the control is a list;
        // otherwise no rows are added.
        if (list && !list->GetInterface(L"List")) list = nullptr;
        if (list) {
            for (const VerifyIssue& issue : result.issues) {
                auto* row = new CListTextElementUI;
                // Rows the list accepts belong to it. A refused row is freed here, and the
                // remaining issues are not listed.
                if (!list->Add(row)) {
                    delete row;
                    break;
                }
                row->SetText(0, issue.path.c_str());
                row->SetText(1, VerifyProblemText(issue.problem));
                row->SetText(2, issue.detail.c_str());
            }
            list->SetVisible(true);
        }
    }
    ShowText(L"lbl_advice", result.manifestFound ? kProblemAdvice : kNoManifestAdvice);
    if (m_bOfferBackup)
        if (CControlUI* backup = m_PaintManager.FindControl(L"btn_backup")) backup->SetVisible(true);
}

void C_VerifyWnd::OnFinalMessage(HWND hWnd) {
    // The pending start is dropped before the base class tears down, so nothing is started for a
    // window that is going away.
    m_bStartPending = false;
    C_JobProgressWnd::OnFinalMessage(hWnd);
    if (s_pVerifyWnd == this) s_pVerifyWnd = nullptr;
    // The window frees itself on its final message. The slot was cleared just before this, so
    // GetObjectW makes a new instance next time.
    delete this;
}
