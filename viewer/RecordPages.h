#pragma once
// The record viewer's data side, without windows: the three query records,
// the records found for the chosen kind, the rows of the shown list page, the
// cell texts and the message pages. C_MsgMgrWnd owns one and maps it onto its
// controls; tests drive it directly against a real engine.
//
// How it works: the filters go into the queries (SetTimeRange, SetContact,
// ...); GetSessionData asks the engine what matches and keeps the ids or the
// records of every page; GetSessionListData(page) builds the rows of one list
// page of 30 (the names and counts of one-to-one and multi-person sessions are
// asked for on that page only); BeginSessionMessages / BeginSmsMessages give
// the number of 15-message pages of a row and GetMessagePage one of them.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "base/EngineInterfaces.h"
#include "host/UserDataContext.h"

// The record kinds of the viewer.
enum RecordKind : int {
    kKindSession = 0,
    kKindMultiSession = 1,
    kKindFileReceived = 2,
    kKindFileSent = 3,
    kKindSysBroadcast = 4,
    kKindBroadcast = 5,
    kKindMobile = 6,
    kKindNotice = 7,
    kRecordKindCount = 8,
};

constexpr int kListPageRows = 30;
constexpr int kMessagePageRows = 15;
constexpr uint32_t kCollectKindSingle = 1;
constexpr uint32_t kCollectKindMulti = 8;

// The engine services the viewer reads; not owned.
struct ViewerServices {
    I_YVOContacts* pContacts = nullptr;
    I_YVOMsgMgr* pMsgMgr = nullptr;
    I_YVOSessionMgr* pSessionMgr = nullptr;
    I_YVOFileMgr* pFileMgr = nullptr;
    I_YVOSmsMgr* pSmsMgr = nullptr;
    I_YVOMsgReadMgr* pMsgReadMgr = nullptr;
};

struct SessionRow {
    uint64_t sessionId = 0;
    std::wstring name;
    uint32_t messageCount = 0;
    uint32_t memberFlag = 0;  // multi-person: the user is a member
    uint32_t validFlag = 0;
    uint32_t sessionKind = 0;
    uint32_t startTime = 0;
    uint32_t lastTime = 0;
    std::wstring title;
    std::wstring customTitle;
    std::wstring exitMark;
};

struct FileRow {
    std::wstring peerName, fileName, sizeText, timeText, memberNames, sessionTitle, messageXml;
    uint64_t sessionId = 0;
    uint64_t messageId = 0;
};

struct SmsRow {
    std::wstring name, timeText, countText;
    SmsConversation conversation{};
};

// Current page and page count of a pager.
struct PagerState {
    int cur = 0;
    int count = 0;
};

// The pager rule: cur clamped to count, at least 1 while there are pages, 0
// without pages.
PagerState ClampPager(int cur, int count);
// Pages needed for n items of pageSize (0 for none).
int PageCount(uint32_t n, int pageSize);

// "hh:mm:ss" for a time of today, else "yyyy-mm-dd hh:mm:ss" (local time).
std::wstring FormatRecordTime(uint32_t t);
std::wstring FormatRecordTime(uint32_t t, const tm& today);
// "12 B", "1.50 KB", "3.00 M".
std::wstring FormatFileSize(uint64_t size);
// Local midnight of the date and local 23:59:59 of the date; false when the
// text does not hold "yyyy-mm-dd" numbers at their places.
bool ParseDateText(const std::wstring& text, bool endOfDay, uint32_t& t);

class C_RecordPages {
public:
    C_RecordPages(const ViewerServices& services, const UserDataContext& live, const UserDataContext& browsed,
                  uint32_t ownUserId);

    // Kind layout (data part): the message query's kind and the collect kind.
    void SetKind(int kind);
    int Kind() const { return m_kind; }
    uint32_t CollectKind() const { return m_collectKind; }

    // Time filters, for both the message and the session query.
    void SetNoTimeLimit();
    void SetLastSevenDays(time_t now);
    void SetTimeRange(uint32_t start, uint32_t end);
    // Empty texts clear the filter; long texts are cut to the query fields.
    void SetContact(const std::wstring& text);
    void SetContent(const std::wstring& text);

    // Fills the file query from the message query (done by ReGetMsg).
    void PrepareFileQuery();
    // Asks the engine what matches the current kind; the number of entries.
    int GetSessionData();
    // Rows of list page `page` (1-based; 0 = none).
    void GetSessionListData(int page);

    int RowCount() const;
    // Cell text as shown by the list of the current kind ("" past the rows).
    std::wstring CellText(int kind, int row, int column) const;
    const SessionRow* SessionRowAt(int kind, int row) const;
    const FileRow* FileRowAt(int row) const;

    // Message pages of a session row (kinds 0 and 1): the shown-session id
    // becomes the row's id; the number of pages.
    int BeginSessionMessages(uint64_t sessionId);
    // Pages of the conversation of a mobile-message row of the current page.
    int BeginSmsMessages(int row);
    // The message texts of page `page` (1-based) of what Begin* chose.
    std::vector<std::wstring> GetMessagePage(int page);
    // The single message of a file, broadcast or notice row; false without row.
    bool GetRecordMessage(int row, std::wstring& text) const;

    uint64_t ShownSessionId() const { return m_shownSessionId; }
    uint64_t QuerySessionId() const { return m_messageQuery.sessionId; }
    PagerState& ListPager() { return m_listPager; }
    PagerState& MessagePager() { return m_messagePager; }
    const MessageQuery& GetMessageQuery() const { return m_messageQuery; }
    const SessionQuery& GetSessionQuery() const { return m_sessionQuery; }
    const FileQuery& GetFileQuery() const { return m_fileQuery; }

    // Message XML as shown: received-files folder of the live data mapped to
    // the browsed one, a missing attachment found in the browsed files, the
    // sender's current code and name.
    std::wstring NormalizeMessageXml(const std::wstring& xml) const;

private:
    // Messages of the session in the current filters (the message query keeps the session).
    uint32_t CountShownMessages(uint64_t sessionId);
    // The session's record, its titles, kind and times copied into the row; zeroed when unknown.
    SessionInfo ReadSessionInfo(uint64_t sessionId, SessionRow& row) const;
    void BuildSessionRows(int first, int last);
    void BuildMultiSessionRows(int first, int last);
    void BuildFileRows(int page);
    std::wstring MemberNames(uint64_t sessionId, bool listMembers, bool withOwn, bool* pIsMember) const;

    ViewerServices m_services;
    UserDataContext m_live;
    UserDataContext m_browsed;
    uint32_t m_ownUserId;

    int m_kind = kKindSession;
    uint32_t m_collectKind = kCollectKindSingle;
    MessageQuery m_messageQuery{};
    SessionQuery m_sessionQuery{};
    FileQuery m_fileQuery{};

    std::vector<uint64_t> m_sessionIds;  // kinds 0 and 1, every page
    std::vector<SessionRow> m_sessionRows;
    std::vector<FileRow> m_fileRows;
    std::vector<BroadcastRecord> m_broadcasts;
    std::vector<BroadcastRecord> m_broadcastRows;
    std::vector<SmsRow> m_smsFound;
    std::vector<SmsRow> m_smsRows;
    std::vector<NoticeRecord> m_notices;
    std::vector<NoticeRecord> m_noticeRows;
    int m_rowsKind = -1;  // the kind the page rows belong to

    uint64_t m_shownSessionId = 0;
    int m_smsFoundIndex = -1;  // the conversation whose pages are shown
    PagerState m_listPager;
    PagerState m_messagePager;
};
