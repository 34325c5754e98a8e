/*
 * Builds the viewer's queries, list rows and message pages over the host's session, file, message,
 * SMS and contact services. The window sets the kind, the time range, the contact and the content;
 * GetSessionData then collects the matches for the kind, GetSessionListData turns one page of them
 * into rows held under m_rowsKind, and CellText, SessionRowAt, FileRowAt and GetRecordMessage read
 * those rows. BeginSessionMessages or BeginSmsMessages pick the conversation that GetMessagePage
 * then pages, and NormalizeMessageXml points file paths in message XML at the browsed data's
 * folders and refreshes sender fields from contacts. Free functions format times and sizes, parse
 * dates and clamp pagers.
 */
#include "viewer/RecordPages.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cwctype>

#include <tinyxml.h>

#include "base/Convert.h"
#include "base/FileSystem.h"
#include "host/HostCalls.h"
#include "records/FileElement.h"
#include "records/RecvPath.h"

namespace {

constexpr uint32_t kSevenDaysBack = 518400;  // today 00:00:00 minus six days

// Copies text into a fixed wchar_t array, cutting it at N - 1 characters so the array always ends
// with a terminator; 40 characters into a 32-wide field keep the first 31.
template <size_t N>
void CopyField(wchar_t (&field)[N], const std::wstring& text) {
    size_t n = std::min(text.size(), N - 1);
    std::wmemcpy(field, text.data(), n);
    field[n] = L'\0';
}

// Enumeration callback: pContext is the vector that each id is appended to, and 1 is returned for
// every id.
int CollectId(uint64_t id, void* pContext) {
    static_cast<std::vector<uint64_t>*>(pContext)->push_back(id);
    return 1;
}

int CollectUser(uint32_t id, void* pContext) {
    static_cast<std::vector<uint32_t>*>(pContext)->push_back(id);
    return 1;
}

// Case-insensitive ordinal match of the first prefix.size() characters of text; an empty prefix or
// a shorter text never matches.
bool StartsWithNoCase(const wchar_t* text, const std::wstring& prefix) {
    if (prefix.empty() || std::wcslen(text) < prefix.size()) return false;
    return CompareStringOrdinal(text, static_cast<int>(prefix.size()), prefix.c_str(), static_cast<int>(prefix.size()),
                                TRUE) == CSTR_EQUAL;
}

void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) {
    // The search restarts after the inserted text, so a replacement that contains from is not
    // replaced again: replacing "a" by "aa" in "a" gives "aa".
    for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Context for CollectMessage: the pages object whose NormalizeMessageXml is applied, the output
// vector, and the session id of the first message delivered.
struct MessageTexts {
    const C_RecordPages* pPages;
    std::vector<std::wstring>* pTexts;
    uint64_t sessionId = 0;
    bool first = true;
};

int CollectMessage(uint64_t sessionId, uint64_t, uint64_t, const wchar_t* pctszXml, void* pContext) {
    auto* texts = static_cast<MessageTexts*>(pContext);
    if (texts->first) {
        texts->sessionId = sessionId;
        texts->first = false;
    }
    texts->pTexts->push_back(texts->pPages->NormalizeMessageXml(pctszXml ? pctszXml : L""));
    return 1;
}

int CollectSmsMessage(uint64_t, const wchar_t* pctszXml, void* pContext) {
    static_cast<std::vector<std::wstring>*>(pContext)->push_back(pctszXml ? pctszXml : L"");
    return 1;
}

// The text of a fixed field, up to its terminator or its end.
template <size_t N>
std::wstring FieldText(const wchar_t (&field)[N]) {
    // wcsnlen bounds the read, so a field filled to its end without a terminator gives N
    // characters.
    return std::wstring(field, wcsnlen(field, N));
}

// Rows for entries first .. last - 1 of a broadcast or notice list: those the
// engine still holds, with their time text.
template <class Record, class Holds>
void StillStoredRows(const std::vector<Record>& found, int first, int last, std::vector<Record>& rows, Holds holds) {
    // Entries the engine no longer holds are dropped, so a page can show fewer than kListPageRows
    // rows while the next page still starts at entry last.
    for (int i = first; i < last && i < static_cast<int>(found.size()); ++i) {
        if (!holds(found[i].id)) continue;
        Record copy = found[i];
        // The time text is filled in the copy, not in the found list.
        CopyField(copy.timeText, FormatRecordTime(copy.time));
        rows.push_back(copy);
    }
}

}  // namespace

// Clamps a page to 1..count, or to 0 when there are no pages: (0, 5) gives 1/5, (7, 5) gives 5/5,
// and (3, 0) and (2, -4) both give 0/0.
PagerState ClampPager(int cur, int count) {
    PagerState state;
    state.count = std::max(count, 0);
    state.cur = std::min(cur, state.count);
    if (state.count >= 1 && state.cur <= 0) state.cur = 1;
    if (state.count == 0) state.cur = 0;
    return state;
}

int PageCount(uint32_t n, int pageSize) {
    // Rounds up in 64 bits, so an n near UINT32_MAX cannot overflow: 61 entries at 30 a page give
    // 3 pages, and 0 entries give 0.
    return static_cast<int>((static_cast<uint64_t>(n) + pageSize - 1) / pageSize);
}

// Entries from today show only HH:MM:SS and others the full date and time; a time that localtime_s
// cannot convert gives an empty string.
std::wstring FormatRecordTime(uint32_t t, const tm& today) {
    time_t value = static_cast<time_t>(t);
    tm local{};
    if (localtime_s(&local, &value) != 0) return L"";
    wchar_t text[100];
    if (local.tm_year == today.tm_year && local.tm_mon == today.tm_mon && local.tm_mday == today.tm_mday)
        swprintf(text, 100, L"%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    else
        swprintf(text, 100, L"%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                 local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// Compares against the local date at the moment of the call.
std::wstring FormatRecordTime(uint32_t t) {
    time_t now = time(nullptr);
    tm today{};
    localtime_s(&today, &now);
    return FormatRecordTime(t, today);
}

// Uses binary units with two decimals: 1536 gives "1.50 KB", 3145728 gives "3.00 M" and 1023 gives
// "1023 B".
std::wstring FormatFileSize(uint64_t size) {
    wchar_t text[64];
    if (size >= 1048576)
        swprintf(text, 64, L"%.2f M", static_cast<double>(size) / 1048576.0);
    else if (size >= 1024)
        swprintf(text, 64, L"%.2f KB", static_cast<double>(size) / 1024.0);
    else
        swprintf(text, 64, L"%d B", static_cast<int>(size));
    return text;
}

// Reads the digits at positions 0-3, 5-6 and 8-9 as year, month and day; the characters at 4 and 7
// are not checked and anything after position 9 is ignored. The result is local midnight, or
// 23:59:59 with endOfDay, in seconds since 1970; on false, t is left untouched.
bool ParseDateText(const std::wstring& text, bool endOfDay, uint32_t& t) {
    auto number = [&](size_t at, size_t length, int& value) {
        if (text.size() < at + length) return false;
        value = 0;
        for (size_t i = at; i < at + length; ++i) {
            if (!iswdigit(text[i])) return false;
            value = value * 10 + (text[i] - L'0');
        }
        return true;
    };
    int year = 0, month = 0, day = 0;
    if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day) || month < 1 || month > 12 || day < 1 ||
        day > 31 || year < 1970)
        return false;
    tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = endOfDay ? 23 : 0;
    local.tm_min = endOfDay ? 59 : 0;
    local.tm_sec = endOfDay ? 59 : 0;
    local.tm_isdst = -1;
    const time_t value = mktime(&local);
    // time_t is 32 bits wide on 32-bit Windows builds: compare as 64 bits.
    const long long seconds = value;
    if (value == static_cast<time_t>(-1) || seconds < 0 || seconds > 0xFFFFFFFFll) return false;
    t = static_cast<uint32_t>(value);
    return true;
}

C_RecordPages::C_RecordPages(const ViewerServices& services, const UserDataContext& live,
                             const UserDataContext& browsed, uint32_t ownUserId)
    : m_services(services), m_live(live), m_browsed(browsed), m_ownUserId(ownUserId) {
    // Queries start with the last seven days until the window sets another range.
    SetLastSevenDays(time(nullptr));
}

void C_RecordPages::SetKind(int kind) {
    // An unknown kind falls back to the session kind. File, broadcast and notice kinds leave the
    // message query's kind and m_collectKind as the previous kind set them.
    m_kind = (kind >= 0 && kind < kRecordKindCount) ? kind : kKindSession;
    switch (m_kind) {
    case kKindSession:
        m_messageQuery.kind = kMessageKindSingle;
        m_collectKind = kCollectKindSingle;
        break;
    case kKindMultiSession:
        m_messageQuery.kind = kMessageKindMulti;
        m_collectKind = kCollectKindMulti;
        break;
    case kKindMobile: m_messageQuery.kind = kMessageKindSms; break;
    default: break;
    }
}

void C_RecordPages::SetNoTimeLimit() {
    // Both queries keep kQueryTimeRange and kQueryNoTimeLimit exclusive; SetTimeRange does the
    // reverse.
    m_messageQuery.flags = (m_messageQuery.flags & ~kQueryTimeRange) | kQueryNoTimeLimit;
    m_sessionQuery.flags = (m_sessionQuery.flags & ~kQueryTimeRange) | kQueryNoTimeLimit;
    m_messageQuery.start = m_messageQuery.end = 0;
    m_sessionQuery.start = m_sessionQuery.end = 0;
}

void C_RecordPages::SetLastSevenDays(time_t now) {
    tm local{};
    localtime_s(&local, &now);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    time_t midnight = mktime(&local);
    // Start is local midnight six days back and end is 23:59:59 today, which covers seven calendar
    // days including today.
    SetTimeRange(static_cast<uint32_t>(midnight - kSevenDaysBack), static_cast<uint32_t>(midnight + 86399));
}

void C_RecordPages::SetTimeRange(uint32_t start, uint32_t end) {
    m_messageQuery.flags = (m_messageQuery.flags & ~kQueryNoTimeLimit) | kQueryTimeRange;
    m_sessionQuery.flags = (m_sessionQuery.flags & ~kQueryNoTimeLimit) | kQueryTimeRange;
    m_messageQuery.start = m_sessionQuery.start = start;
    m_messageQuery.end = m_sessionQuery.end = end;
}

void C_RecordPages::SetContact(const std::wstring& text) {
    CopyField(m_messageQuery.contact, text);
    CopyField(m_sessionQuery.contact, text);
    m_messageQuery.flags &= ~kQueryContactFilter;  // messages are never filtered by contact
    // A contact text filters sessions only when it is non-empty; the text is stored either way.
    if (text.empty())
        m_sessionQuery.flags &= ~kQueryContactFilter;
    else
        m_sessionQuery.flags |= kQueryContactFilter;
}

void C_RecordPages::SetContent(const std::wstring& text) {
    CopyField(m_messageQuery.content, text);
    CopyField(m_sessionQuery.content, text);
    if (text.empty()) {
        m_messageQuery.flags &= ~kQueryContentFilter;
        m_sessionQuery.flags &= ~kQueryContentFilter;
    } else {
        m_messageQuery.flags |= kQueryContentFilter;
        m_sessionQuery.flags |= kQueryContentFilter;
    }
}

// Resets the file query for a new search and copies the range, flags and texts from the message
// query.
void C_RecordPages::PrepareFileQuery() {
    m_fileQuery.offset = 0;
    m_fileQuery.limit = 0;
    m_fileQuery.start = m_messageQuery.start;
    m_fileQuery.end = m_messageQuery.end;
    m_fileQuery.flags = m_messageQuery.flags;
    m_fileQuery.ownUserId = m_ownUserId;
    // Zeroing first leaves a terminator after the 31 copied characters as long as the fields are
    // 32 or more wide, since wcsncpy adds none when the source is longer.
    std::wmemset(m_fileQuery.content, 0, kQueryContentChars);
    std::wmemset(m_fileQuery.contact, 0, kQueryContactChars);
    std::wcsncpy(m_fileQuery.content, m_messageQuery.content, 31);
    std::wcsncpy(m_fileQuery.contact, m_messageQuery.contact, 31);
}

// Runs the search for m_kind and returns how many entries matched. Session, broadcast, notice and
// SMS kinds keep their matches for GetSessionListData; file kinds only count them, because
// BuildFileRows fetches each page from the file manager. A missing manager gives 0.
int C_RecordPages::GetSessionData() {
    const ViewerServices& s = m_services;
    switch (m_kind) {
    case kKindSession:
        m_sessionIds.clear();
        m_sessionQuery.kind = kSessionKindSingle;
        if (s.pSessionMgr) s.pSessionMgr->GetSessions(&m_sessionQuery, CollectId, &m_sessionIds);
        return static_cast<int>(m_sessionIds.size());
    case kKindMultiSession:
        m_sessionIds.clear();
        m_sessionQuery.kind = kSessionKindGroup;
        if (s.pSessionMgr)
            s.pSessionMgr->GetMultiSessions(&m_sessionQuery, kSessionKindDiscussion, CollectId, &m_sessionIds);
        return static_cast<int>(m_sessionIds.size());
    case kKindFileReceived:
    case kKindFileSent:
        m_fileQuery.direction = m_kind == kKindFileReceived ? kFileReceived : kFileSent;
        // A negative count is reported as 0.
        return s.pFileMgr ? std::max(0, s.pFileMgr->CountFiles(&m_fileQuery)) : 0;
    case kKindBroadcast:
        m_broadcasts.clear();
        if (s.pMsgMgr)
            s.pMsgMgr->GetBroadcasts(
                &m_messageQuery,
                [](BroadcastRecord* p, void* c) {
                    static_cast<std::vector<BroadcastRecord>*>(c)->push_back(*p);
                    return 1;
                },
                &m_broadcasts);
        return static_cast<int>(m_broadcasts.size());
    case kKindMobile: {
        m_smsFound.clear();
        // A fresh query carries only the flags, range and texts of the message query; all its
        // other fields stay zero.
        MessageQuery query{};
        query.flags = m_messageQuery.flags;
        query.start = m_messageQuery.start;
        query.end = m_messageQuery.end;
        std::wmemcpy(query.content, m_messageQuery.content, kQueryContentChars);
        std::wmemcpy(query.contact, m_messageQuery.contact, kQueryContactChars);
        if (s.pSmsMgr)
            s.pSmsMgr->GetSmsConversations(
                &query,
                [](SmsConversation* p, void* c) {
                    SmsRow row;
                    row.conversation = *p;
                    static_cast<std::vector<SmsRow>*>(c)->push_back(row);
                    return 1;
                },
                &m_smsFound);
        return static_cast<int>(m_smsFound.size());
    }
    case kKindNotice:
        m_notices.clear();
        if (s.pMsgMgr)
            s.pMsgMgr->GetNotices(
                &m_messageQuery,
                [](NoticeRecord* p, void* c) {
                    static_cast<std::vector<NoticeRecord>*>(c)->push_back(*p);
                    return 1;
                },
                &m_notices);
        return static_cast<int>(m_notices.size());
    default:  // system broadcasts are never filled
        return 0;
    }
}

void C_RecordPages::GetSessionListData(int page) {
    // Records which kind the rows belong to, so readers reject them once the kind changes. All row
    // lists are cleared, and a page of 0 or below leaves them empty.
    m_rowsKind = m_kind;
    m_sessionRows.clear();
    m_fileRows.clear();
    m_broadcastRows.clear();
    m_smsRows.clear();
    m_noticeRows.clear();
    if (page <= 0) return;
    // Entries 30 * page - 29 .. 30 * page, counted from 1, whether or not they become rows.
    const int first = (page - 1) * kListPageRows;
    // Page 2 gives first 30 and last 60.
    const int last = page * kListPageRows;
    const ViewerServices& s = m_services;
    switch (m_kind) {
    case kKindSession: BuildSessionRows(first, last); break;
    case kKindMultiSession: BuildMultiSessionRows(first, last); break;
    case kKindFileReceived:
    case kKindFileSent: BuildFileRows(page); break;
    case kKindBroadcast:
        StillStoredRows(m_broadcasts, first, last, m_broadcastRows,
                        [&s](uint64_t id) { return s.pMsgMgr && s.pMsgMgr->HasBroadcast(id); });
        break;
    case kKindNotice:
        StillStoredRows(m_notices, first, last, m_noticeRows,
                        [&s](uint64_t id) { return s.pMsgMgr && s.pMsgMgr->HasNotice(id); });
        break;
    case kKindMobile:
        for (int i = first; i < last && i < static_cast<int>(m_smsFound.size()); ++i) {
            SmsRow& found = m_smsFound[i];
            // Conversations whose last message the message manager no longer holds are skipped.
            if (!s.pMsgMgr || !s.pMsgMgr->HasSmsRecord(found.conversation.lastMessageId)) continue;
            if (found.conversation.messageCount == 0 || found.name.empty()) {
                // Worked out once per query: the found list keeps the values.
                const SmsConversation& c = found.conversation;
                if (s.pSmsMgr) found.conversation.messageCount = s.pSmsMgr->CountSmsMessages(c.peer, c.isPhoneNumber);
                wchar_t text[64];
                if (c.isPhoneNumber) {
                    swprintf(text, 64, L"%lld", static_cast<long long>(c.peer));
                    found.name = text;
                } else if (s.pContacts) {
                    // For a peer that is not a phone number, the low 32 bits of peer are used as
                    // the user id.
                    const wchar_t* name = s.pContacts->GetUserNameById(static_cast<uint32_t>(c.peer & 0xFFFFFFFFu));
                    found.name = name ? name : L"";
                }
                found.timeText = FormatRecordTime(c.time);
                swprintf(text, 64, L"%d", static_cast<int>(found.conversation.messageCount));
                found.countText = text;
            }
            // The row copies the found entry together with the values just worked out.
            m_smsRows.push_back(found);
        }
        break;
    default: break;
    }
}

// Counts the messages of sessionId under the current filters. It also leaves sessionId in
// m_messageQuery, which GetMessagePage pages; building session rows passes every row through here,
// so BeginSessionMessages must come after the last row build for paging to follow the shown
// session.
uint32_t C_RecordPages::CountShownMessages(uint64_t sessionId) {
    m_messageQuery.sessionId = sessionId;
    // The manager gets a copy, so nothing it writes reaches m_messageQuery.
    MessageQuery copy = m_messageQuery;
    return m_services.pMsgMgr ? m_services.pMsgMgr->CountMessages(&copy) : 0;
}

// On success, forces the last character of both titles to a terminator, then copies the kind, the
// times and both titles into row. On failure the row is left as it was and a zeroed info is
// returned.
SessionInfo C_RecordPages::ReadSessionInfo(uint64_t sessionId, SessionRow& row) const {
    SessionInfo info{};
    if (m_services.pSessionMgr && m_services.pSessionMgr->GetSessionInfo(sessionId, &info)) {
        info.title[kSessionTitleChars - 1] = info.customTitle[kSessionTitleChars - 1] = L'\0';
        row.sessionKind = info.sessionKind;
        row.startTime = info.startTime;
        row.lastTime = info.lastTime;
        row.title = info.title;
        row.customTitle = info.customTitle;
    }
    return info;
}

void C_RecordPages::BuildSessionRows(int first, int last) {
    const ViewerServices& s = m_services;
    for (int i = first; i < last && i < static_cast<int>(m_sessionIds.size()); ++i) {
        const uint64_t id = m_sessionIds[i];
        const uint32_t n = CountShownMessages(id);
        // Sessions with no messages under the current filters are left out, so a page can hold
        // fewer than kListPageRows rows.
        if (n == 0) continue;
        SessionRow row;
        row.sessionId = id;
        row.messageCount = n;
        row.validFlag = 1;
        std::vector<uint32_t> members;
        if (s.pSessionMgr) s.pSessionMgr->GetListMembers(id, CollectUser, &members);
        // Only the first member other than the user is looked at: the contact's name, or else the
        // name from GetUserInfo.
        for (uint32_t member : members) {
            if (member == m_ownUserId) continue;
            const wchar_t* name = s.pContacts ? s.pContacts->GetUserNameById(member) : nullptr;
            if (name && *name) {
                row.name = name;
            } else if (s.pSessionMgr) {
                UserInfo info{};
                if (s.pSessionMgr->GetUserInfo(member, &info)) {
                    info.name[49] = L'\0';
                    row.name = info.name;
                }
            }
            break;
        }
        // A missing name gives a placeholder text and validFlag 0, which the window uses to
        // disable the session button.
        if (row.name.empty()) {
            row.name = YvoHostGetErrorLangInfo(0xE0020007, L"无效用户");
            row.validFlag = 0;
        }
        (void)ReadSessionInfo(id, row);
        m_sessionRows.push_back(std::move(row));
    }
}

void C_RecordPages::BuildMultiSessionRows(int first, int last) {
    for (int i = first; i < last && i < static_cast<int>(m_sessionIds.size()); ++i) {
        const uint64_t id = m_sessionIds[i];
        const uint32_t n = CountShownMessages(id);
        if (n == 0) continue;
        SessionRow row;
        row.sessionId = id;
        row.messageCount = n;
        bool isMember = false;
        // The names include the user's own, and isMember is set when the user is among the list
        // members.
        row.name = MemberNames(id, true, true, &isMember);
        row.memberFlag = isMember ? 1 : 0;
        const SessionInfo info = ReadSessionInfo(id, row);
        // Sessions the user has left get an exit mark, shown in column 4, and validFlag 0.
        if (info.flags & kSessionFlagLeft) {
            row.exitMark = YvoHostGetErrorLangInfo(0xE001000F, L"已退群");
            row.validFlag = 0;
        } else {
            row.validFlag = 1;
        }
        m_sessionRows.push_back(std::move(row));
    }
}

// Joins member names with ';' and drops the trailing one; a member without a contact name leaves
// an empty segment, as in "A;;C". listMembers picks GetListMembers over GetMembers and withOwn
// keeps the user's own name. *pIsMember is only ever set to true, so the caller must initialize
// it.
std::wstring C_RecordPages::MemberNames(uint64_t sessionId, bool listMembers, bool withOwn, bool* pIsMember) const {
    const ViewerServices& s = m_services;
    std::vector<uint32_t> members;
    if (s.pSessionMgr) {
        if (listMembers)
            s.pSessionMgr->GetListMembers(sessionId, CollectUser, &members);
        else
            s.pSessionMgr->GetMembers(sessionId, CollectUser, &members);
    }
    std::wstring names;
    for (uint32_t member : members) {
        if (member == m_ownUserId) {
            if (pIsMember) *pIsMember = true;
            if (!withOwn) continue;
        }
        const wchar_t* name = s.pContacts ? s.pContacts->GetUserNameById(member) : nullptr;
        names += name ? name : L"";
        names += L';';
    }
    if (!names.empty()) names.pop_back();
    return names;
}

// Fetches one page directly from the file manager: page 3 asks for offset 60 with a limit of
// kListPageRows.
void C_RecordPages::BuildFileRows(int page) {
    const ViewerServices& s = m_services;
    if (!s.pFileMgr) return;
    FileQuery query = m_fileQuery;
    query.limit = kListPageRows;
    query.offset = static_cast<uint32_t>(page - 1) * kListPageRows;
    struct Collect {
        const UserDataContext* pLive;
        const UserDataContext* pBrowsed;
        std::vector<FileRecord> records;
    } collect{&m_live, &m_browsed, {}};
    s.pFileMgr->GetFilePage(
        &query,
        [](FileRecord* p, void* c) {
            auto* collect = static_cast<Collect*>(c);
            // The record's path names the live files folder; the browsed data has its own.
            p->filePath[kFileNameChars - 1] = L'\0';
            const std::wstring& from = collect->pLive->userFilesFolder;
            // A path that begins with the live files folder, in any letter case, gets that prefix
            // swapped for the browsed files folder and keeps the rest; other paths stay as they
            // are.
            if (StartsWithNoCase(p->filePath, from)) {
                std::wstring path = collect->pBrowsed->userFilesFolder + (p->filePath + from.size());
                CopyField(p->filePath, path);
            }
            collect->records.push_back(*p);
            return 1;
        },
        &collect);
    for (FileRecord& record : collect.records) {
        record.fileName[kFileNameChars - 1] = L'\0';
        FileRow row;
        const wchar_t* peer = s.pContacts ? s.pContacts->GetUserNameById(record.peerUserId) : nullptr;
        row.peerName = peer ? peer : L"";
        row.fileName = record.fileName;
        row.timeText = FormatRecordTime(record.time);
        row.sizeText = FormatFileSize(record.size);
        row.messageId = record.messageId;
        std::vector<std::wstring> texts;
        MessageTexts context{this, &texts};
        if (s.pMsgMgr) s.pMsgMgr->GetMessageById(record.messageId, CollectMessage, &context);
        // Records whose message cannot be read are skipped.
        if (texts.empty()) continue;
        row.messageXml = texts.front();
        // The session comes from the first message delivered.
        row.sessionId = context.sessionId;
        // Members come from GetMembers, without the user's own name.
        row.memberNames = MemberNames(row.sessionId, false, false, nullptr);
        SessionInfo info{};
        if (s.pSessionMgr && s.pSessionMgr->GetSessionInfo(row.sessionId, &info)) {
            info.title[kSessionTitleChars - 1] = info.customTitle[kSessionTitleChars - 1] = L'\0';
            // A custom title takes precedence over the title.
            row.sessionTitle = info.customTitle[0] ? info.customTitle : info.title;
        }
        m_fileRows.push_back(std::move(row));
    }
}

// Counts the rows of m_rowsKind, which can lag behind m_kind until GetSessionListData runs again.
int C_RecordPages::RowCount() const {
    switch (m_rowsKind) {
    case kKindSession:
    case kKindMultiSession: return static_cast<int>(m_sessionRows.size());
    case kKindFileReceived:
    case kKindFileSent: return static_cast<int>(m_fileRows.size());
    case kKindBroadcast: return static_cast<int>(m_broadcastRows.size());
    case kKindMobile: return static_cast<int>(m_smsRows.size());
    case kKindNotice: return static_cast<int>(m_noticeRows.size());
    default: return 0;
    }
}

const SessionRow* C_RecordPages::SessionRowAt(int kind, int row) const {
    if (kind != m_rowsKind || (kind != kKindSession && kind != kKindMultiSession) || row < 0 ||
        row >= static_cast<int>(m_sessionRows.size()))
        return nullptr;
    return &m_sessionRows[row];
}

const FileRow* C_RecordPages::FileRowAt(int row) const {
    if ((m_rowsKind != kKindFileReceived && m_rowsKind != kKindFileSent) || row < 0 ||
        row >= static_cast<int>(m_fileRows.size()))
        return nullptr;
    return &m_fileRows[row];
}

std::wstring C_RecordPages::CellText(int kind, int row, int column) const {
    // Gives empty text for rows of another kind, while the list pager stands at 0, or for a row
    // out of range.
    if (kind != m_rowsKind || m_listPager.cur == 0 || row < 0 || row >= RowCount()) return L"";
    wchar_t number[32];
    switch (kind) {
    case kKindSession: {
        const SessionRow& r = m_sessionRows[row];
        if (column == 0)
            return r.sessionKind == kSessionKindSpecial ? r.name + YvoHostGetErrorLangInfo(0x60020010, L"(S)") : r.name;
        if (column == 1) return FormatRecordTime(r.lastTime);
        if (column == 2) {
            swprintf(number, 32, L"%d", static_cast<int>(r.messageCount));
            return number;
        }
        return L"";
    }
    case kKindMultiSession: {
        const SessionRow& r = m_sessionRows[row];
        switch (column) {
        case 0: return r.name;
        case 1: return r.customTitle.empty() ? r.title : r.customTitle;
        case 2: return FormatRecordTime(r.lastTime);
        case 3: swprintf(number, 32, L"%d", static_cast<int>(r.messageCount)); return number;
        case 4: return r.exitMark;
        default: return L"";
        }
    }
    case kKindFileReceived: {
        const FileRow& r = m_fileRows[row];
        const std::wstring* cells[] = {&r.fileName, &r.sizeText, &r.peerName, &r.timeText};
        // Received files show the peer's name; sent files show the members and the session title
        // instead.
        return column >= 0 && column < 4 ? *cells[column] : L"";
    }
    case kKindFileSent: {
        const FileRow& r = m_fileRows[row];
        const std::wstring* cells[] = {&r.fileName, &r.sizeText, &r.memberNames, &r.sessionTitle, &r.timeText};
        return column >= 0 && column < 5 ? *cells[column] : L"";
    }
    case kKindBroadcast: {
        const BroadcastRecord& r = m_broadcastRows[row];
        if (column == 0) return FieldText(r.firstText);
        if (column == 1) return FieldText(r.timeText);
        if (column == 2) return FieldText(r.secondText);
        return L"";
    }
    case kKindMobile: {
        const SmsRow& r = m_smsRows[row];
        const std::wstring* cells[] = {&r.name, &r.timeText, &r.countText};
        return column >= 0 && column < 3 ? *cells[column] : L"";
    }
    case kKindNotice: {
        const NoticeRecord& r = m_noticeRows[row];
        if (column == 0) return FieldText(r.text);
        if (column == 1) return FieldText(r.timeText);
        if (column == 2) return L"1";
        return L"";
    }
    default: return L"";
    }
}

// Clears the SMS index so that GetMessagePage reads session messages, and returns the session's
// message count divided by kMessagePageRows, rounded up.
int C_RecordPages::BeginSessionMessages(uint64_t sessionId) {
    m_smsFoundIndex = -1;
    m_shownSessionId = sessionId;
    return PageCount(CountShownMessages(sessionId), kMessagePageRows);
}

int C_RecordPages::BeginSmsMessages(int row) {
    m_smsFoundIndex = -1;
    if (m_rowsKind != kKindMobile || row < 0 || row >= static_cast<int>(m_smsRows.size())) return 0;
    // The row's place in the found list: its entry on this list page.
    const uint64_t lastId = m_smsRows[row].conversation.lastMessageId;
    const int first = (std::max(m_listPager.cur, 1) - 1) * kListPageRows;
    // Only the found entries of the current list page are searched; the first entry with the same
    // last message id wins, and no match leaves the index at -1.
    for (int i = first; i < static_cast<int>(m_smsFound.size()) && i < first + kListPageRows; ++i) {
        if (m_smsFound[i].conversation.lastMessageId == lastId) {
            m_smsFoundIndex = i;
            break;
        }
    }
    return PageCount(m_smsRows[row].conversation.messageCount, kMessagePageRows);
}

// Page numbers start at 1, and page 0 or below returns nothing. With an SMS conversation chosen,
// messages come from the SMS manager with no time limit, the kind taken from isPhoneNumber and the
// peer as session id. Otherwise the message manager pages m_messageQuery, and so the session last
// counted, with each text passed through NormalizeMessageXml.
std::vector<std::wstring> C_RecordPages::GetMessagePage(int page) {
    std::vector<std::wstring> texts;
    if (page <= 0) return texts;
    const uint32_t offset = static_cast<uint32_t>(page - 1) * kMessagePageRows;
    if (m_smsFoundIndex >= 0) {
        if (!m_services.pSmsMgr || m_smsFoundIndex >= static_cast<int>(m_smsFound.size())) return texts;
        const SmsConversation& c = m_smsFound[m_smsFoundIndex].conversation;
        MessageQuery query{};
        query.flags = kQueryNoTimeLimit;
        query.kind = c.isPhoneNumber;
        query.sessionId = c.peer;
        query.offset = offset;
        query.limit = kMessagePageRows;
        m_services.pSmsMgr->GetSmsMessages(&query, CollectSmsMessage, &texts);
        return texts;
    }
    if (!m_services.pMsgMgr) return texts;
    MessageQuery query = m_messageQuery;
    query.offset = offset;
    query.limit = kMessagePageRows;
    MessageTexts context{this, &texts};
    m_services.pMsgMgr->GetMessagePage(&query, CollectMessage, &context);
    return texts;
}

// Only file, broadcast and notice rows hold a message of their own; other kinds and rows out of
// range give false.
bool C_RecordPages::GetRecordMessage(int row, std::wstring& text) const {
    if (row < 0 || row >= RowCount()) return false;
    switch (m_rowsKind) {
    case kKindFileReceived:
    case kKindFileSent: text = m_fileRows[row].messageXml; return true;
    case kKindBroadcast: text = FieldText(m_broadcastRows[row].body); return true;
    case kKindNotice: text = FieldText(m_noticeRows[row].body); return true;
    default: return false;
    }
}

// Returns xml unchanged unless the live files folder and every browsed field checked here are set.
std::wstring C_RecordPages::NormalizeMessageXml(const std::wstring& xml) const {
    std::wstring result = xml;
    if (m_live.userFilesFolder.empty() || m_browsed.loginId.empty() || m_browsed.loginName.empty() ||
        m_browsed.userFilesFolder.empty() || m_browsed.contactsDbPath.empty() || m_browsed.messageDbPath.empty() ||
        m_browsed.cacheDbPath.empty())
        return result;
    if (!m_live.receivedFilesFolder.empty()) ReplaceAll(result, m_live.receivedFilesFolder, m_browsed.userFilesFolder);

    TiXmlDocument document;
    // The input xml, not the replaced string, is parsed as UTF-8; a parse error returns the string
    // with the folder replacement applied.
    document.Parse(tovel::ToUtf8(xml).c_str(), nullptr, TIXML_ENCODING_UTF8);
    TiXmlElement* root = document.RootElement();
    if (document.Error() || !root) return result;

    bool changed = false;
    if (TiXmlElement* file = FindFileElement(root)) {
        const char* path = file->Attribute("FilePath");
        std::wstring oldPath = path ? tovel::FromUtf8(path) : L"";
        // A path whose file exists is kept. Only a missing file is remapped under the part of the
        // browsed files folder before "Yvo_Files", and the new path is accepted only when
        // IsSafeMappedPath accepts it and the file exists.
        if (!oldPath.empty() && !tovel::FileExists(oldPath)) {
            const std::wstring& folder = m_browsed.userFilesFolder;
            size_t at = folder.find(L"Yvo_Files");
            std::wstring base = at == std::wstring::npos ? L"" : folder.substr(0, at);
            std::wstring mapped = MapRecvPath(oldPath, base);
            std::wstring reason;  // a message's path must not lead out of the files folder
            if (!mapped.empty() && IsSafeMappedPath(mapped, base, reason) && tovel::FileExists(mapped)) {
                file->SetAttribute("FilePath", tovel::ToUtf8(mapped).c_str());
                changed = true;
            }
        }
    }
    bool userFound = false;
    if (const char* sender = root->Attribute("SenderId")) {
        char* end = nullptr;
        unsigned long id = std::strtoul(sender, &end, 10);
        const ContactRecord* user =
            m_services.pContacts ? m_services.pContacts->FindUser(static_cast<uint32_t>(id)) : nullptr;
        // UserCode and SenderName are rewritten only when the element already carries them.
        if (user) {
            userFound = true;
            if (root->Attribute("UserCode")) {
                const std::wstring code = FieldText(user->code);
                root->SetAttribute("UserCode", tovel::ToUtf8(code).c_str());
            }
            if (root->Attribute("SenderName")) {
                const wchar_t* name = m_services.pContacts->GetUserName(user);
                root->SetAttribute("SenderName", tovel::ToUtf8(name ? name : L"").c_str());
            }
        }
    }
    // With no sender found and no path changed, the folder-replaced string is returned; otherwise
    // the parsed document is printed as one stream without indentation.
    if (!userFound && !changed) return result;
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    root->Accept(&printer);
    return tovel::FromUtf8(printer.CStr());
}
