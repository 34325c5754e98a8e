#pragma once
// C_MsgMgrWnd: the record viewer. The user picks one of eight record kinds,
// narrows it by time, contact and content, pages through the matching
// sessions or records and reads their messages; delete, collect, export and
// import start from here.
//
// Lifetime: GetObjectW(live, true) takes the data source (a lease on the
// live data or the copy, refused while an earlier job still holds the
// other), starts the engine and creates the window; the main window shows it modally. When the window is
// destroyed the object deletes itself, releases the engine services and stops
// the engine, and shows the main window again. Everything runs on the UI thread.
//
// The data side (queries, rows, cell texts, message pages) is C_RecordPages;
// this class maps it onto the controls (MsgMgrWnd.cpp: lifetime and
// notifications; MsgMgrWndPages.cpp: lists and pagers; MsgMgrWndCommands.cpp:
// delete, collect, export, import).
#include <functional>
#include <memory>
#include <string>

#include "host/DataSource.h"
#include "base/EngineInterfaces.h"
#include "base/Handles.h"
#include "host/UserDataContext.h"
#include "platform/richedit/RichEditExUI.h"
#include "platform/ui/UiLib.h"
#include "viewer/RecordPages.h"

struct HtmlExportRequest;

class C_MsgMgrWnd : public UiLib::WindowImplBase,
                    public UiLib::IListCallbackUI,
                    public UiLib::CRichEditExUINotify,
                    public UiLib::SkinChangedReceiver {
public:
    // The one viewer: with create false the existing one or null; with create
    // true a new one on the live data or the copy, with the engine started.
    static C_MsgMgrWnd* GetObjectW(bool live, bool create);

    // UiLib::IListCallbackUI
    LPCTSTR GetItemText(UiLib::CControlUI* pControl, int iItem, int iSubItem) override;
    // UiLib::CRichEditExUINotify
    void OnRichEditNotify(UiLib::CRichEditExUI* pRich, UINT uCode, WPARAM wParam, LPARAM lParam) override;
    void OnLinkClick(UiLib::CRichEditExUI* pRich, int nLinkType, void* pData) override;
    // Skin changed (language)
    BOOL Receive(UiLib::SkinChangedParam param) override;

    void Notify(UiLib::TNotifyUI& msg) override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    UiLib::CControlUI* CreateControl(LPCTSTR pstrClass) override;

    // The window shown (and activated) again when the viewer goes.
    void SetReturnWindow(HWND hWnd) { m_hWndReturn = hWnd; }

    // The data side, for the commands and tests of this window.
    C_RecordPages* Pages() const { return m_pPages.get(); }
    int CurrentKind() const { return m_iKind; }

    // Runs the query of the current kind and filters again.
    void ReGetMsg();

private:
    C_MsgMgrWnd(const UserDataContext& live, const UserDataContext& browsed);
    ~C_MsgMgrWnd() override;

    LPCTSTR GetWindowClassName() const override { return L"Tovel_MsgMgrWindow"; }
    UiLib::CDuiString GetSkinFolder() override { return L"Skin\\"; }
    UiLib::CDuiString GetSkinFile() override { return L"Tovel_MsgMgrWnd.xml"; }
    void OnFinalMessage(HWND hWnd) override;
    void InitWindow() override;
    LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;

    bool AcquireServices();
    void ReleaseServices();
    // The engine services held, for the data side and the delete commands.
    ViewerServices Services() const;
    void FindControls();

    // Notifications (MsgMgrWnd.cpp)
    void OnTimer(UiLib::TNotifyUI& msg);
    void OnRefresh(UiLib::TNotifyUI& msg);
    void OnTimeTypeSelect(UiLib::TNotifyUI& msg);
    void OnKindSelect(UiLib::TNotifyUI& msg);
    void OnReturn(UiLib::TNotifyUI& msg);
    void OnOption(UiLib::TNotifyUI& msg);
    void OnOptionMenu(UiLib::TNotifyUI& msg);
    void OnListMenu(UiLib::TNotifyUI& msg);
    void OnClear(UiLib::TNotifyUI& msg);
    void ShowKind(int kind);
    void RestoreOptionSelection();
    void OpenMenu(LPCTSTR skin, UiLib::TNotifyUI& msg, UiLib::CControlUI* pOwner, LPCTSTR disabledItem, bool enable);

    // Lists and pages (MsgMgrWndPages.cpp)
    void ApplyKindLayout();
    int GetSessionData();
    void GetSessionListData(int page);
    void ShowSessionInfo();
    void ShowSessionMsg(int row);
    void ShowSessionMsgDetail(uint64_t sessionId, UiLib::CRichEditExUI* pRich);
    void ChangeShowSessionMsgDetailPage(int page, UiLib::CRichEditExUI* pRich);
    void RenderMessages(UiLib::CRichEditExUI* pRich, const std::vector<std::wstring>& texts, bool append);
    void OnRowSelect(UiLib::TNotifyUI& msg);
    void OnMessagePager(UiLib::TNotifyUI& msg);
    void OnListPager(UiLib::TNotifyUI& msg);
    void SetMessagePager(int cur, int count);
    void SetListPager(int cur, int count);
    void ScrollSelectionIntoView(UiLib::CListUI* pList);
    void ReadTimeRange();
    UiLib::CListUI* KindList(int kind) const;
    int KindOfList(UiLib::CControlUI* pList) const;
    int SelectedRow(UiLib::CListUI* pList) const;

    // Commands (MsgMgrWndCommands.cpp)
    void OnCollect(UiLib::TNotifyUI& msg);
    void DeleteAll();
    void DeleteSession();
    // Asks for the age, runs `remove` with the services and the cut-off, shows the lists again.
    void ConfirmAndDelete(const std::wstring& subject,
                          const std::function<void(const ViewerServices&, uint32_t cutOff)>& remove);
    void OnExport();
    void OnImport();
    // "导出网页": the menu of its two choices, then the folder and the window.
    void OnExportHtmlMenu(UiLib::TNotifyUI& msg);
    void OnExportHtml(bool oneSession);
    // "更新网页存档": the archive's folder, then the same window.
    void OnUpdateHtml(UiLib::TNotifyUI& msg);
    void ShowHtmlExport(HtmlExportRequest& request);

    static C_MsgMgrWnd* s_pMsgMgrWnd;

    tovel::DataSourceLease m_lease;  // the browsed set, held while the viewer and its engine live
    UserDataContext m_liveContext;
    UserDataContext m_browsedContext;
    // The engine's services, released (the root last) before the engine stops.
    tovel::ComPtr<I_YVOEngine> m_pIEngine;
    tovel::ComPtr<I_YVOContacts> m_pIContacts;
    tovel::ComPtr<I_YVOMsgMgr> m_pIMsgMgr;
    tovel::ComPtr<I_YVOSessionMgr> m_pISessionMgr;
    tovel::ComPtr<I_YVOFileMgr> m_pIFileMgr;
    tovel::ComPtr<I_YVOSmsMgr> m_pISmsMgr;
    tovel::ComPtr<I_YVOMsgReadMgr> m_pIMsgReadMgr;
    std::unique_ptr<C_RecordPages> m_pPages;
    bool m_bReceiverRegistered = false;
    HWND m_hWndReturn = nullptr;

    int m_iKind = kKindSession;
    int m_iMenuKind = kKindSession;
    int m_iTimeType = 1;
    UiLib::CRichEditExUI* m_pPagingRich = nullptr;
    std::wstring m_cellText;

    UiLib::COptionUI* m_pOptions[kRecordKindCount] = {};
    UiLib::CListUI* m_pLists[kRecordKindCount] = {};
    UiLib::CControlUI* m_pBtnExport = nullptr;
    UiLib::CControlUI* m_pBtnImport = nullptr;
    UiLib::CControlUI* m_pBtnSession = nullptr;
    UiLib::CControlUI* m_pBtnClear = nullptr;
    UiLib::CComboUI* m_pTimeType = nullptr;
    UiLib::CControlUI* m_pSelTime = nullptr;
    UiLib::CControlUI* m_pStartTime = nullptr;
    UiLib::CControlUI* m_pEndTime = nullptr;
    UiLib::CComboUI* m_pSearchType = nullptr;
    UiLib::CTabLayoutUI* m_pTab = nullptr;
    UiLib::CControlUI* m_pLbContact = nullptr;
    UiLib::CControlUI* m_pLbReceiver = nullptr;
    UiLib::CControlUI* m_pEdContact = nullptr;
    UiLib::CControlUI* m_pEdContent = nullptr;
    UiLib::CRichEditExUI* m_pRich = nullptr;
    UiLib::CControlUI* m_pDetailHead = nullptr;
    UiLib::CControlUI* m_pDetailMember = nullptr;
    UiLib::CControlUI* m_pDetailOption = nullptr;
    UiLib::CControlUI* m_pDetailStart = nullptr;
    UiLib::CControlUI* m_pDetailExit = nullptr;
    UiLib::CControlUI* m_pMsgPage[5] = {};  // label, first, prev, next, last
    UiLib::CControlUI* m_pListPage[5] = {};
};
