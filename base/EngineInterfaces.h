#pragma once
// Contracts of the client's engine library (YvoEngine.dll): interface ids, the
// interfaces with their operations in slot order, the query and result
// records, and the callback types.
//
// How it works: the root object ("TRMO.YvoEngine") is created by the library's
// YvoCreateInterface; its QueryInterface hands out the service objects by id.
// Every object is reference counted; whoever obtains one releases it once.
// Enumerations call the given callback once per record, on the caller's thread,
// before the operation returns. Texts are zero-terminated UTF-16 unless a type
// says UTF-8. Texts returned by pointer stay valid until the object that
// returned them is released.
#include <cstddef>
#include <cstdint>

#include "base/YvoUnknown.h"

#define YVO_IID_ENGINE L"TRMO.YvoEngine"
#define YVO_IID_ENGINE_CONTACTS L"TRMO.YvoEngine.Contacts"
#define YVO_IID_ENGINE_MSGMGR L"TRMO.YvoEngine.MsgMgr"
#define YVO_IID_ENGINE_SESSIONMGR L"TRMO.YvoEngine.SessionMgr"
#define YVO_IID_ENGINE_FILEMGR L"TRMO.YvoEngine.FileMgr"
#define YVO_IID_ENGINE_SMSMGR L"TRMO.YvoEngine.SmsMgr"
#define YVO_IID_ENGINE_MSGREADMGR L"TRMO.YvoEngine.MsgReadMgr"
#define YVO_IID_ENGINE_IMPORTMSG L"TRMO.YvoEngine.ImportMsg"
#define YVO_IID_ENGINE_EMOTICON L"TRMO.YvoEngine.Emoticon"

// ---------------------------------------------------------------------------
// Query flags (first flags field of each query record).
constexpr uint32_t kQueryNoTimeLimit = 0x2;      // start and end are ignored
constexpr uint32_t kQueryTimeRange = 0x4;        // start <= time <= end
constexpr uint32_t kQueryContentFilter = 0x400;  // message text contains `content`
constexpr uint32_t kQueryContactFilter = 0x800;  // a peer or member name/code contains `contact`

// MessageQuery::kind
constexpr uint32_t kMessageKindSingle = 0;
constexpr uint32_t kMessageKindMulti = 3;
constexpr uint32_t kMessageKindSms = 5;

// Session kinds (SessionQuery::kind, SessionInfo::sessionKind).
constexpr uint32_t kSessionKindSingle = 0;
constexpr uint32_t kSessionKindGroup = 3;       // multi-person group
constexpr uint32_t kSessionKindDiscussion = 4;  // multi-person ad-hoc discussion
constexpr uint32_t kSessionKindSpecial = 6;     // listed with "(S)"

// SessionInfo::flags
constexpr uint32_t kSessionFlagLeft = 0x80000;  // the user has left the group

// FileQuery::direction
constexpr uint32_t kFileReceived = 0;
constexpr uint32_t kFileSent = 1;

// ImportMsg::ImportDatabase kinds
constexpr int kImportContacts = 1;
constexpr int kImportMessages = 2;

constexpr int kQueryContentChars = 128;
constexpr int kQueryContactChars = 32;

// ---------------------------------------------------------------------------
// Records. All little-endian, natural alignment; sizes and offsets are fixed.

struct MessageQuery {
    uint32_t flags;
    uint32_t kind;       // kMessageKind*; for a mobile-message page: is-phone-number
    uint64_t sessionId;  // for a mobile-message page: the peer
    uint32_t offset;     // first record of a page
    uint32_t limit;      // page length (0 = all)
    uint32_t start;
    uint32_t end;
    wchar_t content[kQueryContentChars];
    wchar_t contact[kQueryContactChars];
};

struct SessionQuery {
    uint32_t flags;
    uint32_t kind;
    uint32_t reserved[2];  // zero
    uint32_t start;
    uint32_t end;
    wchar_t content[kQueryContentChars];
    wchar_t contact[kQueryContactChars];
};

struct FileQuery {
    uint32_t direction;  // kFileReceived / kFileSent
    uint32_t ownUserId;
    uint32_t flags;
    uint32_t offset;
    uint32_t limit;  // 0 = all
    uint32_t start;
    uint32_t end;
    wchar_t content[kQueryContentChars];
    wchar_t contact[kQueryContactChars];
};

constexpr int kSessionTitleChars = 51;

struct SessionInfo {
    uint64_t sessionId;
    uint32_t creatorId;
    uint32_t startTime;    // first message (or creation) time
    uint32_t lastTime;     // last message time
    uint32_t memberCount;  // current members
    uint32_t reserved[3];
    uint32_t sessionKind;  // kSessionKind*
    uint32_t flags;        // kSessionFlagLeft
    wchar_t title[kSessionTitleChars];
    wchar_t customTitle[kSessionTitleChars];
};

constexpr int kFileNameChars = 260;

struct FileRecord {
    uint64_t fileId;
    uint64_t messageId;
    wchar_t fileName[kFileNameChars];
    wchar_t filePath[kFileNameChars];  // the callback may rewrite it in place
    uint32_t peerUserId;
    uint32_t direction;
    uint64_t size;
    uint32_t time;
    uint32_t reserved0;
    uint64_t sessionId;
    uint8_t reserved[112];
};

struct SmsConversation {
    uint64_t peer;  // a user id or a phone number
    uint32_t time;
    uint32_t messageCount;  // 0 = not counted yet
    uint32_t isPhoneNumber;
    uint32_t reserved;
    uint64_t lastMessageId;
};

constexpr int kRecordTimeTextChars = 50;  // the 100-byte area the viewer overwrites

struct BroadcastRecord {
    uint64_t id;
    uint32_t time;
    wchar_t timeText[kRecordTimeTextChars];
    wchar_t firstText[1024];   // title
    wchar_t secondText[1024];  // sender
    wchar_t body[2048];
};

struct NoticeRecord {
    uint64_t id;
    uint32_t time;
    wchar_t timeText[kRecordTimeTextChars];
    wchar_t text[1024];  // title
    wchar_t body[2048];
};

struct UserInfo {
    wchar_t name[50];
    wchar_t code[50];  // second text: the user's code
};

// A contact as handed out by I_YVOContacts::FindUser; owned by the Contacts object.
struct ContactRecord {
    uint32_t userId;
    uint32_t sexCode;
    wchar_t code[64];
    wchar_t name[64];
};

static_assert(sizeof(MessageQuery) == 352, "MessageQuery layout");
static_assert(offsetof(MessageQuery, sessionId) == 8 && offsetof(MessageQuery, offset) == 16 &&
                  offsetof(MessageQuery, limit) == 20 && offsetof(MessageQuery, start) == 24 &&
                  offsetof(MessageQuery, end) == 28 && offsetof(MessageQuery, content) == 32 &&
                  offsetof(MessageQuery, contact) == 288,
              "MessageQuery offsets");
static_assert(sizeof(SessionQuery) == 344, "SessionQuery layout");
static_assert(offsetof(SessionQuery, start) == 16 && offsetof(SessionQuery, end) == 20 &&
                  offsetof(SessionQuery, content) == 24 && offsetof(SessionQuery, contact) == 280,
              "SessionQuery offsets");
static_assert(sizeof(FileQuery) == 348, "FileQuery layout");
static_assert(offsetof(FileQuery, flags) == 8 && offsetof(FileQuery, offset) == 12 &&
                  offsetof(FileQuery, limit) == 16 && offsetof(FileQuery, start) == 20 &&
                  offsetof(FileQuery, end) == 24 && offsetof(FileQuery, content) == 28 &&
                  offsetof(FileQuery, contact) == 284,
              "FileQuery offsets");
static_assert(sizeof(SessionInfo) == 248, "SessionInfo layout");
static_assert(offsetof(SessionInfo, startTime) == 12 && offsetof(SessionInfo, lastTime) == 16 &&
                  offsetof(SessionInfo, sessionKind) == 36 && offsetof(SessionInfo, flags) == 40 &&
                  offsetof(SessionInfo, title) == 44 && offsetof(SessionInfo, customTitle) == 146,
              "SessionInfo offsets");
static_assert(sizeof(FileRecord) == 1200, "FileRecord layout");
static_assert(offsetof(FileRecord, messageId) == 8 && offsetof(FileRecord, fileName) == 16 &&
                  offsetof(FileRecord, filePath) == 536 && offsetof(FileRecord, peerUserId) == 1056 &&
                  offsetof(FileRecord, size) == 1064 && offsetof(FileRecord, time) == 1072,
              "FileRecord offsets");
static_assert(sizeof(SmsConversation) == 32, "SmsConversation layout");
static_assert(offsetof(SmsConversation, time) == 8 && offsetof(SmsConversation, messageCount) == 12 &&
                  offsetof(SmsConversation, isPhoneNumber) == 16 && offsetof(SmsConversation, lastMessageId) == 24,
              "SmsConversation offsets");
static_assert(sizeof(BroadcastRecord) == 8304, "BroadcastRecord layout");
static_assert(offsetof(BroadcastRecord, time) == 8 && offsetof(BroadcastRecord, timeText) == 12 &&
                  offsetof(BroadcastRecord, firstText) == 112 && offsetof(BroadcastRecord, secondText) == 2160 &&
                  offsetof(BroadcastRecord, body) == 4208,
              "BroadcastRecord offsets");
static_assert(sizeof(NoticeRecord) == 6256, "NoticeRecord layout");
static_assert(offsetof(NoticeRecord, time) == 8 && offsetof(NoticeRecord, timeText) == 12 &&
                  offsetof(NoticeRecord, text) == 112 && offsetof(NoticeRecord, body) == 2160,
              "NoticeRecord offsets");
static_assert(sizeof(UserInfo) == 200 && offsetof(UserInfo, code) == 100, "UserInfo layout");

// ---------------------------------------------------------------------------
// Callbacks. Each returns non-zero to go on (1), except PFN_MessageTextCallback,
// which returns the number of texts collected so far.

// Message delivered by GetMessagePage / GetMessageById: session id, message id,
// sender id, message XML (`MsgUI` fragment).
using PFN_MessageCallback = int (*)(uint64_t sessionId, uint64_t messageId, uint64_t senderId, const wchar_t* pctszXml,
                                    void* pContext);
// Message XML as UTF-8 text (GetSessionMessageTexts).
using PFN_MessageTextCallback = int (*)(const char* pcszUtf8Xml, void* pContext);
using PFN_IdCallback = int (*)(uint64_t id, void* pContext);  // session or message ids
using PFN_UserIdCallback = int (*)(uint32_t userId, void* pContext);
using PFN_FileCallback = int (*)(FileRecord* pRecord, void* pContext);
using PFN_BroadcastCallback = int (*)(BroadcastRecord* pRecord, void* pContext);
using PFN_NoticeCallback = int (*)(NoticeRecord* pRecord, void* pContext);
using PFN_SmsConversationCallback = int (*)(SmsConversation* pRecord, void* pContext);
// Mobile message: message id, message XML.
using PFN_SmsMessageCallback = int (*)(uint64_t messageId, const wchar_t* pctszXml, void* pContext);

// ---------------------------------------------------------------------------
// Interfaces. Every operation is noexcept in the implementation.
//
// Slots (see YvoUnknown.h): the operations the tool calls keep the order
// declared here; the engine may have others between them. Ours has none
// between them, so each interface's operations take consecutive slots after
// the base's, in declaration order:
//   I_YVOEngine      3 InitPlugin, 4 ExitPlugin, 5 SendCommand, 6 SetAttributeStr,
//                    7 SetAttributeInt, 8 Shutdown, 9 GetAttributeStr, 10 GetAttributeInt
//   I_YVOContacts    3 GetUserName, 4 GetUserNameById, 5 FindUser, 6 Initialize
//   I_YVOMsgMgr      3 CountMessages ... 14 GetSessionMessageIds
//   I_YVOSessionMgr  3 GetSessionInfo ... 11 GetUserInfo
//   I_YVOFileMgr     3 CountFiles, 4 GetFilePage
//   I_YVOSmsMgr      3 GetSmsMessages, 4 GetSmsConversations, 5 CountSmsMessages
//   I_YVOMsgReadMgr  3 DeleteReadStates;  I_YVOImportMsg 3 ImportDatabase
//   I_YVOEmoticon    3 GetEmoticonPath

// Root "TRMO.YvoEngine". Also a plug-in: the bootstrap calls InitPlugin/ExitPlugin.
// Databases are opened on first use by a service, for the user given by the
// "$(LoginId)" attribute.
class I_YVOEngine : public I_YVOPlugin {
public:
    // Command XML such as the collect command; `mode` 1 = run now.
    virtual YVORESULT SendCommand(const wchar_t* pctszCommandXml, int mode) = 0;
    // Besides the start-up settings: "DatabaseKey" sets the key of the user's
    // databases (default: the client's key); the engine never logs it.
    virtual YVORESULT SetAttributeStr(const wchar_t* pctszName, const wchar_t* pctszText) = 0;
    virtual YVORESULT SetAttributeInt(const wchar_t* pctszName, int value) = 0;
    // Closes the databases; the object stays usable (they reopen on next use).
    virtual YVORESULT Shutdown(int reason, int flags) = 0;
    // Not called by the tool.
    virtual const wchar_t* GetAttributeStr(const wchar_t* pctszName) = 0;  // "" when unset
    virtual int GetAttributeInt(const wchar_t* pctszName, int defaultValue) = 0;

protected:
    ~I_YVOEngine() = default;
};

class I_YVOContacts : public I_YVOUnknown {
public:
    virtual const wchar_t* GetUserName(const ContactRecord* pUser) = 0;  // "" for null
    virtual const wchar_t* GetUserNameById(uint32_t userId) = 0;         // "" when unknown
    virtual const ContactRecord* FindUser(uint32_t userId) = 0;          // null when unknown
    virtual YVORESULT Initialize(int mode) = 0;

protected:
    ~I_YVOContacts() = default;
};

class I_YVOMsgMgr : public I_YVOUnknown {
public:
    virtual uint32_t CountMessages(const MessageQuery* pQuery) = 0;
    // Messages of pQuery->sessionId, oldest first, from offset, at most limit; count delivered.
    virtual int GetMessagePage(const MessageQuery* pQuery, PFN_MessageCallback pfn, void* pContext) = 0;
    virtual int GetMessageById(uint64_t messageId, PFN_MessageCallback pfn, void* pContext) = 0;
    // Every broadcast / notice in the query's time range and filters, newest
    // first; record count. The query's offset and limit are not used.
    virtual int GetBroadcasts(const MessageQuery* pQuery, PFN_BroadcastCallback pfn, void* pContext) = 0;
    virtual int GetNotices(const MessageQuery* pQuery, PFN_NoticeCallback pfn, void* pContext) = 0;
    // Deletes the session's messages (with their read states and file records)
    // in one transaction.
    virtual YVORESULT DeleteSessionMessages(uint64_t sessionId) = 0;
    // The same for the session's messages with time < cutOff.
    virtual YVORESULT DeleteMessagesBefore(uint64_t sessionId, uint32_t cutOff) = 0;
    virtual int HasSmsRecord(uint64_t lastMessageId) = 0;
    virtual int HasBroadcast(uint64_t id) = 0;
    virtual int HasNotice(uint64_t id) = 0;
    // Every message of the session, oldest first; returns the count delivered.
    virtual int GetSessionMessageTexts(uint64_t sessionId, PFN_MessageTextCallback pfn, void* pContext) = 0;
    // Ids of the session's messages with time < cutOff (all when cutOff is 0).
    virtual int GetSessionMessageIds(uint64_t sessionId, uint32_t cutOff, PFN_IdCallback pfn, void* pContext) = 0;

protected:
    ~I_YVOMsgMgr() = default;
};

class I_YVOSessionMgr : public I_YVOUnknown {
public:
    virtual int GetSessionInfo(uint64_t sessionId, SessionInfo* pInfo) = 0;  // non-zero when found
    // Removes the session and its members; its messages stay until
    // DeleteSessionMessages (their ids can still be listed in between).
    virtual YVORESULT DeleteSession(uint64_t sessionId) = 0;
    // Sessions of pQuery->kind and of `otherKind`, newest activity first; count.
    virtual int GetMultiSessions(const SessionQuery* pQuery, uint32_t otherKind, PFN_IdCallback pfn,
                                 void* pContext) = 0;
    // Sessions of pQuery->kind (kind 0 includes the service sessions of kind 6)
    // with a message in range matching the content filter and a title, peer or
    // member matching the contact filter; newest activity first; count.
    virtual int GetSessions(const SessionQuery* pQuery, PFN_IdCallback pfn, void* pContext) = 0;
    // Every member ever recorded (left ones included).
    virtual int GetMembers(uint64_t sessionId, PFN_UserIdCallback pfn, void* pContext) = 0;
    // Current members in list order.
    virtual int GetListMembers(uint64_t sessionId, PFN_UserIdCallback pfn, void* pContext) = 0;
    // Sessions of every kind whose last message is older than cutOff, oldest first; count.
    virtual int GetSessionsBefore(uint32_t cutOff, PFN_IdCallback pfn, void* pContext) = 0;
    // Makes everything written so far durable and leaves the database files
    // unlocked (before they are copied).
    virtual YVORESULT Flush() = 0;
    virtual int GetUserInfo(uint32_t userId, UserInfo* pInfo) = 0;  // non-zero when found

protected:
    ~I_YVOSessionMgr() = default;
};

class I_YVOFileMgr : public I_YVOUnknown {
public:
    virtual int CountFiles(const FileQuery* pQuery) = 0;
    // Newest first, from offset, at most limit (0 = all); count delivered.
    virtual int GetFilePage(const FileQuery* pQuery, PFN_FileCallback pfn, void* pContext) = 0;

protected:
    ~I_YVOFileMgr() = default;
};

class I_YVOSmsMgr : public I_YVOUnknown {
public:
    // Page query: kind = is-phone-number, sessionId = peer; oldest first.
    virtual int GetSmsMessages(const MessageQuery* pQuery, PFN_SmsMessageCallback pfn, void* pContext) = 0;
    // Conversations with a message in range, newest first; count. Offset and
    // limit are not used; messageCount is left 0 (use CountSmsMessages).
    virtual int GetSmsConversations(const MessageQuery* pQuery, PFN_SmsConversationCallback pfn, void* pContext) = 0;
    virtual uint32_t CountSmsMessages(uint64_t peer, uint32_t isPhoneNumber) = 0;

protected:
    ~I_YVOSmsMgr() = default;
};

class I_YVOMsgReadMgr : public I_YVOUnknown {
public:
    virtual YVORESULT DeleteReadStates(const uint64_t* pMessageIds, uint32_t count) = 0;

protected:
    ~I_YVOMsgReadMgr() = default;
};

class I_YVOImportMsg : public I_YVOUnknown {
public:
    // Merges the database at `path` (kImportContacts / kImportMessages) into the
    // user's; non-zero when imported. Records already present are kept as they are.
    virtual int ImportDatabase(const wchar_t* pctszPath, int kind) = 0;

protected:
    ~I_YVOImportMsg() = default;
};

class I_YVOEmoticon : public I_YVOUnknown {
public:
    // Not called by the tool: the image file of an emoticon code, "" when unknown.
    virtual const wchar_t* GetEmoticonPath(const wchar_t* pctszCode) = 0;

protected:
    ~I_YVOEmoticon() = default;
};
