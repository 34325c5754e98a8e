/*
 * Gives the archive tests an in-memory source of conversations, plus helpers for message XML and
 * whole files. C_TableSource answers every query through its private Read, which finds the
 * conversation by kind and id, filters its messages with a predicate and hands each match to the
 * sink as an HtmlSourceMessage. The byTime and unnamed flags decide which id and time queries
 * answer and whether a listing drops titles. C_StoppingSource wraps a table source and raises the
 * progress stop flag at a chosen message.
 */
#pragma once
// A table of conversations standing in for the engine, and small file helpers,
// for the web page archive's tests and sample.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "exchange/HtmlArchive.h"

namespace htmltest {

// One stored message: its XML, and what the database records about it.
struct TableMessage {
    std::string xml;  // UTF-8 `MsgUI` fragment
    // Messages with id 0 are skipped by MessageIds and MessageIdsBefore, so they can only be
    // reached by time or by a full read.
    uint64_t id = 0;
    uint32_t senderId = 0;  // 0: no sender recorded
    std::vector<HtmlMessageFile> files;
    std::wstring title;
    std::wstring senderName, senderCode;  // as the contacts name the sender

    // These converting constructors let a bare fragment, such as TextMsg's result, be a message
    // with id 0 and no sender.
    TableMessage(std::string text) : xml(std::move(text)) {}
    TableMessage(const char* text) : xml(text) {}
    TableMessage(std::string text, uint64_t messageId, uint32_t sender, std::vector<HtmlMessageFile> tied = {})
        : xml(std::move(text)), id(messageId), senderId(sender), files(std::move(tied)) {}
};

struct TableConversation {
    HtmlConversation conversation;
    std::vector<TableMessage> messages;  // oldest first
    // When false, every read of this conversation returns false without calling the sink.
    bool readable = true;
};

class C_TableSource final : public I_HtmlArchiveSource {
public:
    std::vector<TableConversation> table;
    // Reads an update as the engine does: by the stored time (here the
    // message's SendTime, 0 without one) from `since` on, and the ids of
    // the messages stored before it.
    bool byTime = false;
    // Lists an update's conversations without titles and members, as the
    // engine does; the ids of those named since.
    bool unnamed = false;
    // Name appends an id each time it fills a conversation, so tests can compare exactly which
    // conversations were named and in what order.
    std::vector<uint64_t> named;

    void ListConversations(int kind, std::vector<HtmlConversation>& out) override {
        for (const TableConversation& t : table)
            if (t.conversation.kind == kind) out.push_back(t.conversation);
    }
    // Only the entries this call appended, from index `from` on, are blanked. Whatever `out`
    // already held stays, and with `unnamed` off the full listing is returned.
    void ListUnnamedConversations(int kind, std::vector<HtmlConversation>& out) override {
        const size_t from = out.size();
        ListConversations(kind, out);
        for (size_t i = from; i < out.size() && unnamed; ++i) {
            out[i].title.clear();
            out[i].members.clear();
            out[i].named = false;
        }
    }
    // When no table entry matches, `c` is left as it was and nothing is recorded.
    void Name(HtmlConversation& c) override {
        for (const TableConversation& t : table) {
            if (t.conversation.kind != c.kind || t.conversation.id != c.id) continue;
            c = t.conversation;
            named.push_back(c.id);
        }
    }
    bool ReadMessages(const HtmlConversation& c, const std::function<bool(const HtmlSourceMessage&)>& sink) override {
        return Read(c, [](const TableMessage&) { return true; }, sink);
    }
    bool ReadMessagesSince(const HtmlConversation& c, uint32_t since,
                           const std::function<bool(const HtmlSourceMessage&)>& sink) override {
        // With byTime off, `since` is ignored and every message is returned.
        return Read(c, [&](const TableMessage& m) { return !byTime || StoredTime(m) >= since; }, sink);
    }
    bool MessageIdsBefore(const HtmlConversation& c, uint32_t since, std::vector<uint64_t>& ids) override {
        // Answers false, leaving `ids` untouched, when byTime is off or `since` is 0. The same
        // answer comes from Read for an absent or unreadable conversation.
        if (!byTime || since == 0) return false;
        return Read(c, [&](const TableMessage& m) { return m.id != 0 && StoredTime(m) < since; },
                    [&](const HtmlSourceMessage& m) {
                        ids.push_back(m.id);
                        return true;
                    });
    }
    bool MessageIds(const HtmlConversation& c, std::vector<uint64_t>& ids) override {
        if (!byTime) return false;
        return Read(c, [&](const TableMessage& m) { return m.id != 0; },
                    [&](const HtmlSourceMessage& m) {
                        ids.push_back(m.id);
                        return true;
                    });
    }
    bool ReadMessagesById(const HtmlConversation& c, const std::vector<uint64_t>& ids,
                          const std::function<bool(const HtmlSourceMessage&)>& sink) override {
        // Output follows the table's order, so a repeated id in `ids` still yields its message
        // once.
        return Read(c, [&](const TableMessage& m) { return std::find(ids.begin(), ids.end(), m.id) != ids.end(); },
                    sink);
    }

private:
    static uint32_t StoredTime(const TableMessage& m) {
        // 11 is the length of ` SendTime="`, and strtoul stops at the closing quote. `
        // SendTime="1600000060"` gives 1600000060. A fragment without the attribute gives 0, which
        // counts as before any nonzero `since` and is excluded from ReadMessagesSince.
        const size_t at = m.xml.find(" SendTime=\"");
        return at == std::string::npos ? 0u : static_cast<uint32_t>(strtoul(m.xml.c_str() + at + 11, nullptr, 10));
    }
    template <class Which>
    bool Read(const HtmlConversation& c, const Which& which, const std::function<bool(const HtmlSourceMessage&)>& sink) {
        for (const TableConversation& t : table) {
            if (t.conversation.kind != c.kind || t.conversation.id != c.id) continue;
            // Only the first matching conversation is used. If it is unreadable, the read fails
            // there without looking further.
            if (!t.readable) return false;
            for (const TableMessage& m : t.messages) {
                if (!which(m)) continue;
                HtmlSourceMessage message;
                message.xml = m.xml.c_str();
                message.id = m.id;
                message.senderKnown = m.senderId != 0;
                message.senderId = m.senderId;
                message.files = m.files;
                message.title = m.title;
                message.senderName = m.senderName;
                message.senderCode = m.senderCode;
                // A sink that answers false ends the walk early, yet Read still reports success.
                if (!sink(message)) break;
            }
            return true;
        }
        // No conversation in the table has this kind and id.
        return false;
    }
};

// A table that sets the job's stop flag as its `stopAt`-th message is read.
class C_StoppingSource final : public I_HtmlArchiveSource {
public:
    C_StoppingSource(C_TableSource& inner, C_HtmlArchiveProgress& progress, int stopAt)
        : m_inner(inner), m_progress(progress), m_stopAt(stopAt) {}
    void ListConversations(int kind, std::vector<HtmlConversation>& out) override {
        m_inner.ListConversations(kind, out);
    }
    bool ReadMessages(const HtmlConversation& c, const std::function<bool(const HtmlSourceMessage&)>& sink) override {
        return m_inner.ReadMessages(c, [&](const HtmlSourceMessage& message) {
            // m_seen is never reset, so it counts across every conversation and call. The message
            // that reaches stopAt is still passed on to the sink.
            if (++m_seen == m_stopAt) m_progress.stop = true;
            return sink(message);
        });
    }

private:
    C_TableSource& m_inner;
    C_HtmlArchiveProgress& m_progress;
    int m_stopAt, m_seen = 0;
};

// XML-escapes a text for a message fragment.
inline std::string Xml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// A stored message: sender, time and the body's inner XML.
inline std::string Msg(const std::string& sender, uint32_t time, const std::string& body) {
    // The sender's id and user code are fixed. `body` is inserted as it is, so callers pass ready
    // XML.
    return "<MsgUI SenderId=\"7\" SenderName=\"" + Xml(sender) + "\" UserCode=\"u7\" SendTime=\"" +
           std::to_string(time) + "\"><Message>" + body + "</Message></MsgUI>";
}
inline std::string TextMsg(const std::string& sender, uint32_t time, const std::string& text) {
    // The text is escaped here, so `<` in a message reads back as text rather than markup.
    return Msg(sender, time, "<MsgText>" + Xml(text) + "</MsgText>");
}

inline bool WriteBytes(const std::wstring& path, const std::string& bytes) {
    // CREATE_ALWAYS truncates an existing file. Share mode 0 makes the open fail while the file is
    // held open elsewhere.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
    CloseHandle(file);
    return ok;
}

inline std::string ReadBytes(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // A missing file and an empty file both give "".
    if (file == INVALID_HANDLE_VALUE) return "";
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) bytes.append(buffer, read);
    CloseHandle(file);
    return bytes;
}

// A 1x1 PNG picture.
inline std::string TinyPng() {
    static const unsigned char kPng[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00,
        0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF,
        0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    // The length comes from sizeof, so zero bytes inside the array are kept.
    return std::string(reinterpret_cast<const char*>(kPng), sizeof(kPng));
}

}  // namespace htmltest
