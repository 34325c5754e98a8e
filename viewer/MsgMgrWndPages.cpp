// The viewer's lists and pagers: queries of the current kind, rows of a list
// page, the messages of the selected row.
#include <cwchar>

#include "host/HostCalls.h"
#include "base/Log.h"
#include "viewer/MsgMgrWnd.h"
#include "viewer/ViewerTrace.h"

using namespace UiLib;

namespace {
// Timer id armed on the kind's list by ShowSessionInfo each time rows are filled, with a 500 ms
// period.
constexpr UINT kScrollTimer = 0xF00A;

// Keeps a label's caption up to and including its first colon, so the label can be refilled on
// every selection: "Members: A;B" gives "Members:", and text without a colon comes back whole.
std::wstring CaptionOf(const CDuiString& text) {
    size_t colon = text.find(L':');
    return colon == CDuiString::npos ? text : text.substr(0, colon + 1);
}
}  // namespace

// Maps a record kind to its list control; a kind outside 0 .. kRecordKindCount - 1 gives nullptr.
CListUI* C_MsgMgrWnd::KindList(int kind) const {
    return kind >= 0 && kind < kRecordKindCount ? m_pLists[kind] : nullptr;
}

// Reverse of KindList: the kind whose list is pList, or -1 when pList is null or none of the
// lists.
int C_MsgMgrWnd::KindOfList(CControlUI* pList) const {
    for (int k = 0; k < kRecordKindCount; ++k)
        if (pList && pList == m_pLists[k]) return k;
    return -1;
}

// Gives a row index only when exactly one row is selected; no selection or several selected rows
// give -1.
int C_MsgMgrWnd::SelectedRow(CListUI* pList) const {
    if (!pList || pList->GetSelectedCount() != 1) return -1;
    return pList->GetCurSel();
}

// Broadcast rows show a receiver label instead of the contact label, and export is offered only
// for the two session kinds; the pages object gets the kind so its queries and row building follow
// it.
void C_MsgMgrWnd::ApplyKindLayout() {
    if (m_pLbContact) m_pLbContact->SetVisible(m_iKind != kKindBroadcast);
    if (m_pLbReceiver) m_pLbReceiver->SetVisible(m_iKind == kKindBroadcast);
    if (m_pBtnExport) m_pBtnExport->SetEnabled(m_iKind == kKindSession || m_iKind == kKindMultiSession);
    if (m_pPages) m_pPages->SetKind(m_iKind);
}

void C_MsgMgrWnd::ReadTimeRange() {
    // A date that does not read keeps the range in use.
    uint32_t start = 0, end = 0;
    // Start is read at 00:00:00 and end at 23:59:59 of their days; both must parse before either
    // is applied, so a half-valid pair never mixes with the old range.
    if (m_pStartTime && m_pEndTime && ParseDateText(m_pStartTime->GetText(), false, start) &&
        ParseDateText(m_pEndTime->GetText(), true, end))
        m_pPages->SetTimeRange(start, end);
    else
        YVO_LOG_AT("C_MsgMgrWnd::ReGetMsg", L"The date range does not read; the previous range stays");
}

// Reruns the search for the current kind and redraws the list and the messages. Both pagers go to
// 0/0 first, which makes CellText return empty text until the new list page exists. The time range
// is reread only when m_iTimeType is 2; otherwise the range the pages object already holds stays
// in use.
void C_MsgMgrWnd::ReGetMsg() {
    if (!m_pPages) return;
    SetMessagePager(0, 0);
    SetListPager(0, 0);
    if (m_iTimeType == 2) ReadTimeRange();
    m_pPages->SetContact(m_pEdContact ? m_pEdContact->GetText() : L"");
    m_pPages->SetContent(m_pEdContent ? m_pEdContent->GetText() : L"");
    // Must follow SetContact and SetContent, because the file query copies its range, flags and
    // texts from the message query.
    m_pPages->PrepareFileQuery();
    VIEWER_TRACE("C_MsgMgrWnd::ReGetMsg", L"GetSessionData start");
    const int n = GetSessionData();
    // The list pager is set before the rows are built so CellText sees a nonzero page; 61 matches
    // at kListPageRows of 30 give page 1 of 3.
    if (n > 0) SetListPager(1, PageCount(static_cast<uint32_t>(n), kListPageRows));
    // With no matches, page 0 only clears the rows.
    GetSessionListData(n > 0 ? 1 : 0);
    ShowSessionInfo();
    // Row 0 is asked for even when the list is empty; ShowSessionMsg then leaves the view empty.
    ShowSessionMsg(0);
    VIEWER_TRACE("C_MsgMgrWnd::ReGetMsg", L"ShowSessionMsg end");
}

int C_MsgMgrWnd::GetSessionData() {
    const int n = m_pPages->GetSessionData();
    if (m_iKind == kKindSession || m_iKind == kKindMultiSession)
        VIEWER_TRACE("C_MsgMgrWnd::GetSessionData", L"count=%d", n);
    return n;
}

void C_MsgMgrWnd::GetSessionListData(int page) {
    VIEWER_TRACE("C_MsgMgrWnd::GetSessionListData", L"start");
    // Re-enabled for every list page; ShowSessionInfo and OnRowSelect turn it off again for a
    // session row whose validFlag is 0.
    if (m_pBtnSession) m_pBtnSession->SetEnabled(true);
    m_pPages->GetSessionListData(page);
}

void C_MsgMgrWnd::ShowSessionInfo() {
    VIEWER_TRACE("C_MsgMgrWnd::ShowSessionInfo", L"start");
    CListUI* list = KindList(m_iKind);
    // System broadcasts never get rows, so their list is left as it is.
    if (!list || m_iKind == kKindSysBroadcast) return;
    list->RemoveAll();
    const int rows = m_pPages->RowCount();
    // The added rows carry no text of their own; GetItemText produces each cell from the pages
    // object, so only the row count matters here.
    for (int i = 0; i < rows; ++i) list->Add(new CListTextElementUI);
    if (rows > 0) {
        list->SelectItem(0, false);
        list->EnsureVisible(0);
        m_PaintManager.SetTimer(list, kScrollTimer, 500);
        // Returns null unless the rows were built for the session kind, so the check below applies
        // only to that kind.
        const SessionRow* first = m_pPages->SessionRowAt(kKindSession, 0);
        if (m_iKind == kKindSession && first && first->validFlag == 0 && m_pBtnSession)
            m_pBtnSession->SetEnabled(false);
    }
}

// Produces list cell text. The list is found as the grandparent of the row control, and an unknown
// list gives an empty string. The returned pointer points into m_cellText and stays valid only
// until the next call.
LPCTSTR C_MsgMgrWnd::GetItemText(CControlUI* pControl, int iItem, int iSubItem) {
    m_cellText.clear();
    CControlUI* list = pControl && pControl->GetParent() ? pControl->GetParent()->GetParent() : nullptr;
    const int kind = KindOfList(list);
    if (kind >= 0 && m_pPages) m_cellText = m_pPages->CellText(kind, iItem, iSubItem);
    return m_cellText.c_str();
}

void C_MsgMgrWnd::OnRowSelect(TNotifyUI& msg) {
    const int kind = KindOfList(msg.pSender);
    if (kind < 0) return;
    CListUI* list = m_pLists[kind];
    const int row = list->GetCurSel();
    if (row < 0) return;
    if (kind == kKindSession || kind == kKindMultiSession) {
        // Several selected session rows disable export, in line with SelectedRow, which gives -1
        // in that case.
        if (list->GetSelectedCount() != 1 && m_pBtnExport) m_pBtnExport->SetEnabled(false);
        if (kind == kKindSession && m_pBtnSession) {
            const SessionRow* r = m_pPages->SessionRowAt(kind, row);
            // The session button follows the selected row's validFlag, which BuildSessionRows
            // clears for a row with no usable member name.
            m_pBtnSession->SetEnabled(r && r->validFlag != 0);
        }
    }
    ShowSessionMsg(row);
    if (kind == kKindSession) ScrollSelectionIntoView(list);
}

// Clears the rich view and the detail header, then fills them for the given row of the current
// kind. A row out of range leaves session and mobile views empty, and file, broadcast and notice
// kinds go through GetRecordMessage, which rejects such a row and sets the pager to 0/0.
void C_MsgMgrWnd::ShowSessionMsg(int row) {
    VIEWER_TRACE("C_MsgMgrWnd::ShowSessionMsg", L"start");
    if (!m_pPages) return;
    if (m_pRich) m_pRich->Reset(0);
    if (m_pDetailHead) m_pDetailHead->SetVisible(false);
    wchar_t qsid[32];
    // Query session id as decimal text, set as the rich view's QSID attribute for the session and
    // mobile kinds.
    swprintf(qsid, 32, L"%lld", static_cast<long long>(m_pPages->QuerySessionId()));
    const bool hasRow = row >= 0 && row < m_pPages->RowCount();
    switch (m_iKind) {
    case kKindSession:
    case kKindMultiSession: {
        if (m_pRich) {
            m_pRich->SetAttribute(L"QSID", qsid);
            m_pRich->SetAttribute(L"Attrbute_Has_EmpLink", m_iKind == kKindSession ? L"0" : L"1");
        }
        const SessionRow* r = hasRow ? m_pPages->SessionRowAt(m_iKind, row) : nullptr;
        if (m_iKind == kKindMultiSession) {
            if (m_pDetailHead) m_pDetailHead->SetVisible(true);
            if (m_pDetailExit) m_pDetailExit->SetVisible(false);
            // Each label keeps its caption and gets the row's value after it, so repeated
            // selections do not pile up values; with no row only the caption remains.
            const std::wstring member = m_pDetailMember ? CaptionOf(m_pDetailMember->GetText()) : L"";
            const std::wstring option = m_pDetailOption ? CaptionOf(m_pDetailOption->GetText()) : L"";
            if (m_pDetailMember) m_pDetailMember->SetText((member + (r ? L"  " + r->name : L"")).c_str());
            if (m_pDetailOption) m_pDetailOption->SetText((option + (r ? L"    " + r->title : L"")).c_str());
            if (r) {
                if (m_pDetailStart) m_pDetailStart->SetText(FormatRecordTime(r->startTime).c_str());
                if (m_pBtnSession) m_pBtnSession->SetEnabled(r->memberFlag != 0);
                // A user who is not a member gets no session button and sees the exit marker.
                if (r->memberFlag == 0 && m_pDetailExit) m_pDetailExit->SetVisible(true);
            }
        }
        if (r) ShowSessionMsgDetail(r->sessionId, m_pRich);
        break;
    }
    case kKindFileReceived:
    case kKindFileSent:
    case kKindBroadcast:
    case kKindNotice: {
        std::wstring text;
        if (m_pPages->GetRecordMessage(row, text)) {
            // These kinds hold one message per row, so the pager reads 1/1.
            SetMessagePager(1, 1);
            // Broadcasts and notices go in through AddXmlText rather than SetXmlText, onto the
            // view that was reset above.
            RenderMessages(m_pRich, {text}, m_iKind == kKindBroadcast || m_iKind == kKindNotice);
        } else {
            SetMessagePager(0, 0);
        }
        break;
    }
    case kKindMobile: {
        if (m_pRich) {
            m_pRich->SetAttribute(L"QSID", qsid);
            m_pRich->SetAttribute(L"Attrbute_Has_EmpLink", L"0");
        }
        if (!hasRow) break;
        // Remembered so that the pager buttons render later pages into the same view.
        m_pPagingRich = m_pRich;
        // Opens on the last page, matching the pager set next; zero pages render an empty list,
        // which resets the view.
        const int pages = m_pPages->BeginSmsMessages(row);
        SetMessagePager(pages, pages);
        RenderMessages(m_pRich, m_pPages->GetMessagePage(pages), false);
        break;
    }
    default: break;
    }
}

void C_MsgMgrWnd::ShowSessionMsgDetail(uint64_t sessionId, CRichEditExUI* pRich) {
    if (!pRich) {
        YVO_LOG_AT("C_MsgMgrWnd::ShowSessionMsgDetail", L"Parameter pRich is NULL");
        return;
    }
    // Remembered so that OnMessagePager renders the following pages into this view.
    m_pPagingRich = pRich;
    const int pages = m_pPages->BeginSessionMessages(sessionId);
    SetMessagePager(pages, pages);
    if (pages > 0) ChangeShowSessionMsgDetailPage(pages, pRich);  // the newest page first
}

void C_MsgMgrWnd::ChangeShowSessionMsgDetailPage(int page, CRichEditExUI* pRich) {
    if (!pRich) {
        YVO_LOG_AT("C_MsgMgrWnd::ChangeShowSessionMsgDetailPage", L"Parameter pRich is NULL");
        return;
    }
    RenderMessages(pRich, m_pPages->GetMessagePage(page), false);
}

// Joins every text of the page into one MsgRich element; an empty page resets the view instead.
// With append the element is added to what the view holds, otherwise it replaces the content.
void C_MsgMgrWnd::RenderMessages(CRichEditExUI* pRich, const std::vector<std::wstring>& texts, bool append) {
    if (!pRich) {
        YVO_LOG_AT("C_MsgMgrWnd::ShowSessionMsgDetail", L"Parameter pRich is NULL");
        return;
    }
    std::wstring all;
    for (const std::wstring& text : texts) all += text;
    if (all.empty()) {
        pRich->Reset(0);
        return;
    }
    const std::wstring xml = L"<MsgRich>" + all + L"</MsgRich>";
    if (append)
        pRich->AddXmlText(xml.c_str(), 0);
    else
        pRich->SetXmlText(xml.c_str());
}

namespace {
// The page a pager button leads to: its name is the prefix ("btn_" for the
// message pager, "sbtn_" for the list pager) and first/prev/next/last_page.
int PageOfButton(const PagerState& pager, const CDuiString& name, const std::wstring& prefix) {
    if (name == prefix + L"first_page") return 1;
    if (name == prefix + L"prev_page") return pager.cur - 1;
    if (name == prefix + L"next_page") return pager.cur + 1;
    // Any other name counts as the last page. Prev on page 1 gives 0 and next on the last page
    // gives count + 1; ClampPager, reached through SetMessagePager and SetListPager, pulls both
    // back, so page 1 of 5 stays 1.
    return pager.count;
}
}  // namespace

void C_MsgMgrWnd::OnMessagePager(TNotifyUI& msg) {
    PagerState& pager = m_pPages->MessagePager();
    SetMessagePager(PageOfButton(pager, msg.pSender->GetName(), L"btn_"), pager.count);
    // Redraws only when a page exists; 0 means there are no messages.
    if (pager.cur > 0) ChangeShowSessionMsgDetailPage(pager.cur, m_pPagingRich);
}

void C_MsgMgrWnd::OnListPager(TNotifyUI& msg) {
    PagerState& pager = m_pPages->ListPager();
    SetListPager(PageOfButton(pager, msg.pSender->GetName(), L"sbtn_"), pager.count);
    // A new list page rebuilds the rows, redraws the list and shows its first row, which also
    // resets the message pager.
    GetSessionListData(pager.cur);
    ShowSessionInfo();
    ShowSessionMsg(0);
}

namespace {
// Stores the clamped page in state and updates five controls by index: 0 gets "cur/count" text, 1
// and 2 are enabled after page 1, and 3 and 4 before the last page. With count 0 the text reads
// "0/0" and all four are disabled.
void ApplyPager(PagerState& state, int cur, int count, CControlUI* const controls[5]) {
    state = ClampPager(cur, count);
    if (controls[1]) controls[1]->SetEnabled(state.cur > 1);
    if (controls[2]) controls[2]->SetEnabled(state.cur > 1);
    if (controls[3]) controls[3]->SetEnabled(state.cur != state.count);
    if (controls[4]) controls[4]->SetEnabled(state.cur != state.count);
    if (controls[0]) {
        wchar_t text[32];
        swprintf(text, 32, L"%d/%d", state.cur, state.count);
        controls[0]->SetText(text);
    }
}
}  // namespace

void C_MsgMgrWnd::SetMessagePager(int cur, int count) {
    if (m_pPages) ApplyPager(m_pPages->MessagePager(), cur, count, m_pMsgPage);
}

void C_MsgMgrWnd::SetListPager(int cur, int count) {
    if (m_pPages) ApplyPager(m_pPages->ListPager(), cur, count, m_pListPage);
}

// Scrolls until the bottom edge of the single selected row lies inside the list. From position 0
// it estimates the position in proportion: a row bottom 100 px below the list's bottom edge, a
// last row 400 px below and a range of 300 give 100 * 300 / 400 = 75, clamped to 0 .. range.
void C_MsgMgrWnd::ScrollSelectionIntoView(CListUI* pList) {
    if (!pList || pList->GetSelectedCount() != 1 || !pList->HasVerticalScrollBar()) return;
    const int row = pList->GetCurSel();
    const int count = pList->GetCount();
    RECT rowRect{}, lastRect{};
    if (row < 0 || count <= 0 || !pList->GetItemRect(row, rowRect)) return;
    const RECT& listRect = pList->GetPos();
    // A row that is already fully visible needs no scroll.
    if (rowRect.bottom <= listRect.bottom) return;
    // Measured from the top, so the proportion covers the whole content.
    pList->SetScrollPos(0);
    if (!pList->GetItemRect(row, rowRect) || !pList->GetItemRect(count - 1, lastRect)) return;
    const int range = pList->GetScrollRange();
    const int divisor = lastRect.bottom - listRect.bottom;
    if (divisor > 0) {
        long long pos =
            static_cast<long long>(rowRect.bottom - listRect.bottom) * range / divisor + pList->GetScrollPos();
        pos = pos < 0 ? 0 : pos > range ? range : pos;
        pList->SetScrollPos(static_cast<int>(pos));
    }
    // When the estimate falls short, up to ten steps of 5 follow, so the scroll goes at most 50
    // units past the estimate.
    for (int i = 0; i < 10 && pList->GetItemRect(row, rowRect) && rowRect.bottom > listRect.bottom; ++i)
        pList->SetScrollPos(pList->GetScrollPos() + 5);
}
