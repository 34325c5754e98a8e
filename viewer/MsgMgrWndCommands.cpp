// The viewer's commands: delete, collect, export and import.
#include <windows.h>
#include <commdlg.h>

#include <ctime>
#include <cwchar>
#include <vector>

#include "exchange/ExchangeWindows.h"
#include "exchange/HtmlArchiveStore.h"
#include "exchange/HtmlExportWnd.h"
#include "host/HostCalls.h"
#include "base/Log.h"
#include "base/PathTokens.h"
#include "viewer/CollectCommand.h"
#include "viewer/DelMsgWnd.h"
#include "viewer/MsgMgrWnd.h"

using namespace UiLib;

namespace {

constexpr DWORD kFileDialogFlags = 0x8240E;  // explorer, create/overwrite prompts, no change of folder

// The file the user picks in the save (or open) dialog with the one filter
// "<ext> (*.<ext>)"; a name typed without a dot gets the filter's extension.
// Empty when cancelled.
std::wstring AskFileName(HWND owner, bool save, const std::wstring& ext, DWORD capacity) {
    // The filter is a double-NUL-terminated list of one name/pattern pair: for ext "zip" it is
    // "zip (*.zip)", NUL, "*.zip", NUL, NUL. The std::wstring keeps the embedded NULs, so c_str()
    // exposes the whole list.
    const std::wstring filter = ext + L" (*." + ext + L")" + L'\0' + L"*." + ext + L'\0' + L'\0';
    // The name buffer starts empty, so the dialog opens with no suggested name. nMaxFile below is
    // the same capacity in characters: 260 for export, 1024 for import.
    std::vector<wchar_t> name(capacity, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = name.data();
    ofn.nMaxFile = capacity;
    ofn.lpstrDefExt = ext.c_str();
    ofn.Flags = kFileDialogFlags;
    // A cancelled or failed dialog both give the empty string, which every caller treats as
    // "stop".
    if (!(save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn))) return L"";
    std::wstring path = name.data();
    if (path.find(L'.') == std::wstring::npos) path += L"." + ext;
    return path;
}

// Asks the user for the delete age; the chosen option, or false when cancelled.
bool AskDelete(HWND owner, const std::wstring& subject, int& option) {
    // The delete-age window may fail to come up; that counts as a cancel, so nothing is deleted.
    C_DelMsgWnd* window = C_DelMsgWnd::GetObjectW(true, owner);
    if (!window) return false;
    window->SetPrompt(subject);
    YvoHostCenterWindow(window->GetHWND());
    const UINT result = window->ShowModal();
    // Only a result of 1 is a confirmation; any other way of closing the window leaves `option`
    // untouched.
    if (result != 1) return false;
    option = C_DelMsgWnd::ConfirmedOption();
    return true;
}

}  // namespace

// Collect works on the message text picked in the reader pane. It needs the sender, the shown
// session and the record kind from the data side, and sends the built command to the engine root
// fetched from the host.
void C_MsgMgrWnd::OnCollect(TNotifyUI&) {
    if (!m_pRich) return;
    const tagCollectInfo info = m_pRich->GetCollectText();
    // A zero uReady means the content is not yet received and downloaded, so the user is told to
    // finish that first.
    if (info.uReady == 0) {
        ::MessageBoxW(m_hWnd, YvoHostGetErrorLangInfo(0xE002001B, L"请接收并下载完成后进行此操作！"),
                      YvoHostGetErrorLangInfo(0xE002001A, L"操作提示"), MB_OK);
        return;
    }
    tovel::ComPtr<I_YVOEngine> root;
    // A negative result or a null pointer from the host ends the command silently.
    if (YvoHostQueryInterface(YVO_IID_ENGINE, root.PutVoid()) < 0 || !root) return;
    const std::wstring command =
        BuildCollectCommand(m_pPages->CollectKind(), info.uSenderId, m_pPages->ShownSessionId(), info.strText);
    // An empty command from BuildCollectCommand means nothing is sent.
    if (!command.empty()) (void)root->SendCommand(command.c_str(), 1);
}

void C_MsgMgrWnd::ConfirmAndDelete(const std::wstring& subject,
                                   const std::function<void(const ViewerServices&, uint32_t cutOff)>& remove) {
    // The default is overwritten when the user confirms; it is only read after AskDelete succeeds.
    int option = kDeleteAll;
    if (!AskDelete(m_hWnd, subject, option)) return;
    // DeleteWithCutOff turns the chosen option and the current time into a cut-off and calls
    // `remove` with it. Services() is read at that moment, after the modal dialog has closed.
    const bool deleted = DeleteWithCutOff(option, time(nullptr), [&](uint32_t cutOff) { remove(Services(), cutOff); });
    // A false result means no cut-off could be derived, so `remove` was not run.
    if (!deleted) {
        YVO_LOG_AT("C_MsgMgrWnd::ConfirmAndDelete", L"No cut-off for option %d: nothing deleted", option);
        ::MessageBoxW(m_hWnd, L"无法算出所选时间之前的日期，未删除任何记录。", L"提示", MB_OK | MB_ICONWARNING);
        return;
    }
    // After a deletion the layout is applied again and the query rerun, so the lists drop the
    // removed records.
    ApplyKindLayout();
    ReGetMsg();
}

void C_MsgMgrWnd::DeleteAll() {
    // Kinds other than the two session kinds get an empty subject in the prompt.
    const std::wstring subject = m_iMenuKind == kKindSession        ? L"会话消息"
                                 : m_iMenuKind == kKindMultiSession ? L"多人会话消息"
                                                                    : L"";
    const int menuKind = m_iMenuKind;  // the modal loop may run other notifications
    ConfirmAndDelete(subject, [menuKind](const ViewerServices& services, uint32_t cutOff) {
        DeleteAllRecords(services, menuKind, cutOff);
    });
}

void C_MsgMgrWnd::DeleteSession() {
    // Any menu kind other than multi-session falls back to the single-session list.
    const int menuKind = m_iMenuKind == kKindMultiSession ? kKindMultiSession : kKindSession;
    CListUI* list = m_pLists[menuKind];
    const int row = SelectedRow(list);
    const SessionRow* r = row >= 0 ? m_pPages->SessionRowAt(menuKind, row) : nullptr;
    if (!r) return;
    // The id is captured by value, so the deletion does not go back to the row pointer once the
    // modal dialog has run.
    const uint64_t sessionId = r->sessionId;
    // Single sessions are named by their contact name, multi-person sessions by their title.
    const std::wstring subject = menuKind == kKindSession ? r->name : r->title;
    ConfirmAndDelete(subject, [sessionId](const ViewerServices& services, uint32_t cutOff) {
        DeleteSessionRecords(services, sessionId, cutOff);
    });
}

void C_MsgMgrWnd::OnExport() {
    // Export needs a selected session row with a non-zero id in one of the two session kinds.
    if (!m_pPages || (m_iKind != kKindSession && m_iKind != kKindMultiSession)) return;
    const int row = SelectedRow(m_pLists[m_iKind]);
    const SessionRow* r = row >= 0 ? m_pPages->SessionRowAt(m_iKind, row) : nullptr;
    if (!r || r->sessionId == 0) return;
    const uint64_t sessionId = r->sessionId;
    // A function switch value of 1 selects RTF output. Any other value gives a zip archive.
    const bool rtf = YvoHostGetFunctionSwitch(L"ExportMsgMode") == 1;
    const std::wstring path = AskFileName(m_hWnd, true, rtf ? L"rtf" : L"zip", 260);
    if (path.empty()) return;
    ShowExportMsgWindow(m_hWnd, path, m_pIMsgMgr.Get(), sessionId, m_pISessionMgr.Get());
}

void C_MsgMgrWnd::OnImport() {
    const std::wstring path = AskFileName(m_hWnd, false, L"zip", 1024);
    if (path.empty()) return;
    ShowImportMsgWindow(m_hWnd, path);
    // The lists are requeried after the import window returns, so they include the imported
    // records.
    ReGetMsg();  // the lists show the imported records
}

void C_MsgMgrWnd::OnExportHtmlMenu(TNotifyUI& msg) {
    bool session = false;
    if (m_pPages && (m_iKind == kKindSession || m_iKind == kKindMultiSession)) {
        const int row = SelectedRow(m_pLists[m_iKind]);
        const SessionRow* r = row >= 0 ? m_pPages->SessionRowAt(m_iKind, row) : nullptr;
        session = r && r->sessionId != 0;
    }
    // Whether a session with a non-zero id is selected is passed as the enable flag for the
    // one-session menu item.
    OpenMenu(L"Tovel_MsgMgrHtmlMenu.xml", msg, msg.pSender, L"menu_html_session", session);
}

void C_MsgMgrWnd::OnExportHtml(bool oneSession) {
    HtmlExportRequest request;
    if (oneSession) {
        if (!m_pPages || (m_iKind != kKindSession && m_iKind != kKindMultiSession)) return;
        const int row = SelectedRow(m_pLists[m_iKind]);
        const SessionRow* r = row >= 0 ? m_pPages->SessionRowAt(m_iKind, row) : nullptr;
        if (!r || r->sessionId == 0) return;
        request.oneSession = true;
        request.kind = m_iKind;
        request.sessionId = r->sessionId;
    }
    // The user names the index page; its folder receives the pages (or,
    // when it holds files of its own, a subfolder of the name typed).
    const std::wstring index = AskFileName(m_hWnd, true, L"html", 260);
    // A cancelled dialog returns an empty path, which has no slash and ends here.
    const size_t slash = index.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return;
    request.folder = index.substr(0, slash + 1);
    std::wstring stem = index.substr(slash + 1);
    // The extension is stripped: "D:\out\Chat.html" gives folder "D:\out\" and stem "Chat". A stem
    // with no dot stays whole.
    stem = stem.substr(0, stem.rfind(L'.'));
    // An empty stem, or "index" in any case, gets the fixed default folder name instead.
    request.newFolderName = stem.empty() || _wcsicmp(stem.c_str(), L"index") == 0 ? L"聊天记录" : stem;
    ShowHtmlExport(request);
}

void C_MsgMgrWnd::OnUpdateHtml(TNotifyUI&) {
    // The user picks the archive's index page; only an archive of this tool is updated.
    const std::wstring index = AskFileName(m_hWnd, false, L"html", 260);
    const size_t slash = index.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return;
    HtmlExportRequest request;
    request.folder = index.substr(0, slash + 1);
    // A folder that does not hold this tool's archive is reported to the user with its path and
    // left alone.
    if (!HoldsHtmlArchive(request.folder)) {
        ::MessageBoxW(m_hWnd, (L"所选文件夹中没有本工具导出的网页存档：\n" + request.folder).c_str(), L"提示",
                      MB_OK | MB_ICONINFORMATION);
        return;
    }
    request.update = true;
    ShowHtmlExport(request);
}

void C_MsgMgrWnd::ShowHtmlExport(HtmlExportRequest& request) {
    request.contacts = m_pIContacts.Get();
    request.msgMgr = m_pIMsgMgr.Get();
    request.sessionMgr = m_pISessionMgr.Get();
    request.fileMgr = m_pIFileMgr.Get();
    request.smsMgr = m_pISmsMgr.Get();
    // The login id is parsed as base 10; a non-numeric id gives 0.
    request.ownUserId = static_cast<uint32_t>(wcstoul(m_browsedContext.loginId.c_str(), nullptr, 10));
    request.filesFolder = m_browsedContext.userFilesFolder;
    // The trusted folders are the browsed set's files folder, then the live files and
    // received-files folders, each added only when non-empty.
    for (const std::wstring* folder :
         {&m_browsedContext.userFilesFolder, &m_liveContext.userFilesFolder, &m_liveContext.receivedFilesFolder})
        if (!folder->empty()) request.trustedFolders.push_back(*folder);
    request.emoticonFolder = tovel::ExpandTokens(L"$(Emoticon)");
    ShowHtmlExportWindow(m_hWnd, request);
}
