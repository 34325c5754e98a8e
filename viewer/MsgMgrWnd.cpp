/*
 * Implements the record viewer window. GetObjectW creates the single instance, first taking a data
 * source lease and starting the engine plugin; InitWindow then gets the engine services, builds
 * the C_RecordPages behind every query, finds the skin controls and sets the defaults, and a start
 * timer later triggers the first query. Notify handles calendar, menu and export notifications
 * itself and passes the rest to the registered handlers only while pages exist. Teardown runs in
 * reverse: OnFinalMessage deletes the window, whose destructor frees the pages and services, stops
 * the plugin and only then releases the lease.
 */
#include "viewer/MsgMgrWnd.h"

#include <windowsx.h>

#include <ctime>
#include <cwchar>

#include "host/EngineBootstrap.h"
#include "host/HostCalls.h"
#include "base/Log.h"
#include "host/DataSource.h"
#include "base/PathTokens.h"
#include "viewer/ListCollectElementUI.h"
#include "viewer/ViewerTrace.h"

using namespace UiLib;

// The one viewer instance: set in GetObjectW, cleared in the destructor.
C_MsgMgrWnd* C_MsgMgrWnd::s_pMsgMgrWnd = nullptr;

namespace {

// Timer ids set on the clear button; OnTimer tells them apart by msg.wParam.
constexpr UINT kStartTimer = 0xF009;
constexpr UINT kScrollTimer = 0xF00A;
constexpr DWORD kViewerStyle = 0x10CF0000;
constexpr DWORD kViewerExStyle = 0x10300;

// Both tables are indexed by record kind, so entry k of each names the option button and the list
// of kind k; FindControls and OnOption rely on that order.
const wchar_t* const kOptionNames[kRecordKindCount] = {L"opl_sessionmsg", L"opl_mutim_sessionmsg", L"opl_filerecieved",
                                                       L"opl_filesend",   L"opl_sysboardcast",     L"opl_boardcastmsg",
                                                       L"opl_mobilemsg",  L"opl_msgnotice"};
const wchar_t* const kListNames[kRecordKindCount] = {
    L"list_msgtype_session",     L"lst_msgtype_muti",      L"lst_msgtype_filereceive", L"lst_msgtype_filesend",
    L"lst_msgtype_sysboardcast", L"lst_msgtype_boardcast", L"lst_msgtype_mobilemsg",   L"lst_msgtype_msgnotice"};

// Gives null both when no control has the name and when the interface lookup fails, so a control
// of the wrong type counts as missing.
template <class T>
T* FindAs(CPaintManagerUI& pm, LPCTSTR name, LPCTSTR iface) {
    CControlUI* control = pm.FindControl(name);
    return control ? static_cast<T*>(control->GetInterface(iface)) : nullptr;
}

// Example: the local day 5 of month 3 is written with zero padding as YYYY-03-05; 32 characters
// hold it.
std::wstring TodayText() {
    time_t now = time(nullptr);
    tm local{};
    localtime_s(&local, &now);
    wchar_t text[32];
    swprintf(text, 32, L"%4d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return text;
}

// The command of the menu item a "menu_msg" notification carries; empty when
// there is nothing to run (a missing item is logged).
CDuiString ChosenMenuItem(const TNotifyUI& msg) {
    // The notification's lParam carries the clicked menu item's control, whose user data is the
    // command text.
    auto* item = reinterpret_cast<CControlUI*>(msg.lParam);
    if (!item) {
        YVO_LOG_AT("C_MsgMgrWnd::Notify", L"Parameter pControl is NULL");
        return CDuiString();
    }
    return item->GetUserData();
}

}  // namespace

// With create false this only reports the current instance, which may be null.
C_MsgMgrWnd* C_MsgMgrWnd::GetObjectW(bool live, bool create) {
    if (!create) return s_pMsgMgrWnd;
    if (!s_pMsgMgrWnd) {
        // The live context is loaded explicitly by set; the browsed one is loaded only after the
        // lease is taken.
        UserDataContext liveContext;
        (void)LoadContextOf(tovel::DataSet::Live, liveContext);
        // The viewer holds its set from here until it is gone; a failure on
        // the way lets the lease go, which selects the live data again.
        tovel::DataSourceLease lease =
            tovel::AcquireDataSource(live ? tovel::DataSet::Live : tovel::DataSet::Copy, L"viewer");
        if (!lease) return nullptr;
        // The plugin starts only after the data set is chosen; its matching UninitPlugin is in the
        // destructor.
        if (!InitPlugin()) return nullptr;
        UserDataContext browsedContext;
        browsedContext.Load();
        s_pMsgMgrWnd = new C_MsgMgrWnd(liveContext, browsedContext);
        // The lease moves into the window, so it lives exactly as long as the viewer object.
        s_pMsgMgrWnd->m_lease = std::move(lease);
    }
    // An instance without a native window gets one again; one that has a window is returned as it
    // is.
    if (!s_pMsgMgrWnd->GetHWND()) {
        if (!s_pMsgMgrWnd->Create(nullptr, L"Tovel_MsgMgrWnd", kViewerStyle, kViewerExStyle, 0, 0, 0, 0)) {
            YVO_LOG_AT("C_MsgMgrWnd::GetObjectW", L"Create Tovel_MsgMgrWnd window failed");
            // Without a window nothing would ever delete the viewer and stop the engine.
            delete s_pMsgMgrWnd;
            // The destructor has already cleared s_pMsgMgrWnd, stopped the plugin and released the
            // lease.
            return nullptr;
        }
    }
    return s_pMsgMgrWnd;
}

C_MsgMgrWnd::C_MsgMgrWnd(const UserDataContext& live, const UserDataContext& browsed)
    : m_liveContext(live), m_browsedContext(browsed) {
    AddNotify(L"timer", L"", &C_MsgMgrWnd::OnTimer);
    AddNotify(L"click", L"btn_session", [](TNotifyUI&) {});
    AddNotify(L"click", L"btn_refresh", &C_MsgMgrWnd::OnRefresh);
    AddNotify(L"itemselect", L"comb_searchtimetype", &C_MsgMgrWnd::OnTimeTypeSelect);
    AddNotify(L"itemselect", L"comb_searchtype", &C_MsgMgrWnd::OnKindSelect);
    AddNotify(L"itemselect", L"", &C_MsgMgrWnd::OnRowSelect);
    AddNotify(L"itemdbclick", L"", [](TNotifyUI&) {});
    AddNotify(L"return", L"", &C_MsgMgrWnd::OnReturn);
    AddNotify(L"selectchanged", L"opl_sessionmsg", &C_MsgMgrWnd::OnOption);
    // Every option button's click goes to OnOption, which finds the kind by comparing the sender
    // with m_pOptions; opl_sessionmsg is also handled on selectchanged.
    for (const wchar_t* name : kOptionNames) AddNotify(L"click", name, &C_MsgMgrWnd::OnOption);
    AddNotify(L"menu", L"opl_sessionmsg", &C_MsgMgrWnd::OnOptionMenu);
    AddNotify(L"menu", L"opl_mutim_sessionmsg", &C_MsgMgrWnd::OnOptionMenu);
    AddNotify(L"menu", L"list_msgtype_session", &C_MsgMgrWnd::OnListMenu);
    AddNotify(L"menu", L"lst_msgtype_muti", &C_MsgMgrWnd::OnListMenu);
    // The four message-pager buttons share OnMessagePager and the s-prefixed list-pager buttons
    // share OnListPager.
    for (const wchar_t* name : {L"btn_first_page", L"btn_prev_page", L"btn_next_page", L"btn_last_page"})
        AddNotify(L"click", name, &C_MsgMgrWnd::OnMessagePager);
    for (const wchar_t* name : {L"sbtn_first_page", L"sbtn_prev_page", L"sbtn_next_page", L"sbtn_last_page"})
        AddNotify(L"click", name, &C_MsgMgrWnd::OnListPager);
    // Search and refresh both rerun the query through OnRefresh.
    AddNotify(L"click", L"btn_search", &C_MsgMgrWnd::OnRefresh);
    AddNotify(L"click", L"btn_clear", &C_MsgMgrWnd::OnClear);
    AddNotify(L"collectmsg", L"", &C_MsgMgrWnd::OnCollect);
    AddNotify(L"click", L"btn_export_html", &C_MsgMgrWnd::OnExportHtmlMenu);
    AddNotify(L"click", L"btn_update_html", &C_MsgMgrWnd::OnUpdateHtml);
}

C_MsgMgrWnd::~C_MsgMgrWnd() {
    // The pages go before the services whose raw pointers they hold, and the services before
    // UninitPlugin stops the engine that provides them.
    m_pPages.reset();
    ReleaseServices();
    UninitPlugin();     // the engine runs only while a viewer exists
    m_lease.Release();  // after the engine: the live data is selected again
    if (s_pMsgMgrWnd == this) s_pMsgMgrWnd = nullptr;
}

bool C_MsgMgrWnd::AcquireServices() {
    // A negative host result is a failure. The engine root is taken first, then each service must
    // succeed; services obtained before a failure stay held until ReleaseServices in the
    // destructor.
    if (YvoHostQueryInterface(YVO_IID_ENGINE, m_pIEngine.PutVoid()) < 0) return false;
    const struct {
        const wchar_t* iid;
        void** ppv;
    } kServices[] = {
        {YVO_IID_ENGINE_CONTACTS, m_pIContacts.PutVoid()},     {YVO_IID_ENGINE_MSGMGR, m_pIMsgMgr.PutVoid()},
        {YVO_IID_ENGINE_SESSIONMGR, m_pISessionMgr.PutVoid()}, {YVO_IID_ENGINE_FILEMGR, m_pIFileMgr.PutVoid()},
        {YVO_IID_ENGINE_SMSMGR, m_pISmsMgr.PutVoid()},         {YVO_IID_ENGINE_MSGREADMGR, m_pIMsgReadMgr.PutVoid()},
    };
    for (const auto& service : kServices)
        if (YvoHostQueryInterface(service.iid, service.ppv) < 0) return false;
    return true;
}

void C_MsgMgrWnd::ReleaseServices() {
    m_pIContacts.Reset();
    m_pIMsgMgr.Reset();
    m_pISessionMgr.Reset();
    m_pIFileMgr.Reset();
    m_pISmsMgr.Reset();
    m_pIMsgReadMgr.Reset();
    // The engine root is released last, after the six services.
    m_pIEngine.Reset();
}

// Raw pointers only: the value is usable as long as this window holds its references, that is
// until ReleaseServices.
ViewerServices C_MsgMgrWnd::Services() const {
    ViewerServices services;
    services.pContacts = m_pIContacts.Get();
    services.pMsgMgr = m_pIMsgMgr.Get();
    services.pSessionMgr = m_pISessionMgr.Get();
    services.pFileMgr = m_pIFileMgr.Get();
    services.pSmsMgr = m_pISmsMgr.Get();
    services.pMsgReadMgr = m_pIMsgReadMgr.Get();
    return services;
}

void C_MsgMgrWnd::FindControls() {
    // Missing or wrongly typed controls are stored as null, and later code tests these pointers
    // before use.
    for (int k = 0; k < kRecordKindCount; ++k) {
        m_pOptions[k] = FindAs<COptionUI>(m_PaintManager, kOptionNames[k], L"Option");
        m_pLists[k] = FindAs<CListUI>(m_PaintManager, kListNames[k], L"List");
    }
    m_pBtnExport = m_PaintManager.FindControl(L"btn_export");
    m_pBtnImport = m_PaintManager.FindControl(L"btn_import");
    m_pBtnSession = m_PaintManager.FindControl(L"btn_session");
    m_pBtnClear = m_PaintManager.FindControl(L"btn_clear");
    m_pTimeType = FindAs<CComboUI>(m_PaintManager, L"comb_searchtimetype", L"Combo");
    m_pSelTime = m_PaintManager.FindControl(L"HL_seltime");
    m_pStartTime = m_PaintManager.FindControl(L"ed_starttime");
    m_pEndTime = m_PaintManager.FindControl(L"ed_endtime");
    m_pSearchType = FindAs<CComboUI>(m_PaintManager, L"comb_searchtype", L"Combo");
    m_pTab = FindAs<CTabLayoutUI>(m_PaintManager, L"tab_msgtype_selection", L"TabLayout");
    m_pLbContact = m_PaintManager.FindControl(L"lb_contact");
    m_pLbReceiver = m_PaintManager.FindControl(L"lb_receiver");
    m_pEdContact = m_PaintManager.FindControl(L"ed_contact");
    m_pEdContent = m_PaintManager.FindControl(L"ed_content");
    m_pRich = FindAs<CRichEditExUI>(m_PaintManager, L"rdt_msg_detail_all", L"RichEditEx");
    m_pDetailHead = m_PaintManager.FindControl(L"ver_msg_detail_head");
    m_pDetailMember = m_PaintManager.FindControl(L"lb_detail_session_member");
    m_pDetailOption = m_PaintManager.FindControl(L"lb_detail_session_option");
    m_pDetailStart = m_PaintManager.FindControl(L"lb_detail_session_starttime");
    m_pDetailExit = m_PaintManager.FindControl(L"lb_detail_session_exit_group");
    const wchar_t* const msgPager[] = {L"lbl_page_value", L"btn_first_page", L"btn_prev_page", L"btn_next_page",
                                       L"btn_last_page"};
    const wchar_t* const listPager[] = {L"slbl_page_value", L"sbtn_first_page", L"sbtn_prev_page", L"sbtn_next_page",
                                        L"sbtn_last_page"};
    // Index 0 of each pager array is its page label; 1 to 4 are the first, previous, next and last
    // buttons.
    for (int i = 0; i < 5; ++i) {
        m_pMsgPage[i] = m_PaintManager.FindControl(msgPager[i]);
        m_pListPage[i] = m_PaintManager.FindControl(listPager[i]);
    }
}

void C_MsgMgrWnd::InitWindow() {
    ScaleFontsToScreen();
    // Without the services m_pPages stays null, the window still shows, and Notify passes no
    // notification on to the registered handlers.
    if (!AcquireServices()) {
        YVO_LOG_AT("C_MsgMgrWnd::InitWindow", L"The engine services are not available");
        return;
    }
    // The login id number is narrowed to 32 bits for the pages.
    m_pPages = std::make_unique<C_RecordPages>(Services(), m_liveContext, m_browsedContext,
                                               static_cast<uint32_t>(GetLoginIdNumber()));

    CPaintManagerUI::GetSkinChangedObserver().AddReceiver(this);
    // Remembered so OnFinalMessage removes the receiver only if it was added.
    m_bReceiverRegistered = true;
    SkinChangedParam param;
    // Applies the host's language at once through the same path a later skin change takes; a null
    // language becomes empty, which Receive ignores.
    const wchar_t* language = YvoHostGetLanguage(0);
    param.language = language ? language : L"";
    Receive(param);
    CPaintManagerUI::SetTitle(L"");

    FindControls();
    // The custom date row stays hidden until time type 2 is chosen; both date fields start at
    // today.
    if (m_pSelTime) m_pSelTime->SetVisible(false);
    const std::wstring today = TodayText();
    if (m_pStartTime) m_pStartTime->SetText(today.c_str());
    if (m_pEndTime) m_pEndTime->SetText(today.c_str());
    for (CListUI* list : m_pLists)
        if (list) list->SetTextCallback(this);
    // Both pagers start at page 0 of 0 until the first query.
    SetMessagePager(0, 0);
    SetListPager(0, 0);
    if (m_pRich) {
        m_pRich->DoIInit();
        m_pRich->SetAttribute(L"Attrbute_Is_History", L"1");
        m_pRich->SetReadOnly(true);
        m_pRich->SetNotify(this);
        m_pRich->SetViewMode(3);
        m_pRich->SetCanCollect(1);
    }
    if (m_pDetailHead) m_pDetailHead->SetVisible(false);
    // Defaults: time type 1 (last seven days, matching SetLastSevenDays below) and the one-to-one
    // kind, with m_iMenuKind set to the same kind that RestoreOptionSelection returns it to after
    // each menu.
    m_iTimeType = 1;
    m_iKind = kKindSession;
    m_iMenuKind = kKindSession;
    if (m_pOptions[kKindSession]) m_pOptions[kKindSession]->Selected(true, false);
    if (m_pTab) m_pTab->SelectItem(kKindSession);
    m_pPages->SetContact(L"");
    m_pPages->SetContent(L"");
    m_pPages->SetLastSevenDays(time(nullptr));
    // Host switches: SendSMS at 0 disables the mobile option, ExportMsgMode at 1 hides the import
    // button.
    if (YvoHostGetFunctionSwitch(L"SendSMS") == 0 && m_pOptions[kKindMobile])
        m_pOptions[kKindMobile]->SetEnabled(false);
    if (YvoHostGetFunctionSwitch(L"ExportMsgMode") == 1 && m_pBtnImport) m_pBtnImport->SetVisible(false);
    if (m_pIContacts) (void)m_pIContacts->Initialize(1);
    (void)YvoHostGetLanguage(1);
    CPaintManagerUI::SetTitle(L"");
    // The first query is deferred: after 500 ms the start timer fires and OnTimer selects the kind
    // and queries. If the clear button is missing, no timer is set and no first query runs.
    if (m_pBtnClear) m_PaintManager.SetTimer(m_pBtnClear, kStartTimer, 500);
}

LRESULT C_MsgMgrWnd::ResponseDefaultKeyEvent(WPARAM wParam) {
    // Escape is taken without closing the viewer; other keys go on.
    return wParam == VK_ESCAPE ? TRUE : FALSE;
}

BOOL C_MsgMgrWnd::Receive(SkinChangedParam param) {
    // An empty language is ignored and 0 returned; otherwise the title is cleared and that
    // language's styles are applied.
    if (param.language.empty()) return 0;
    CPaintManagerUI::SetTitle(L"");
    CPaintManagerUI::SetCurStyles(param.language.c_str(), true);
    return 1;
}

void C_MsgMgrWnd::OnRichEditNotify(CRichEditExUI*, UINT, WPARAM, LPARAM) {}

void C_MsgMgrWnd::OnLinkClick(CRichEditExUI*, int, void* pData) {
    // Link clicks do nothing beyond logging a null pData.
    if (!pData) YVO_LOG_AT("C_MsgMgrWnd::OnLinkClick", L"Parameter pData is NULL");
}

// Both the short name and the registry class name create the collect row; any other class gets
// null here.
CControlUI* C_MsgMgrWnd::CreateControl(LPCTSTR pstrClass) {
    if (pstrClass &&
        (wcscmp(pstrClass, L"ListCollectElement") == 0 || wcscmp(pstrClass, L"CListCollectElementUI") == 0))
        return CListCollectElementUI::CreateInstance();
    return nullptr;
}

void C_MsgMgrWnd::OnFinalMessage(HWND hWnd) {
    // The rich edit and both contexts are released before the base class's final handling.
    if (m_pRich) m_pRich->DoIRelease();
    m_liveContext = UserDataContext();
    m_browsedContext = UserDataContext();
    if (m_bReceiverRegistered) CPaintManagerUI::GetSkinChangedObserver().RemoveReceiver(this);
    m_bReceiverRegistered = false;
    WindowImplBase::OnFinalMessage(hWnd);
    // The return window is copied out before delete this, since the member is gone afterwards; the
    // destructor stops the engine and releases the lease before the main window shows again.
    HWND returnTo = m_hWndReturn;
    delete this;
    // The main window was hidden while the viewer was up.
    if (returnTo && ::IsWindow(returnTo)) {
        ::ShowWindow(returnTo, SW_SHOW);
        ::SetForegroundWindow(returnTo);
    }
}

LRESULT C_MsgMgrWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // Export and import are caught at the raw mouse level: both down and up over those buttons are
    // swallowed, and the action runs on button up only if the control is enabled.
    if (uMsg == WM_LBUTTONDOWN || uMsg == WM_LBUTTONUP) {
        POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        CControlUI* control = m_PaintManager.FindControl(pt);
        if (control && (control->GetName() == L"btn_export" || control->GetName() == L"btn_import")) {
            if (uMsg == WM_LBUTTONUP && control->IsEnabled()) {
                if (control->GetName() == L"btn_import")
                    OnImport();
                else
                    OnExport();
            }
            return 0;
        }
    } else if (uMsg == WM_MENUCLICK) {
        // The menu click is turned into a notification, and the message still goes on to the base
        // handler.
        SendMenuNotify(wParam, lParam);
    } else if (uMsg == WM_CLOSE && tovel::DataSourceHolderCount() > 1) {
        // An export or import job still works through this viewer's engine
        // and data source: the viewer stays until it has ended.
        YVO_LOG_AT("C_MsgMgrWnd::HandleMessage", L"Close refused while %s hold the data source",
                   tovel::DataSourceHolders().c_str());
        ::MessageBoxW(m_hWnd, tovel::kDataSourceBusyText, L"提示", MB_ICONINFORMATION);
        // Returning 0 here keeps WM_CLOSE from reaching the base handler, so the window stays
        // open.
        return 0;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void C_MsgMgrWnd::Notify(TNotifyUI& msg) {
    CControlUI* sender = msg.pSender;
    const CDuiString name = sender ? sender->GetName() : CDuiString();
    // A calendar choice writes the picked day, carried as the calendar's user data, into the start
    // or end field and queries again, only when it differs from the field's text.
    if (msg.sType == L"OnSelcetDay" || msg.sType == L"OnToday") {
        CControlUI* edit = name == L"CalenderBtnStart" ? m_pStartTime
                           : name == L"CalenderBtnEnd" ? m_pEndTime
                                                       : nullptr;
        if (edit && sender->GetUserData() != edit->GetText()) {
            edit->SetText(sender->GetUserData().c_str());
            ReGetMsg();
        }
    }
    // Option-button menus: a chosen command runs, then RestoreOptionSelection puts the selection
    // back on the shown kind; losing focus restores it too.
    if ((name == L"opl_sessionmsg" || name == L"opl_mutim_sessionmsg") && m_pPages) {
        if (msg.sType == L"menu_msg") {
            const CDuiString chosen = ChosenMenuItem(msg);
            // An empty command, a missing menu item included, ends Notify without reaching the
            // base class.
            if (chosen.empty()) return;
            if (chosen == L"menu_msgmgr_del")
                DeleteAll();
            else if (chosen == L"menu_msgmgr_refresh")
                ReGetMsg();
            RestoreOptionSelection();
        } else if (msg.sType == L"killfocus") {
            RestoreOptionSelection();
        }
    }
    // Row menus of the two session lists delete the selected session or refresh.
    if ((name == L"list_msgtype_session" || name == L"lst_msgtype_muti") && msg.sType == L"menu_msg" && m_pPages) {
        const CDuiString chosen = ChosenMenuItem(msg);
        if (chosen.empty()) return;
        if (chosen == L"menu_msgmgr_list_del")
            DeleteSession();
        else if (chosen == L"menu_msgmgr_list_refresh")
            ReGetMsg();
    }
    if (name == L"btn_export_html" && msg.sType == L"menu_msg" && m_pPages) {
        const CDuiString chosen = ChosenMenuItem(msg);
        // menu_html_session exports only the shown session, menu_html_all everything; this
        // notification never goes on to the base class.
        if (chosen == L"menu_html_session" || chosen == L"menu_html_all") OnExportHtml(chosen == L"menu_html_session");
        return;
    }
    // Without the engine services nothing is wired.
    if (!m_pPages) return;
    WindowImplBase::Notify(msg);
}

void C_MsgMgrWnd::OnTimer(TNotifyUI& msg) {
    // The start timer is one-shot: it is killed first, then the kind combo is brought in line with
    // m_iKind.
    if (msg.wParam == kStartTimer) {
        m_PaintManager.KillTimer(msg.pSender, kStartTimer);
        if (m_iKind == kKindSession || m_iKind == kKindMultiSession || m_iKind == kKindMobile) {
            // changed is worked out before SelectItem, because afterwards the combo already shows
            // m_iKind. When the selection changes, the combo's itemselect handler does layout and
            // query; otherwise they run here, and only the session kind queries.
            const bool changed = m_pSearchType && m_pSearchType->GetCurSel() != m_iKind;
            if (m_pSearchType)
                m_pSearchType->SelectItem(m_iKind, false);  // a change runs the kind choice and its query
            if (!changed) {
                ApplyKindLayout();
                if (m_iKind == kKindSession) ReGetMsg();
            }
        }
    } else if (msg.wParam == kScrollTimer) {
        // The scroll timer is one-shot too; the sender's List interface is passed on, null if the
        // sender is not a list.
        m_PaintManager.KillTimer(msg.pSender, kScrollTimer);
        if (msg.pSender) ScrollSelectionIntoView(static_cast<CListUI*>(msg.pSender->GetInterface(L"List")));
    }
}

void C_MsgMgrWnd::OnRefresh(TNotifyUI&) { ReGetMsg(); }

void C_MsgMgrWnd::OnReturn(TNotifyUI& msg) {
    // Return queries again only from the contact and content edits.
    if (msg.pSender && (msg.pSender == m_pEdContact || msg.pSender == m_pEdContent)) ReGetMsg();
}

// Clearing only empties the fields; it does not query again.
void C_MsgMgrWnd::OnClear(TNotifyUI&) {
    if (m_pEdContact) m_pEdContact->SetText(L"");
    if (m_pEdContent) m_pEdContent->SetText(L"");
}

void C_MsgMgrWnd::OnTimeTypeSelect(TNotifyUI&) {
    // Without the combo the type falls back to 1. Type 2 only shows the date row; neither no-limit
    // nor last-seven-days is set for it here.
    m_iTimeType = m_pTimeType ? m_pTimeType->GetCurSel() : 1;
    if (m_pSelTime) m_pSelTime->SetVisible(m_iTimeType == 2);
    if (m_iTimeType == 0)
        m_pPages->SetNoTimeLimit();
    else if (m_iTimeType == 1)
        m_pPages->SetLastSevenDays(time(nullptr));
    ReGetMsg();
}

void C_MsgMgrWnd::OnKindSelect(TNotifyUI&) {
    if (!m_pSearchType) return;
    const int kind = m_pSearchType->GetCurSel();
    // An index outside the record kinds, such as -1, is ignored.
    if (kind < 0 || kind >= kRecordKindCount) return;
    m_iKind = kind;
    // Switching kind clears the contact and content filters before the new query.
    if (m_pEdContact) m_pEdContact->SetText(L"");
    if (m_pEdContent) m_pEdContent->SetText(L"");
    if (m_pOptions[kind]) m_pOptions[kind]->Selected(true, false);
    if (m_pTab) m_pTab->SelectItem(kind);
    ApplyKindLayout();
    ReGetMsg();
}

void C_MsgMgrWnd::OnOption(TNotifyUI& msg) {
    for (int k = 0; k < kRecordKindCount; ++k)
        if (msg.pSender == m_pOptions[k]) ShowKind(k);
}

void C_MsgMgrWnd::ShowKind(int kind) {
    if (kind == kKindSession)
        VIEWER_TRACE("C_MsgMgrWnd::OnShowSessionMsg", L"OnShowSessionMsg start");
    else if (kind == kKindMultiSession)
        VIEWER_TRACE("C_MsgMgrWnd::OnShowMutimSessionMsg", L"OnShowMutimSessionMsg start");
    // ShowKind does not query itself: a new kind is queried through the combo's OnKindSelect, a
    // kind already in the combo only gets its layout.
    if (m_pSearchType) m_pSearchType->SelectItem(kind, false);  // a change runs the kind choice
    m_iKind = kind;
    ApplyKindLayout();
    if (kind == kKindSession) {
        VIEWER_TRACE("C_MsgMgrWnd::OnShowSessionMsg", L"OnShowSessionMsg end");
        ScrollSelectionIntoView(m_pLists[kKindSession]);
    } else if (kind == kKindMultiSession) {
        VIEWER_TRACE("C_MsgMgrWnd::OnShowMutimSessionMsg", L"OnShowMutimSessionMsg end");
    }
}

void C_MsgMgrWnd::RestoreOptionSelection() {
    // m_iMenuKind holds the kind whose menu was opened; when it differs from the shown kind, the
    // shown kind's option is selected again, and it is then reset to the session kind.
    if (m_iKind != m_iMenuKind && m_pOptions[m_iKind]) m_pOptions[m_iKind]->Selected(true, false);
    m_iMenuKind = kKindSession;
}

void C_MsgMgrWnd::OpenMenu(LPCTSTR skin, TNotifyUI& msg, CControlUI* pOwner, LPCTSTR disabledItem, bool enable) {
    // The menu opens at the notification's mouse point, converted from client to screen
    // coordinates.
    POINT pt = msg.ptMouse;
    ::ClientToScreen(m_hWnd, &pt);
    auto* menu = new CMenuWnd(m_hWnd);
    const wchar_t* language = YvoHostGetLanguage(0);
    if (!menu->Init(nullptr, skin, L"xml", pt, pOwner, language)) return;  // the menu deletes itself
    if (disabledItem) menu->EnableMenuItem(disabledItem, enable);
}

void C_MsgMgrWnd::OnOptionMenu(TNotifyUI& msg) {
    for (int k = 0; k < kRecordKindCount; ++k)
        if (msg.pSender == m_pOptions[k]) m_iMenuKind = k;
    if (auto* option = static_cast<COptionUI*>(msg.pSender->GetInterface(L"Option"))) option->Selected(true, false);
    OpenMenu(L"Tovel_MsgMgrMenu.xml", msg, msg.pSender, nullptr, true);
}

void C_MsgMgrWnd::OnListMenu(TNotifyUI& msg) {
    // Any list other than the multi-person list counts as the one-to-one list.
    m_iMenuKind = msg.pSender == m_pLists[kKindMultiSession] ? kKindMultiSession : kKindSession;
    bool enable = true;
    CListUI* list = m_pLists[m_iMenuKind];
    const int row = SelectedRow(list);
    // The send item stays enabled unless a row is selected whose validFlag is 0; with no selection
    // or no row data it is enabled.
    if (row >= 0)
        if (const SessionRow* r = m_pPages->SessionRowAt(m_iMenuKind, row)) enable = r->validFlag != 0;
    OpenMenu(L"Tovel_MsgMgrListMenu.xml", msg, msg.pSender, L"menu_msgmgr_list_send", enable);
}
