#include "backup/FeatchWnd.h"

#include <shellapi.h>

#include <cwctype>
#include <mutex>

#include "backup/EarlierJobs.h"
#include "backup/FetchEnd.h"
#include "backup/FetchJob.h"
#include "backup/FetchSetup.h"
#include "backup/VerifyWnd.h"
#include "base/Log.h"
#include "host/DataSource.h"
#include "base/PathTokens.h"
#include "host/WindowSlot.h"
#include "config/ToolSettings.h"

using namespace UiLib;

C_FeatchWnd* C_FeatchWnd::s_pFeatchWnd = nullptr;

namespace {

constexpr UINT kProgressTimer = 124;
constexpr UINT WM_FETCH_ENDED = WM_APP + 124;
constexpr DWORD kFetchStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kFetchExStyle = WS_EX_CONTROLPARENT | WS_EX_CLIENTEDGE | WS_EX_WINDOWEDGE;
constexpr wchar_t kCaption[] = L"提示";
constexpr wchar_t kStartFailed[] = L"启动聊天记录获取工作失败！";
constexpr wchar_t kCopied[] = L"复制成功";
constexpr size_t kFailuresShown = 15;

bool PutOnClipboard(HWND owner, const std::wstring& text) {
    if (!::OpenClipboard(owner)) return false;
    ::EmptyClipboard();
    if (!text.empty()) {
        const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
        if (HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes)) {
            if (void* p = ::GlobalLock(memory)) {
                memcpy(p, text.c_str(), bytes);
                ::GlobalUnlock(memory);
                if (!::SetClipboardData(CF_UNICODETEXT, memory)) ::GlobalFree(memory);
            } else {
                ::GlobalFree(memory);
            }
        }
    }
    ::CloseClipboard();
    return true;
}

bool IsWebAddress(const std::wstring& url) {
    std::wstring head = url.substr(0, 8);
    for (wchar_t& c : head) c = static_cast<wchar_t>(towlower(c));
    return head.rfind(L"http://", 0) == 0 || head.rfind(L"https://", 0) == 0;
}

BOOL CALLBACK ShowMainWindow(HWND hwnd, LPARAM) {
    wchar_t className[32] = {};
    if (::GetClassNameW(hwnd, className, 32) && wcscmp(className, L"Tovel_Main") == 0) {
        ::ShowWindow(hwnd, SW_SHOW);
        ::SetForegroundWindow(hwnd);
        return FALSE;
    }
    return TRUE;
}

FetchResult UnsavedFetchResult() {
    FetchResult result;
    result.failures.push_back({L"", L"无法保存备份结果", {}});
    return result;
}

}  // namespace

// The job's callback: keeps the result and tells the window, as long as the
// window still wants to hear of it.
class C_FetchRelay final : public C_JobRelay<I_FetchCallback, FetchResult> {
public:
    using C_JobRelay::C_JobRelay;
    void OnFetchFinished(const FetchResult& result) noexcept override { Deliver(result, UnsavedFetchResult); }
};

// One backup: its relay and its job.
class C_FetchRun : public C_JobRun<C_FetchRelay, C_FetchJob> {
public:
    explicit C_FetchRun(HWND hWnd) : C_JobRun(hWnd, WM_FETCH_ENDED) {}
};

void OpenWebAddress(const std::wstring& url, const wchar_t* fallback) {
    std::wstring target = url;
    if (!IsWebAddress(target)) {
        YVO_LOG_AT("OpenWebAddress", L"\"%s\" is not a web address, opening the built-in one", target.c_str());
        target = fallback ? fallback : L"";
    }
    if (target.empty()) return;
    ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

C_FeatchWnd::C_FeatchWnd() : C_JobProgressWnd(kProgressTimer, WM_FETCH_ENDED) {
    AddNotify(L"click", L"lbl_usage4", &C_FeatchWnd::OnTransferPage);
}

C_FeatchWnd::~C_FeatchWnd() {
    if (s_pFeatchWnd == this) s_pFeatchWnd = nullptr;
}

C_FeatchWnd* C_FeatchWnd::GetObjectW(bool create) {
    if (!create) return s_pFeatchWnd;
    return WindowInSlot(
        s_pFeatchWnd, [] { return new C_FeatchWnd(); },
        [](C_FeatchWnd& w) {
            return w.Create(nullptr, L"C_FeatchWnd", kFetchStyle, kFetchExStyle, 0, 0, CW_USEDEFAULT, CW_USEDEFAULT) !=
                   nullptr;
        },
        "C_FeatchWnd::GetObjectW", L"Create C_FeatchWnd window failed");
}

int C_FeatchWnd::StartFetch(const UserDataContext& context, std::vector<std::wstring> copyAgain) {
    if (m_pRun) return 1;
    m_sourceContext = context;
    FetchPlan plan = SourcePlan(m_sourceContext);
    plan.recopy = std::move(copyAgain);
    // A cancelled job that is still ending holds the copy: the new job is
    // refused instead of waiting for it here, and the user is told so.
    auto run = std::make_unique<C_FetchRun>(m_hWnd);
    run->job = MakeFetchJob(run->relay);
    if (!run->job->Start(plan)) {
        const bool busy = tovel::DataSourceHolderCount() > 0;
        ::MessageBoxW(m_hWnd, busy ? tovel::kDataSourceBusyText : kStartFailed, kCaption,
                      busy ? MB_ICONINFORMATION : MB_ICONERROR);
        return 0;
    }
    m_pRun = std::move(run);
    return 1;
}

void C_FeatchWnd::OnTransferPage(TNotifyUI&) {
    OpenWebAddress(ReadToolSetting(tovel::kDefaultTransferUrl, L"transfer_url"), tovel::kDefaultTransferUrl);
}

// Completion step, on the UI thread after the worker's last action: the
// end state of the run, as DecideFetchEnd tells it.
void C_FeatchWnd::OnJobEnded() {
    if (!m_pRun || !m_pRun->relay.TakeResult(m_result)) return;
    RefreshProgress();
    const FetchEnd end = DecideFetchEnd(m_result);
    m_bEnded = true;
    m_bCopyRecorded = m_bCopyRecorded || end.recordsHistory;
    m_strToolFolder = tovel::GetPath(L"Exe");
    const bool complete = end.kind == FetchEndKind::Complete;
    if (m_pOk) {
        // The skin's "完成" only below a complete backup.
        if (m_strOkText.empty()) m_strOkText = m_pOk->GetText();
        m_pOk->SetText(complete ? m_strOkText.c_str() : L"关闭");
        m_pOk->SetEnabled(true);
    }
    if (CControlUI* headline = m_PaintManager.FindControl(L"lbl_usage1")) {
        headline->SetText(end.headline.c_str());
        headline->SetVisible(true);
    }
    if (CControlUI* usage = m_PaintManager.FindControl(L"lbl_usage2")) {
        // The skin's text holds one "%s" for the folder; it is not used as a
        // format, so a "%" elsewhere in the text stays as it is.
        if (m_strUsage2.empty()) m_strUsage2 = usage->GetText();
        std::wstring text = m_strUsage2;
        const size_t at = text.find(L"%s");
        if (at != std::wstring::npos) text.replace(at, 2, m_strToolFolder);
        usage->SetText(text.c_str());
        usage->SetVisible(end.showsUsage);
    }
    if (CControlUI* usage = m_PaintManager.FindControl(L"lbl_usage3")) usage->SetVisible(complete);
    if (CControlUI* usage = m_PaintManager.FindControl(L"lbl_usage4")) usage->SetVisible(complete);
    if (CControlUI* unchanged = m_PaintManager.FindControl(L"lbl_unchanged")) {
        wchar_t text[96] = {};
        swprintf(text, 96, L"%llu 个文件的大小和修改时间与原文件相同，视为未变，已跳过",
                 static_cast<unsigned long long>(m_result.filesUnchanged));
        unchanged->SetText(text);
        unchanged->SetToolTip(fetch_text::kChangedRule);
        unchanged->SetVisible(end.showsUsage && m_result.filesUnchanged > 0);
    }
    if (CControlUI* verify = m_PaintManager.FindControl(L"lbl_verify")) verify->SetVisible(end.showsUsage);
    ShowFailureLine(end.offersRetry);
}

LRESULT C_FeatchWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    // Once a run has ended, every way out (OK, the caption button, Escape,
    // cancel during a retry) tells the main window whether a copy was written.
    if (uMsg == WM_CLOSE && m_bEnded) {
        CancelJob();
        bHandled = TRUE;
        return CWindowWnd::HandleMessage(WM_CLOSE, FetchWindowResult(m_bCopyRecorded), kToolkitCloseMark);
    }
    return C_JobProgressWnd::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

void C_FeatchWnd::ShowFailureLine(bool show) {
    CControlUI* line = m_PaintManager.FindControl(L"lbl_failed");
    if (!line) return;
    line->SetVisible(show && !m_result.failures.empty());
    if (!show || m_result.failures.empty()) return;
    wchar_t text[96] = {};
    swprintf(text, 96, L"%u 项未能备份 {a}查看{/a} {a}重试{/a}", static_cast<unsigned>(m_result.failures.size()));
    line->SetText(text);
}

// Runs the failed items again on a worker of their own; the window shows
// its progress and takes its result like a backup's.
void C_FeatchWnd::RetryFailures() {
    if (m_result.failures.empty() || JobRunning()) return;
    JoinRun(std::move(m_pRun));  // it has reported: only its worker's last step is left
    // A check of the copy cancelled from this window may still be reading it.
    if (!WaitForEarlierJobs(m_hWnd, "C_FeatchWnd::RetryFailures")) return;
    auto run = std::make_unique<C_FetchRun>(m_hWnd);
    run->job = MakeFetchJob(run->relay);
    if (!run->job->StartRetry(SourcePlan(m_sourceContext), m_result.failures)) {
        ::MessageBoxW(m_hWnd, kStartFailed, kCaption, MB_ICONERROR);
        return;
    }
    m_pRun = std::move(run);
    if (m_pOk) m_pOk->SetEnabled(false);
    if (CControlUI* line = m_PaintManager.FindControl(L"lbl_failed")) line->SetVisible(false);
}

void C_FeatchWnd::ShowFailures() {
    if (m_result.failures.empty()) return;
    std::wstring all;
    std::wstring shown;
    size_t n = 0;
    for (const FetchFailure& failure : m_result.failures) {
        std::wstring line = (failure.path.empty() ? L"(备份)" : failure.path) + L"\r\n    " + failure.reason + L"\r\n";
        all += line;
        if (n++ < kFailuresShown) shown += line;
    }
    std::wstring text = L"以下 " + std::to_wstring(m_result.failures.size()) + L" 项未能备份：\r\n\r\n" + shown;
    if (m_result.failures.size() > kFailuresShown)
        text += L"……另有 " + std::to_wstring(m_result.failures.size() - kFailuresShown) + L" 项\r\n";
    text += L"\r\n是否将完整列表复制到剪贴板？";
    if (::MessageBoxW(m_hWnd, text.c_str(), kCaption, MB_ICONWARNING | MB_YESNO) == IDYES)
        (void)PutOnClipboard(m_hWnd, all);
}

void C_FeatchWnd::CopyToolFolder() {
    if (!PutOnClipboard(m_hWnd, m_strToolFolder)) return;
    ::MessageBoxW(m_hWnd, kCopied, kCaption, MB_ICONINFORMATION);
}

void C_FeatchWnd::Notify(TNotifyUI& msg) {
    if (msg.sType == L"link") {
        if (msg.pSender && msg.pSender->GetName() == L"lbl_failed") {
            if (msg.wParam == 1)
                RetryFailures();
            else
                ShowFailures();
        } else if (msg.pSender && msg.pSender->GetName() == L"lbl_verify") {
            // Not while a retry is still writing into the copy.
            if (!JobRunning()) (void)C_VerifyWnd::RunModal(m_hWnd, false);
        } else if (msg.wParam == 0) {
            CopyToolFolder();
        } else if (msg.wParam == 1 && !m_strToolFolder.empty()) {
            ::ShellExecuteW(nullptr, L"open", m_strToolFolder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        }
    }
    WindowImplBase::Notify(msg);
}

void C_FeatchWnd::OnFinalMessage(HWND hWnd) {
    C_JobProgressWnd::OnFinalMessage(hWnd);
    if (s_pFeatchWnd == this) s_pFeatchWnd = nullptr;
    delete this;
    ::EnumThreadWindows(::GetCurrentThreadId(), ShowMainWindow, 0);
}
