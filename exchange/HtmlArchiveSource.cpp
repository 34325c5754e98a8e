// The web page archive's records from the engine's services.
#include <algorithm>
#include <unordered_map>
#include <string>
#include <vector>

#include "exchange/HtmlArchive.h"
#include "base/Convert.h"

namespace {

// Page size for mobile messages read through ReadPages: a page that comes back with fewer than 500
// messages ends the reading of that conversation.
constexpr uint32_t kSmsPage = 500;

// Collector for the engine's id enumerations: appends each id to the vector passed as context and
// returns 1 for every record, as each collector here does.
int CollectId(uint64_t id, void* context) {
    static_cast<std::vector<uint64_t>*>(context)->push_back(id);
    return 1;
}

int CollectUser(uint32_t id, void* context) {
    static_cast<std::vector<uint32_t>*>(context)->push_back(id);
    return 1;
}

// A null record is passed over. Every other record adds its message id, so the list keeps the
// order in which the file manager reports the records.
int CollectFileMessage(FileRecord* record, void* context) {
    if (record) static_cast<std::vector<uint64_t>*>(context)->push_back(record->messageId);
    return 1;
}

// Page size for session messages. ReadPages asks for the next 1000 only while the last page came
// back full.
constexpr uint32_t kMessagePage = 1000;

// A broadcast or notice held in memory until it is streamed. Its body is converted to UTF-8 when
// it is collected, so that HtmlSourceMessage::xml can point into it while the sink runs.
struct Stamped {
    uint64_t id;
    std::string body;  // UTF-8
    std::wstring title;
};

// firstText is copied only up to the array's size or its first null, whichever comes first, so a
// field with no terminator still gives a bounded title.
int CollectBroadcast(BroadcastRecord* record, void* context) {
    if (record)
        static_cast<std::vector<Stamped>*>(context)->push_back(
            {record->id, tovel::ToUtf8(record->body),
             std::wstring(record->firstText, wcsnlen(record->firstText, std::size(record->firstText)))});
    return 1;
}

// Notices carry no title, so the title is left empty.
int CollectNotice(NoticeRecord* record, void* context) {
    if (record) static_cast<std::vector<Stamped>*>(context)->push_back({record->id, tovel::ToUtf8(record->body), L""});
    return 1;
}

// Copies the whole record into the list, which ListConversations reads after the call returns.
int CollectSms(SmsConversation* record, void* context) {
    if (record) static_cast<std::vector<SmsConversation>*>(context)->push_back(*record);
    return 1;
}

// Streams messages to the sink until it says stop (the engine goes on
// calling; later messages are passed over).
struct Streaming {
    // The state shared between a read and its callbacks. count counts every callback, even those
    // after stop, so ReadPages can tell a full page from a short one. message is reused from one
    // message to the next. utf8 owns the buffer that message.xml points to, and that buffer is
    // valid only until the next message.
    C_EngineArchiveSource* source;
    const std::function<bool(const HtmlSourceMessage&)>* sink;
    bool stopped = false;
    uint32_t count = 0;
    HtmlSourceMessage message;
    std::string utf8;
};

// A null XML becomes an empty text. The sink returning false sets stopped, and every later
// callback is then passed over.
void StreamWide(Streaming* s, const wchar_t* xml) {
    s->utf8 = tovel::ToUtf8(xml ? xml : L"");
    s->message.xml = s->utf8.c_str();
    if (!(*s->sink)(s->message)) s->stopped = true;
}

// count is raised before the stop check so that the paging still sees how many messages the engine
// delivered. After a stop, no message is described or sent.
int StreamMessage(uint64_t, uint64_t messageId, uint64_t senderId, const wchar_t* xml, void* context) {
    auto* s = static_cast<Streaming*>(context);
    ++s->count;
    if (s->stopped) return 1;
    s->source->Describe(messageId, senderId, s->message);
    StreamWide(s, xml);
    return 1;
}

// The same for a message asked for by id: only one of the session asked for.
struct SessionStreaming {
    // Wraps Streaming with the session a by-id read belongs to.
    Streaming stream;
    uint64_t sessionId;
};

// A message of another session is passed over without being counted or sent. A by-id read can
// therefore bring only messages of the conversation asked for.
int StreamSessionMessage(uint64_t sessionId, uint64_t messageId, uint64_t senderId, const wchar_t* xml,
                         void* context) {
    auto* s = static_cast<SessionStreaming*>(context);
    return sessionId == s->sessionId ? StreamMessage(sessionId, messageId, senderId, xml, &s->stream) : 1;
}

// Mobile messages live in a table of their own: their ids are not the ids
// file records carry, and the record names no sender.
int StreamSms(uint64_t, const wchar_t* xml, void* context) {
    // count is raised before the stop check for the same paging reason as in StreamMessage.
    auto* s = static_cast<Streaming*>(context);
    ++s->count;
    if (s->stopped) return 1;
    // Resets the reused message completely. Id, sender, title and files from an earlier message
    // are then never carried over, and mobile messages get none of them.
    s->message = HtmlSourceMessage();
    StreamWide(s, xml);
    return 1;
}

// Builds the map from message id to files. Records with no message id are skipped. Path and name
// are bounded by kFileNameChars, and a record with an empty path adds nothing. A message may
// collect several files.
int CollectFile(FileRecord* record, void* context) {
    if (!record || record->messageId == 0) return 1;
    auto* files = static_cast<std::unordered_map<uint64_t, std::vector<HtmlMessageFile>>*>(context);
    HtmlMessageFile file;
    file.path.assign(record->filePath, wcsnlen(record->filePath, kFileNameChars));
    file.name.assign(record->fileName, wcsnlen(record->fileName, kFileNameChars));
    file.sent = record->direction == kFileSent;
    if (!file.path.empty()) (*files)[record->messageId].push_back(std::move(file));
    return 1;
}

// Reads a conversation page by page (all of time, or from `since` on) until a
// page comes back short or the sink said stop; `kind` goes into the query's
// kind field.
template <class ReadPage>
void ReadPages(Streaming& stream, uint32_t pageSize, uint32_t kind, uint64_t id, const ReadPage& readPage,
               uint32_t since = 0) {
    // The offset grows by pageSize on each pass. For example, 2300 messages at 1000 per page give
    // counts of 1000, 1000 and 300, so the loop stops after the third query. With exactly 2000, a
    // third query returns 0 and ends the loop.
    for (uint32_t offset = 0; !stream.stopped; offset += pageSize) {
        MessageQuery query{};
        // A zero `since` asks for all of time with start and end at 0. Any other value asks for
        // the range from `since` to UINT32_MAX.
        query.flags = since ? kQueryTimeRange : kQueryNoTimeLimit;
        query.start = since;
        query.end = since ? UINT32_MAX : 0;
        query.kind = kind;
        query.sessionId = id;
        query.offset = offset;
        query.limit = pageSize;
        // Reset before each page, because the page's own callbacks raise it.
        stream.count = 0;
        readPage(query);
        if (stream.count < pageSize) break;
    }
}

// Empty names are skipped, so a member without a name leaves no empty "; ; " entry.
std::wstring Join(const std::vector<std::wstring>& names) {
    std::wstring joined;
    for (const std::wstring& name : names) {
        if (name.empty()) continue;
        if (!joined.empty()) joined += L"; ";
        joined += name;
    }
    return joined;
}

// A bounded copy of a fixed-size wide field, which stops at the first null or at `chars`.
std::wstring Field(const wchar_t* text, size_t chars) { return std::wstring(text, wcsnlen(text, chars)); }

}  // namespace

// The contacts' name is tried first, and the session manager's user info second. The first
// characters of name and code are preset to L'0' as a marker. If both are still L'0' after the
// call, the info is taken as not filled and an empty name is returned.
std::wstring C_EngineArchiveSource::UserName(uint32_t userId) {
    const wchar_t* name = m_s.contacts ? m_s.contacts->GetUserNameById(userId) : nullptr;
    if (name && *name) return name;
    if (m_s.sessionMgr) {
        UserInfo info{};
        info.name[0] = info.code[0] = L'0';
        if (m_s.sessionMgr->GetUserInfo(userId, &info) && !(info.name[0] == L'0' && info.code[0] == L'0'))
            return Field(info.name, 50);
    }
    return L"";
}

// For kind 0, the first member other than the own user whose name is not empty becomes the peer,
// and the title. Otherwise the custom title is used, then the session's title. If all are empty,
// kind 0 gets a fixed caption and other kinds get the id in decimal: session 42 gives "42".
HtmlConversation C_EngineArchiveSource::SessionConversation(int kind, uint64_t sessionId) {
    HtmlConversation c;
    c.kind = kind;
    c.id = sessionId;
    if (!m_s.sessionMgr) return c;
    std::vector<uint32_t> members;
    m_s.sessionMgr->GetListMembers(sessionId, CollectUser, &members);
    std::vector<std::wstring> names;
    std::wstring peer;
    for (uint32_t member : members) {
        std::wstring name = UserName(member);
        if (kind == 0 && member != m_ownUserId && peer.empty()) peer = name;
        names.push_back(name);
    }
    c.members = Join(names);
    SessionInfo info{};
    const bool found = m_s.sessionMgr->GetSessionInfo(sessionId, &info) != 0;
    const std::wstring custom = found ? Field(info.customTitle, kSessionTitleChars) : L"";
    const std::wstring title = found ? Field(info.title, kSessionTitleChars) : L"";
    c.title = kind == 0 && !peer.empty() ? peer : !custom.empty() ? custom : title;
    if (c.title.empty()) c.title = kind == 0 ? L"无效用户" : std::to_wstring(sessionId);
    return c;
}

// Kind 0 reads the single sessions. Any other kind reads group sessions, with the discussion kind
// passed as well. Without a session manager the list is empty.
std::vector<uint64_t> C_EngineArchiveSource::SessionIds(int kind) {
    std::vector<uint64_t> ids;
    if (!m_s.sessionMgr) return ids;
    SessionQuery query{};
    query.flags = kQueryNoTimeLimit;
    if (kind == 0) {
        query.kind = kSessionKindSingle;
        m_s.sessionMgr->GetSessions(&query, CollectId, &ids);
    } else {
        query.kind = kSessionKindGroup;
        m_s.sessionMgr->GetMultiSessions(&query, kSessionKindDiscussion, CollectId, &ids);
    }
    return ids;
}

// A session's title and members take two of the engine's queries, and an
// update passes most sessions over.
void C_EngineArchiveSource::ListUnnamedConversations(int kind, std::vector<HtmlConversation>& out) {
    // Only sessions need the costly naming. The other kinds are listed complete.
    if (kind != 0 && kind != 1) return ListConversations(kind, out);
    for (uint64_t id : SessionIds(kind)) {
        HtmlConversation c;
        c.kind = kind;
        c.id = id;
        // Marks the conversation so that Name later fills in its title and members.
        c.named = false;
        out.push_back(std::move(c));
    }
}

void C_EngineArchiveSource::Name(HtmlConversation& c) {
    // An unnamed session is rebuilt whole; kind and id stay the same. named is set in every case,
    // so a second call does nothing.
    if (!c.named && (c.kind == 0 || c.kind == 1)) c = SessionConversation(c.kind, c.id);
    c.named = true;
}

void C_EngineArchiveSource::ListConversations(int kind, std::vector<HtmlConversation>& out) {
    switch (kind) {
    case 0:
    case 1:
        // Kinds 2, 3, 5 and 7 are each one list with id 0 and the kind's caption as title. Kind 6
        // gives one conversation per mobile peer. Kind 4 and any other kind add nothing.
        for (uint64_t id : SessionIds(kind)) out.push_back(SessionConversation(kind, id));
        return;
    case 2:
    case 3:
    case 5:
    case 7: {
        HtmlConversation c;
        c.kind = kind;
        c.title = HtmlKindCaption(kind);
        out.push_back(c);
        return;
    }
    case 6: {
        if (!m_s.smsMgr) return;
        MessageQuery query{};
        query.flags = kQueryNoTimeLimit;
        std::vector<SmsConversation> list;
        m_s.smsMgr->GetSmsConversations(&query, CollectSms, &list);
        for (const SmsConversation& sms : list) {
            // A mobile conversation whose last message has no record is left out. That check runs
            // only when a message manager is present.
            if (m_s.msgMgr && !m_s.msgMgr->HasSmsRecord(sms.lastMessageId)) continue;
            HtmlConversation c;
            c.kind = 6;
            c.id = sms.peer;
            c.isPhoneNumber = sms.isPhoneNumber;
            // A phone number is shown as its digits. Otherwise the peer's user name is used,
            // falling back to the number when the name is empty.
            c.title = sms.isPhoneNumber ? std::to_wstring(sms.peer) : UserName(static_cast<uint32_t>(sms.peer));
            if (c.title.empty()) c.title = std::to_wstring(sms.peer);
            out.push_back(c);
        }
        return;
    }
    default: return;  // system broadcasts are never filled
    }
}

// Reads the received and the sent file records once, on the first call. m_filesRead is set before
// the reading, so a failed read is not retried. The map is not changed after that, so the returned
// pointer stays valid. It is null when no file is tied to the message.
const std::vector<HtmlMessageFile>* C_EngineArchiveSource::FilesOf(uint64_t messageId) {
    if (!m_filesRead) {
        m_filesRead = true;
        if (m_s.fileMgr) {
            for (uint32_t direction : {kFileReceived, kFileSent}) {
                FileQuery query{};
                query.direction = direction;
                query.ownUserId = m_ownUserId;
                query.flags = kQueryNoTimeLimit;
                m_s.fileMgr->GetFilePage(&query, CollectFile, &m_files);
            }
        }
    }
    auto found = m_files.find(messageId);
    return found == m_files.end() ? nullptr : &found->second;
}

void C_EngineArchiveSource::Describe(uint64_t messageId, uint64_t senderId, HtmlSourceMessage& message) {
    message.id = messageId;
    // A sender counts as known only when its id is nonzero and fits in 32 bits. For example,
    // 0x100000000 is unknown and gets sender id 0.
    message.senderKnown = senderId != 0 && senderId <= 0xFFFFFFFFu;
    message.senderId = message.senderKnown ? static_cast<uint32_t>(senderId) : 0;
    // Cleared because the streaming message is reused, so values from the last message must not
    // remain.
    message.senderName.clear();
    message.senderCode.clear();
    message.title.clear();
    message.files.clear();
    if (const std::vector<HtmlMessageFile>* files = messageId ? FilesOf(messageId) : nullptr) message.files = *files;
    if (!message.senderKnown || !m_s.contacts) return;
    // The name and code the viewer shows for this sender.
    auto found = m_senders.find(message.senderId);
    // The names for each sender id are looked up once and cached. A sender missing from the
    // contacts is cached with empty names, so the lookup is not repeated.
    if (found == m_senders.end()) {
        std::pair<std::wstring, std::wstring> names;
        if (const ContactRecord* user = m_s.contacts->FindUser(message.senderId)) {
            const wchar_t* name = m_s.contacts->GetUserName(user);
            if (name) names.first = name;
            names.second.assign(user->code, wcsnlen(user->code, std::size(user->code)));
        }
        found = m_senders.emplace(message.senderId, std::move(names)).first;
    }
    message.senderName = found->second.first;
    message.senderCode = found->second.second;
}

bool C_EngineArchiveSource::ReadMessagesSince(const HtmlConversation& c, uint32_t since,
                                              const std::function<bool(const HtmlSourceMessage&)>& sink) {
    // A zero `since`, and every kind other than a session, falls back to the full read.
    if (since == 0 || (c.kind != 0 && c.kind != 1)) return ReadMessages(c, sink);
    if (!m_s.msgMgr) return false;
    // A session's messages sent at `since` or later, oldest first, page by page.
    Streaming stream{this, &sink};
    ReadPages(
        stream, kMessagePage, c.kind == 0 ? kMessageKindSingle : kMessageKindMulti, c.id,
        [&](const MessageQuery& query) { m_s.msgMgr->GetMessagePage(&query, StreamMessage, &stream); }, since);
    return true;
}

bool C_EngineArchiveSource::MessageIdsBefore(const HtmlConversation& c, uint32_t since, std::vector<uint64_t>& ids) {
    if (since == 0 || (c.kind != 0 && c.kind != 1) || !m_s.msgMgr) return false;
    // Collects into `ids` as given: any ids already in it stay, and new ones are appended.
    m_s.msgMgr->GetSessionMessageIds(c.id, since, CollectId, &ids);
    return true;
}

bool C_EngineArchiveSource::MessageIds(const HtmlConversation& c, std::vector<uint64_t>& ids) {
    if ((c.kind != 0 && c.kind != 1) || !m_s.msgMgr) return false;
    // The same query with 0 as the time bound, used to list the session's stored message ids.
    m_s.msgMgr->GetSessionMessageIds(c.id, 0, CollectId, &ids);
    return true;
}

bool C_EngineArchiveSource::ReadMessagesById(const HtmlConversation& c, const std::vector<uint64_t>& ids,
                                             const std::function<bool(const HtmlSourceMessage&)>& sink) {
    if ((c.kind != 0 && c.kind != 1) || !m_s.msgMgr) return false;
    SessionStreaming s{{this, &sink}, c.id};
    // Each id is fetched on its own. Fetching ends once the sink has said stop. An id that yields
    // no callback simply gives no message.
    for (auto id = ids.begin(); id != ids.end() && !s.stream.stopped; ++id)
        m_s.msgMgr->GetMessageById(*id, StreamSessionMessage, &s);
    return true;
}

bool C_EngineArchiveSource::ReadMessages(const HtmlConversation& c,
                                         const std::function<bool(const HtmlSourceMessage&)>& sink) {
    Streaming stream{this, &sink};
    switch (c.kind) {
    case 0:
    case 1:
        if (!m_s.msgMgr) return false;
        ReadPages(stream, kMessagePage, c.kind == 0 ? kMessageKindSingle : kMessageKindMulti, c.id,
                  [&](const MessageQuery& query) { m_s.msgMgr->GetMessagePage(&query, StreamMessage, &stream); });
        return true;
    case 2:
    case 3: {
        if (!m_s.fileMgr || !m_s.msgMgr) return false;
        FileQuery query{};
        query.direction = c.kind == 2 ? kFileReceived : kFileSent;
        query.ownUserId = m_ownUserId;
        query.flags = kQueryNoTimeLimit;
        // File records arrive newest first and are walked backwards, so messages go to the sink
        // oldest first.
        std::vector<uint64_t> ids;  // newest first
        m_s.fileMgr->GetFilePage(&query, CollectFileMessage, &ids);
        for (auto it = ids.rbegin(); it != ids.rend() && !stream.stopped; ++it)
            m_s.msgMgr->GetMessageById(*it, StreamMessage, &stream);
        return true;
    }
    case 5:
    case 7: {
        if (!m_s.msgMgr) return false;
        MessageQuery query{};
        query.flags = kQueryNoTimeLimit;
        std::vector<Stamped> records;  // newest first
        if (c.kind == 5)
            m_s.msgMgr->GetBroadcasts(&query, CollectBroadcast, &records);
        else
            m_s.msgMgr->GetNotices(&query, CollectNotice, &records);
        // Their ids are not message ids: no files, and no sender record.
        HtmlSourceMessage message;
        // Walked backwards for oldest first. Records the manager no longer reports as held are
        // skipped. message.id stays 0, so no files are tied to these messages.
        for (auto it = records.rbegin(); it != records.rend() && !stream.stopped; ++it) {
            const bool listed = c.kind == 5 ? m_s.msgMgr->HasBroadcast(it->id) : m_s.msgMgr->HasNotice(it->id);
            if (!listed) continue;
            // Points into the record's body, which lives until the loop ends.
            message.xml = it->body.c_str();
            message.title = it->title;
            if (!sink(message)) stream.stopped = true;
        }
        return true;
    }
    case 6: {
        if (!m_s.smsMgr) return false;
        // The conversation's isPhoneNumber value goes into the query's kind field, and the peer
        // goes in as the session id.
        ReadPages(stream, kSmsPage, c.isPhoneNumber, c.id,
                  [&](const MessageQuery& query) { m_s.smsMgr->GetSmsMessages(&query, StreamSms, &stream); });
        return true;
    }
    // Kind 4 and unknown kinds count as read and give no messages.
    default: return true;
    }
}
