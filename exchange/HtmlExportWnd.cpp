/*
 * Runs the web page export or archive update for one request. InitWindow decides from the folder
 * whether an archive of this tool is there and words the prompt and Start button to match. OnStart
 * builds the archive options and a source over the engine services, then starts WriteHtmlArchive
 * on a worker through StartJob. The worker and the window share the Job held in m_job: the worker
 * fills progress and result, the timer reads progress every 200 ms, and ShowOutcome reads the
 * result. Stop only raises the progress stop flag, which cancel, the ending and the window's last
 * message all use.
 */
#include "exchange/HtmlExportWnd.h"

#include <algorithm>

#include "exchange/ExchangeWindows.h"
#include "exchange/HtmlArchiveStore.h"

using namespace UiLib;

namespace {

constexpr UINT kProgressTimer = 0x4801;
constexpr UINT kProgressPeriodMs = 200;
constexpr size_t kShownFailures = 30;

std::wstring Scope(const HtmlExportRequest& request) {
    return request.oneSession ? L"当前会话" : L"全部会话（所有类型）";
}

// The archive the export would update: the chosen folder, or its subfolder of the new name.
std::wstring ArchiveFolder(const HtmlExportRequest& request) {
    std::wstring folder = request.folder;
    // Adds a separator so that the archive test and the concatenation with the new name form real
    // paths: "D:\out" becomes "D:\out\", and the subfolder tested is "D:\out\" plus the new name.
    // An empty folder stays empty.
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    // The chosen folder wins; its subfolder is tested only when the folder itself is not an
    // archive. Both results end in a separator, and an empty result means a fresh export.
    if (HoldsHtmlArchive(folder)) return folder;
    if (!request.newFolderName.empty() && HoldsHtmlArchive(folder + request.newFolderName))
        return folder + request.newFolderName + L"\\";
    return L"";
}

}  // namespace

// The timer notification is registered for every control name, so OnTimer must filter it by timer
// id.
C_HtmlExportWnd::C_HtmlExportWnd(const HtmlExportRequest& request) : m_request(request) {
    AddNotify(L"click", L"btn_start", &C_HtmlExportWnd::OnStart);
    AddNotify(L"click", L"btn_cancel", &C_HtmlExportWnd::OnCancel);
    AddNotify(L"click", L"btn_close", &C_HtmlExportWnd::OnClose);
    AddNotify(L"timer", L"", &C_HtmlExportWnd::OnTimer);
}

C_HtmlExportWnd::~C_HtmlExportWnd() { Stop(); }

void C_HtmlExportWnd::InitWindow() {
    ScaleFontsToScreen();
    m_pPrompt = m_PaintManager.FindControl(L"lbl_prompt");
    m_pProgress = m_PaintManager.FindControl(L"lbl_progress");
    m_pFailures = m_PaintManager.FindControl(L"lbl_failures");
    m_pLinkFiles = m_PaintManager.FindControl(L"chk_link_files");
    m_pStart = m_PaintManager.FindControl(L"btn_start");
    m_pCancel = m_PaintManager.FindControl(L"btn_cancel");
    m_pClose = m_PaintManager.FindControl(L"btn_close");
    LoadLanguage();
    const std::wstring archive = ArchiveFolder(m_request);
    if (!archive.empty()) {
        // An archive of this tool is there: it gets the new messages, keeps every one it has.
        if (m_pPrompt) m_pPrompt->SetText((L"更新网页存档（保留其中已有的消息，加入新消息）：\n" + archive).c_str());
        if (m_pStart) m_pStart->SetText(L"更新网页存档");
    } else if (m_pPrompt) {
        m_pPrompt->SetText((L"导出" + Scope(m_request) + L"为网页，保存到：\n" + m_request.folder).c_str());
    }
}

void C_HtmlExportWnd::OnStart(TNotifyUI&) {
    // A second click while a job exists is ignored.
    if (m_job) return;
    auto* check = m_pLinkFiles ? static_cast<COptionUI*>(m_pLinkFiles->GetInterface(L"Option")) : nullptr;
    HtmlArchiveOptions options;
    options.folder = m_request.folder;
    options.newFolderName = m_request.newFolderName;
    options.kinds = {0, 1, 2, 3, 4, 5, 6, 7};
    // A ticked box means the pages link to the files where they lie. A missing control, or one
    // that is not an option control, leaves copying on.
    options.copyAttachments = !(check && check->IsSelected());
    options.filesFolder = m_request.filesFolder;
    options.trustedFolders = m_request.trustedFolders;
    options.ownUserId = m_request.ownUserId;
    options.emoticonFolder = m_request.emoticonFolder;
    C_EngineArchiveSource::Services services{m_request.contacts, m_request.msgMgr, m_request.sessionMgr,
                                             m_request.fileMgr, m_request.smsMgr};
    auto source = std::make_shared<C_EngineArchiveSource>(services, m_request.ownUserId);
    // A single session takes precedence over the update test below. All eight kinds stay listed,
    // and oneConversation narrows them.
    if (m_request.oneSession) {
        options.oneConversation = true;
        options.conversation = source->SessionConversation(m_request.kind, m_request.sessionId);
    } else if (m_request.update) {
        // An archive of one conversation is updated with that conversation only.
        HtmlArchiveRecord record;
        std::wstring error;
        // Only a record that reads, does not cover all kinds and names first a one-to-one or
        // multi-person conversation narrows the update. Any other state updates with every kind.
        if (ReadHtmlArchiveRecord(m_request.folder, record, error) == HtmlArchiveRecordState::Read &&
            !record.allKinds && !record.conversations.empty() && record.conversations[0].kind <= 1) {
            options.oneConversation = true;
            options.conversation =
                source->SessionConversation(record.conversations[0].kind, record.conversations[0].id);
        }
    }
    m_job = std::make_shared<Job>();
    // The job holds its own references on the services; the window waits for it.
    if (!StartJob([job = m_job, options, source, contacts = Hold(m_request.contacts), msgMgr = Hold(m_request.msgMgr),
                   sessionMgr = Hold(m_request.sessionMgr), fileMgr = Hold(m_request.fileMgr),
                   smsMgr = Hold(m_request.smsMgr)](
                      I_ExchangeJobCallback*) { job->result = WriteHtmlArchive(*source, options, job->progress); },
                  "C_HtmlExportWnd::OnStart", ExchangeOutcome::Nothing))
        return;  // the failure shows when the refusal arrives
    if (m_pStart) m_pStart->SetVisible(false);
    if (m_pLinkFiles) m_pLinkFiles->SetEnabled(false);
    if (m_pCancel) m_pCancel->SetVisible(true);
    if (m_pClose) m_pClose->SetVisible(false);
    if (m_pProgress) m_pProgress->SetText(L"正在导出……");
    // The timer is bound to the progress label, or the prompt without one. KillTimer in
    // ShowOutcome must name the same control.
    m_PaintManager.SetTimer(m_pProgress ? m_pProgress : m_pPrompt, kProgressTimer, kProgressPeriodMs);
}

void C_HtmlExportWnd::OnCancel(TNotifyUI&) {
    // Before any job, Cancel simply closes the window, with the same code as Close.
    if (!m_job) {
        Close(8);
        return;
    }
    // Cancelling only raises the stop flag. The buttons and text wait for the outcome, which
    // arrives once the worker returns.
    Stop();
    if (m_pCancel) m_pCancel->SetEnabled(false);
    if (m_pProgress) m_pProgress->SetText(L"正在取消……");
}

void C_HtmlExportWnd::OnTimer(TNotifyUI& msg) {
    // Once stop is raised, updates cease so that the cancelling text stays on screen.
    if (msg.wParam != kProgressTimer || !m_job || !m_pProgress || m_job->progress.stop) return;
    const C_HtmlArchiveProgress::Snapshot s = m_job->progress.Read();
    if (s.finished) return;
    // The conversation in work is counted as done + 1, capped at the total. With 3 of 5 done it
    // shows 4/5; with 5 of 5 done it shows 5/5 rather than 6/5.
    m_pProgress->SetText((L"正在导出 " + std::to_wstring(std::min(s.conversationsDone + 1, s.conversationsTotal)) +
                          L"/" + std::to_wstring(s.conversationsTotal) + L"：" + s.current + L"\n已写 " +
                          std::to_wstring(s.messages) + L" 条消息")
                             .c_str());
}

void C_HtmlExportWnd::ShowEnding() {
    Stop();
    if (m_pCancel) m_pCancel->SetEnabled(false);
    if (m_pProgress) m_pProgress->SetText(kExchangeEndingText);
}

void C_HtmlExportWnd::ShowOutcome(ExchangeOutcome, int) {
    m_PaintManager.KillTimer(m_pProgress ? m_pProgress : m_pPrompt, kProgressTimer);
    const HtmlArchiveResult& r = m_job->result;
    std::wstring text;
    // Cancellation is tested first, then a write that failed, then partial failures. The updated
    // flag picks wording about the archive rather than the export.
    if (r.cancelled)
        text = r.updated ? L"已取消，网页存档保持原样。" : L"已取消，没有写入网页。";
    else if (!r.written)
        text = r.updated ? L"网页存档未能更新，原因见下。" : L"导出失败，原因见下。";
    else if (!r.failures.empty())
        text = r.updated ? L"网页存档已更新，但有些项目未能写入（见下），存档不完整。" : L"导出不完整：有些项目未能写入（见下）。";
    else
        text = r.updated ? L"网页存档已更新。" : L"导出完成。";
    if (r.written) {
        text += (r.updated ? L"新加入 " : L"写入 ") + std::to_wstring(r.messages) + L" 条消息、" +
                std::to_wstring(r.pages) + L" 页、" + std::to_wstring(r.attachments) + L" 个附件；存档共 " +
                std::to_wstring(r.conversations) + L" 个会话，打开 " + r.folder + L"index.html 查看。";
    }
    if (m_pProgress) m_pProgress->SetText(text.c_str());
    std::wstring failures;
    if (!r.failures.empty()) {
        failures = L"未能写入 " + std::to_wstring(r.failures.size()) + L" 项：";
        // At most kShownFailures are listed. For 45 failures, the header says 45, 30 lines follow,
        // and then an ellipsis.
        for (size_t i = 0; i < r.failures.size() && i < kShownFailures; ++i)
            failures += L"\n" + r.failures[i].what + L"：" + r.failures[i].reason;
        if (r.failures.size() > kShownFailures) failures += L"\n……";
    }
    if (m_pFailures) m_pFailures->SetText(failures.c_str());
    if (m_pCancel) m_pCancel->SetVisible(false);
    if (m_pClose) m_pClose->SetVisible(true);
}

void C_HtmlExportWnd::Stop() {
    if (m_job) m_job->progress.stop = true;
}

void C_HtmlExportWnd::OnFinalMessage(HWND hWnd) {
    Stop();  // the base waits for the job before the window (and the viewer's engine) can go
    C_ExchangeWnd::OnFinalMessage(hWnd);
}

void ShowHtmlExportWindow(HWND owner, const HtmlExportRequest& request) {
    // Without a folder or a message manager, nothing opens.
    if (request.folder.empty() || !request.msgMgr) return;
    ShowExchangeDialog(new C_HtmlExportWnd(request), owner, L"Tovel_HtmlExport");
}
