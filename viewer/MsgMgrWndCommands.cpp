// The viewer's commands: delete, collect, export and import.
#include <windows.h>
#include <commdlg.h>

#include <cwchar>

#include "host/HostCalls.h"
#include "host/Log.h"
#include "viewer/CollectCommand.h"
#include "viewer/DelMsgWnd.h"
#include "viewer/ExchangeSeam.h"
#include "viewer/MsgMgrWnd.h"

using namespace UiLib;

namespace {

constexpr DWORD kFileDialogFlags = 0x8240E;  // explorer, create/overwrite prompts, no change of folder

// ".rtf" from "rtf (*.rtf)": the label cut before ")" from its first ".".
std::wstring ExtensionOfFilter(const std::wstring& label) {
    std::wstring cut = label.substr(0, label.find(L')'));
    size_t dot = cut.find(L'.');
    return dot == std::wstring::npos ? L"" : cut.substr(dot);
}

// Asks the user for the delete age; the cut-off, or false when cancelled.
bool AskDelete(HWND owner, const std::wstring& subject, uint32_t& cutOff) {
    C_DelMsgWnd* window = C_DelMsgWnd::GetObjectW(true, owner);
    if (!window)
        return false;
    window->SetPrompt(subject);
    YvoHostCenterWindow(window->GetHWND());
    const UINT result = window->ShowModal();
    if (result != 1)
        return false;
    cutOff = CutOff(C_DelMsgWnd::ConfirmedOption());
    return true;
}

}  // namespace

void C_MsgMgrWnd::OnCollect(TNotifyUI&) {
    if (!m_pRich)
        return;
    const tagCollectInfo info = m_pRich->GetCollectText();
    if (info.uReady == 0) {
        ::MessageBoxW(m_hWnd, YvoHostGetErrorLangInfo(0xE002001B, L"请接收并下载完成后进行此操作！"),
                      YvoHostGetErrorLangInfo(0xE002001A, L"操作提示"), MB_OK);
        return;
    }
    I_YVOEngine* root = nullptr;
    if (YvoHostQueryInterface(YVO_IID_ENGINE, reinterpret_cast<void**>(&root)) < 0 || !root)
        return;
    const std::wstring command =
        BuildCollectCommand(m_pPages->CollectKind(), info.uSenderId, m_pPages->ShownSessionId(), info.strText);
    if (!command.empty())
        (void)root->SendCommand(command.c_str(), 1);
    root->Release();
}

void C_MsgMgrWnd::DeleteAll() {
    const std::wstring subject = m_iMenuKind == kKindSession        ? L"会话消息"
                                 : m_iMenuKind == kKindMultiSession ? L"多人会话消息"
                                                                    : L"";
    const int menuKind = m_iMenuKind;  // the modal loop may run other notifications
    uint32_t cutOff = 0;
    if (!AskDelete(m_hWnd, subject, cutOff))
        return;
    ViewerServices services;
    services.pContacts = m_pIContacts;
    services.pMsgMgr = m_pIMsgMgr;
    services.pSessionMgr = m_pISessionMgr;
    services.pFileMgr = m_pIFileMgr;
    services.pSmsMgr = m_pISmsMgr;
    services.pMsgReadMgr = m_pIMsgReadMgr;
    DeleteAllRecords(services, menuKind, cutOff);
    ApplyKindLayout();
    ReGetMsg();
}

void C_MsgMgrWnd::DeleteSession() {
    const int menuKind = m_iMenuKind == kKindMultiSession ? kKindMultiSession : kKindSession;
    CListUI* list = m_pLists[menuKind];
    const int row = SelectedRow(list);
    const SessionRow* r = row >= 0 ? m_pPages->SessionRowAt(menuKind, row) : nullptr;
    if (!r)
        return;
    const uint64_t sessionId = r->sessionId;
    const std::wstring subject = menuKind == kKindSession ? r->name : r->title;
    uint32_t cutOff = 0;
    if (!AskDelete(m_hWnd, subject, cutOff))
        return;
    ViewerServices services;
    services.pMsgMgr = m_pIMsgMgr;
    services.pSessionMgr = m_pISessionMgr;
    services.pMsgReadMgr = m_pIMsgReadMgr;
    DeleteSessionRecords(services, sessionId, cutOff);
    ApplyKindLayout();
    ReGetMsg();
}

void C_MsgMgrWnd::OnExport() {
    if (!m_pPages || (m_iKind != kKindSession && m_iKind != kKindMultiSession))
        return;
    const int row = SelectedRow(m_pLists[m_iKind]);
    const SessionRow* r = row >= 0 ? m_pPages->SessionRowAt(m_iKind, row) : nullptr;
    if (!r || r->sessionId == 0)
        return;
    const uint64_t sessionId = r->sessionId;
    const bool rtf = YvoHostGetFunctionSwitch(L"ExportMsgMode") == 1;
    const std::wstring label = rtf ? L"rtf (*.rtf)" : L"zip (*.zip)";
    const std::wstring pattern = rtf ? L"*.rtf" : L"*.zip";
    std::wstring filter = label + L'\0' + pattern + L'\0' + L'\0';
    wchar_t name[260] = {};
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = m_hWnd;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = name;
    ofn.nMaxFile = 260;
    ofn.lpstrDefExt = rtf ? L"rtf" : L"zip";
    ofn.Flags = kFileDialogFlags;
    if (!GetSaveFileNameW(&ofn))
        return;
    std::wstring path = name;
    if (path.find(L'.') == std::wstring::npos)
        path += ExtensionOfFilter(label);
    ShowExportWindow(m_hWnd, path, m_pIMsgMgr, sessionId, m_pISessionMgr);
}

void C_MsgMgrWnd::OnImport() {
    const std::wstring label = L"zip (*.zip)";
    std::wstring filter = label + L'\0' + L"*.zip" + L'\0' + L'\0';
    wchar_t name[1024] = {};
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = m_hWnd;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = name;
    ofn.nMaxFile = 1024;
    ofn.lpstrDefExt = L"zip";
    ofn.Flags = kFileDialogFlags;
    if (!GetOpenFileNameW(&ofn))
        return;
    std::wstring path = name;
    if (path.find(L'.') == std::wstring::npos)
        path += ExtensionOfFilter(label);
    ShowImportWindow(m_hWnd, path);
    ReGetMsg();  // the lists show the imported records
}
