// The web page archive's records from the engine's services.
#include <algorithm>
#include <string>
#include <vector>

#include "exchange/HtmlArchive.h"
#include "base/Convert.h"

namespace {

constexpr uint32_t kSmsPage = 500;

int CollectId(uint64_t id, void* context) {
    static_cast<std::vector<uint64_t>*>(context)->push_back(id);
    return 1;
}

int CollectUser(uint32_t id, void* context) {
    static_cast<std::vector<uint32_t>*>(context)->push_back(id);
    return 1;
}

int CollectFileMessage(FileRecord* record, void* context) {
    if (record) static_cast<std::vector<uint64_t>*>(context)->push_back(record->messageId);
    return 1;
}

struct Stamped {
    uint64_t id;
    std::string body;  // UTF-8
};

int CollectBroadcast(BroadcastRecord* record, void* context) {
    if (record) static_cast<std::vector<Stamped>*>(context)->push_back({record->id, tovel::ToUtf8(record->body)});
    return 1;
}

int CollectNotice(NoticeRecord* record, void* context) {
    if (record) static_cast<std::vector<Stamped>*>(context)->push_back({record->id, tovel::ToUtf8(record->body)});
    return 1;
}

int CollectSms(SmsConversation* record, void* context) {
    if (record) static_cast<std::vector<SmsConversation>*>(context)->push_back(*record);
    return 1;
}

// Streams texts to the sink until it says stop (the engine goes on calling;
// later texts are passed over).
struct Streaming {
    const std::function<bool(const char*)>* sink;
    bool stopped = false;
    int count = 0;
    std::string utf8;
};

int StreamText(const char* xml, void* context) {
    auto* s = static_cast<Streaming*>(context);
    if (!s->stopped && !(*s->sink)(xml ? xml : "")) s->stopped = true;
    return ++s->count;
}

void StreamWide(Streaming* s, const wchar_t* xml) {
    if (s->stopped) return;
    s->utf8 = tovel::ToUtf8(xml ? xml : L"");
    if (!(*s->sink)(s->utf8.c_str())) s->stopped = true;
}

int StreamMessage(uint64_t, uint64_t, uint64_t, const wchar_t* xml, void* context) {
    StreamWide(static_cast<Streaming*>(context), xml);
    return 1;
}

int StreamSms(uint64_t, const wchar_t* xml, void* context) {
    auto* s = static_cast<Streaming*>(context);
    StreamWide(s, xml);
    ++s->count;
    return 1;
}

std::wstring Join(const std::vector<std::wstring>& names) {
    std::wstring joined;
    for (const std::wstring& name : names) {
        if (name.empty()) continue;
        if (!joined.empty()) joined += L"; ";
        joined += name;
    }
    return joined;
}

std::wstring Field(const wchar_t* text, size_t chars) { return std::wstring(text, wcsnlen(text, chars)); }

}  // namespace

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

void C_EngineArchiveSource::ListConversations(int kind, std::vector<HtmlConversation>& out) {
    switch (kind) {
    case 0:
    case 1: {
        if (!m_s.sessionMgr) return;
        SessionQuery query{};
        query.flags = kQueryNoTimeLimit;
        std::vector<uint64_t> ids;
        if (kind == 0) {
            query.kind = kSessionKindSingle;
            m_s.sessionMgr->GetSessions(&query, CollectId, &ids);
        } else {
            query.kind = kSessionKindGroup;
            m_s.sessionMgr->GetMultiSessions(&query, kSessionKindDiscussion, CollectId, &ids);
        }
        for (uint64_t id : ids) out.push_back(SessionConversation(kind, id));
        return;
    }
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
            if (m_s.msgMgr && !m_s.msgMgr->HasSmsRecord(sms.lastMessageId)) continue;
            HtmlConversation c;
            c.kind = 6;
            c.id = sms.peer;
            c.isPhoneNumber = sms.isPhoneNumber;
            c.title = sms.isPhoneNumber ? std::to_wstring(sms.peer) : UserName(static_cast<uint32_t>(sms.peer));
            if (c.title.empty()) c.title = std::to_wstring(sms.peer);
            out.push_back(c);
        }
        return;
    }
    default: return;  // system broadcasts are never filled
    }
}

bool C_EngineArchiveSource::ReadMessagesSince(const HtmlConversation& c, uint32_t since,
                                              const std::function<bool(const char*)>& sink) {
    if (since == 0 || (c.kind != 0 && c.kind != 1) || !m_s.msgMgr) return ReadMessages(c, sink);
    // A session's messages of a time range, oldest first, in one page.
    MessageQuery query{};
    query.flags = kQueryTimeRange;
    query.kind = c.kind == 0 ? kMessageKindSingle : kMessageKindMulti;
    query.sessionId = c.id;
    query.start = since;
    query.end = UINT32_MAX;
    Streaming stream{&sink};
    m_s.msgMgr->GetMessagePage(&query, StreamMessage, &stream);
    return true;
}

bool C_EngineArchiveSource::ReadMessages(const HtmlConversation& c, const std::function<bool(const char*)>& sink) {
    Streaming stream{&sink};
    switch (c.kind) {
    case 0:
    case 1:
        if (!m_s.msgMgr) return false;
        m_s.msgMgr->GetSessionMessageTexts(c.id, StreamText, &stream);
        return true;
    case 2:
    case 3: {
        if (!m_s.fileMgr || !m_s.msgMgr) return false;
        FileQuery query{};
        query.direction = c.kind == 2 ? kFileReceived : kFileSent;
        query.ownUserId = m_ownUserId;
        query.flags = kQueryNoTimeLimit;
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
        for (auto it = records.rbegin(); it != records.rend() && !stream.stopped; ++it) {
            const bool listed = c.kind == 5 ? m_s.msgMgr->HasBroadcast(it->id) : m_s.msgMgr->HasNotice(it->id);
            if (listed && !sink(it->body.c_str())) stream.stopped = true;
        }
        return true;
    }
    case 6: {
        if (!m_s.smsMgr) return false;
        for (uint32_t offset = 0; !stream.stopped; offset += kSmsPage) {
            MessageQuery query{};
            query.flags = kQueryNoTimeLimit;
            query.kind = c.isPhoneNumber;
            query.sessionId = c.id;
            query.offset = offset;
            query.limit = kSmsPage;
            stream.count = 0;
            m_s.smsMgr->GetSmsMessages(&query, StreamSms, &stream);
            if (static_cast<uint32_t>(stream.count) < kSmsPage) break;
        }
        return true;
    }
    default: return true;
    }
}
