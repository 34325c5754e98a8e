#pragma once
// The web page archive: chat records written as a folder of static HTML pages
// any browser reads.
//
//   <folder>\index.html            every conversation, newest first, with a filter box
//                                  and the search through every message
//   <folder>\style.css             the one shared stylesheet
//   <folder>\<kind>\<id>-<n>.html  the pages of one conversation, oldest first; every
//                                  message has the anchor #m<number>, every day #d<date>
//   <folder>\<kind>\<id>-list.html its page list with the dates and a jump to a date
//                                  (conversations of more than one page)
//   <folder>\search\*.js           the search index (HtmlSearchIndex.h)
//   <folder>\files\...             copies of the attachments (unless linked)
//   <folder>\emoticons\...         the emoticon pictures used
//   <folder>\tovel-archive.json    what the archive holds (HtmlArchiveStore.h)
//
// How it works: the job asks an I_HtmlArchiveSource for the conversations of
// each kind and streams each conversation's messages (UTF-8 `MsgUI` fragments)
// through the message reader into pages of at most `messagesPerPage`
// messages; a page is held until the next one begins so it can link to it,
// then goes to a writer thread behind a small bounded queue. Only those pages
// and one small summary per conversation are kept, so memory does not grow
// with the number of messages. Progress goes through a locked
// struct (C_HtmlArchiveProgress) the window reads on a timer; cancel is a flag
// checked between messages. Failures (a conversation that cannot be read, an
// attachment that cannot be copied, a page that cannot be written) are listed
// with their reason and the job goes on.
//
// Message content is hostile: every text goes through AppendHtmlText, every
// link is made by RelativeLink from a safe name (or LocalFileUrl of a checked
// path in link mode), and each page carries a Content-Security-Policy that
// allows no load from outside and no script but the archive's own, inline by
// its hash (message pages run none). The search index (search\*.js) holds message
// texts only as JavaScript string literals, and the script shows them only as
// text. A message brings only the files the engine's file records tie to it,
// its sender is the database's, and a copy never replaces a file that is there.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/EngineInterfaces.h"

// One conversation of the archive.
struct HtmlConversation {
    int kind = 0;     // record kind of the viewer, 0..7
    uint64_t id = 0;  // session id, peer, or 0 for a kind's single list
    std::wstring title;
    std::wstring members;        // names joined with "; "
    uint32_t isPhoneNumber = 0;  // mobile messages: how the engine names the peer
    bool named = true;           // title and members filled in (see I_HtmlArchiveSource::Name)
};

// A file the engine's file records tie to one message: the only files that
// message may bring into the archive.
struct HtmlMessageFile {
    std::wstring path;  // where the record says the file lies
    std::wstring name;  // the record's file name
    bool sent = false;  // the user sent it (the path may lie anywhere on the user's disks)
};

// One stored message as the database holds it. The XML is the message's own
// text and hostile; the id, the sender and the files come from the engine's
// records.
struct HtmlSourceMessage {
    const char* xml = "";  // UTF-8 `MsgUI` fragment
    uint64_t id = 0;       // 0: no id (no files can be tied to it)
    bool senderKnown = false;
    uint32_t senderId = 0;
    std::wstring senderName, senderCode;  // from the contacts; empty: the XML's own
    std::wstring title;                   // a broadcast's title
    std::vector<HtmlMessageFile> files;
};

// Where the records come from (the engine, or a test's table).
class I_HtmlArchiveSource {
public:
    // The conversations of one kind, newest activity first.
    virtual void ListConversations(int kind, std::vector<HtmlConversation>& out) = 0;
    // The same, where naming them costs, without their titles and members
    // (an update writes few of them): Name fills those in.
    virtual void ListUnnamedConversations(int kind, std::vector<HtmlConversation>& out) {
        ListConversations(kind, out);
    }
    virtual void Name(HtmlConversation& conversation) { (void)conversation; }
    // Each message of the conversation, oldest first; `sink` returns false to
    // stop. False when the conversation cannot be read at all.
    virtual bool ReadMessages(const HtmlConversation& conversation,
                              const std::function<bool(const HtmlSourceMessage& message)>& sink) = 0;
    // The same from the messages sent at `since` or later on (an update);
    // a source that cannot ask by time gives every message, and the archive
    // passes over what it holds.
    virtual bool ReadMessagesSince(const HtmlConversation& conversation, uint32_t since,
                                   const std::function<bool(const HtmlSourceMessage& message)>& sink) {
        (void)since;
        return ReadMessages(conversation, sink);
    }
    // For an update that reads by time: the ids of the conversation's
    // messages stored with a time before `since`, oldest first, so that one
    // stored late (imported, or delivered with an earlier time) is found by
    // its id. False where ReadMessagesSince gives every message anyway.
    virtual bool MessageIdsBefore(const HtmlConversation& conversation, uint32_t since, std::vector<uint64_t>& ids) {
        (void)conversation, (void)since, (void)ids;
        return false;
    }
    // For an update of an archive that knows the ids of the messages it
    // holds: the ids of every message of the conversation stored now, in any
    // order, so that one with nothing new is passed over unread. False where
    // the source cannot list them.
    virtual bool MessageIds(const HtmlConversation& conversation, std::vector<uint64_t>& ids) {
        (void)conversation, (void)ids;
        return false;
    }
    // These messages of the conversation (ids from MessageIds or
    // MessageIdsBefore), in this order; one that is gone or not the
    // conversation's is passed over.
    virtual bool ReadMessagesById(const HtmlConversation& conversation, const std::vector<uint64_t>& ids,
                                  const std::function<bool(const HtmlSourceMessage& message)>& sink) {
        (void)conversation, (void)ids, (void)sink;
        return false;
    }

protected:
    ~I_HtmlArchiveSource() = default;
};

struct HtmlArchiveOptions {
    // The chosen folder: written to when it is missing, empty or an archive
    // of this tool (then updated in place), else its subfolder
    // `newFolderName` (made unique).
    std::wstring folder;
    std::wstring newFolderName;
    std::vector<int> kinds;        // kinds to export (all of them: 0..7)
    bool oneConversation = false;  // export only `conversation`
    HtmlConversation conversation;
    bool copyAttachments = true;               // false: link to the file where it lies
    std::wstring filesFolder;                  // the browsed data's received-files folder (for MapRecvPath)
    std::vector<std::wstring> trustedFolders;  // a record's file inside these is taken where it lies
    // A message brings only the files the engine's records tie to it: a file
    // the user sent where the record says it lies, any other inside the
    // folders above or where the backup put it. Whatever else a message
    // names is shown as a name without a link.
    uint32_t ownUserId = 0;
    std::wstring emoticonFolder;  // the Emoticon folder of the tool
    std::wstring account;         // named on every page (empty: the signed-in user)
    int messagesPerPage = 1000;
    // For tests: C_StagedMoveIn::beforeChange of the move-in (false ends the
    // export there as if the process had ended).
    std::function<bool(int change, const std::wstring& relative)> moveInHook;
    // For tests: puts the staged record on the disk (unset: FlushFileToDisk);
    // false with the system error.
    std::function<bool(const std::wstring& path, unsigned long& error)> flushRecord;
};

struct HtmlArchiveFailure {
    std::wstring what;  // conversation title, file name or page
    std::wstring reason;
};

// Progress shared between the job and the window (read every 200 ms).
class C_HtmlArchiveProgress {
public:
    struct Snapshot {
        int conversationsDone = 0, conversationsTotal = 0;
        uint64_t messages = 0;
        std::wstring current;
        bool finished = false;
    };
    void Set(int done, int total, const std::wstring& current) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state.conversationsDone = done;
        m_state.conversationsTotal = total;
        m_state.current = current;
    }
    void AddMessages(uint64_t n) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state.messages += n;
    }
    void Finish() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state.finished = true;
    }
    Snapshot Read() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_state;
    }

    std::atomic<bool> stop{false};

private:
    mutable std::mutex m_mutex;
    Snapshot m_state;
};

struct HtmlArchiveResult {
    std::wstring folder;   // the archive's folder (ending in a separator)
    bool updated = false;  // an earlier archive there was updated in place
    bool written = false;  // everything was moved in and the record written
    bool cancelled = false;
    int conversations = 0;
    int pages = 0;
    uint64_t messages = 0;  // messages added by this export
    int attachments = 0;    // files copied (or linked)
    std::vector<HtmlArchiveFailure> failures;
    // Where the time went, in order: what was done and its milliseconds (a
    // phase's parts follow it in parentheses: the conversations without and
    // with new messages, the move-in's kinds of work).
    std::vector<std::pair<const wchar_t*, double>> phases;
};

// The kinds' folder names and captions.
const wchar_t* HtmlKindFolder(int kind);
const wchar_t* HtmlKindCaption(int kind);

// Runs the whole export on the calling thread; never throws.
HtmlArchiveResult WriteHtmlArchive(I_HtmlArchiveSource& source, const HtmlArchiveOptions& options,
                                   C_HtmlArchiveProgress& progress) noexcept;

// The records of the engine's services, read on the job's thread. The
// services are borrowed: they must outlive the job (the window holds
// references). `ownUserId` is the signed-in user (left out of member lists,
// owner of the file lists).
class C_EngineArchiveSource final : public I_HtmlArchiveSource {
public:
    struct Services {
        I_YVOContacts* contacts = nullptr;
        I_YVOMsgMgr* msgMgr = nullptr;
        I_YVOSessionMgr* sessionMgr = nullptr;
        I_YVOFileMgr* fileMgr = nullptr;
        I_YVOSmsMgr* smsMgr = nullptr;
    };
    C_EngineArchiveSource(const Services& services, uint32_t ownUserId) : m_s(services), m_ownUserId(ownUserId) {}

    void ListConversations(int kind, std::vector<HtmlConversation>& out) override;
    void ListUnnamedConversations(int kind, std::vector<HtmlConversation>& out) override;
    void Name(HtmlConversation& conversation) override;
    bool ReadMessages(const HtmlConversation& conversation,
                      const std::function<bool(const HtmlSourceMessage&)>& sink) override;
    bool ReadMessagesSince(const HtmlConversation& conversation, uint32_t since,
                           const std::function<bool(const HtmlSourceMessage&)>& sink) override;
    bool MessageIdsBefore(const HtmlConversation& conversation, uint32_t since, std::vector<uint64_t>& ids) override;
    bool MessageIds(const HtmlConversation& conversation, std::vector<uint64_t>& ids) override;
    bool ReadMessagesById(const HtmlConversation& conversation, const std::vector<uint64_t>& ids,
                          const std::function<bool(const HtmlSourceMessage&)>& sink) override;

    // The conversation of one session as the viewer lists it (kinds 0 and 1).
    HtmlConversation SessionConversation(int kind, uint64_t sessionId);

    // Fills the record side of a message: id, sender with the contacts' name
    // and code, and the files the file records tie to it.
    void Describe(uint64_t messageId, uint64_t senderId, HtmlSourceMessage& message);

private:
    std::wstring UserName(uint32_t userId);
    const std::vector<HtmlMessageFile>* FilesOf(uint64_t messageId);
    // The sessions of kind 0 or 1, newest activity first.
    std::vector<uint64_t> SessionIds(int kind);

    Services m_s;
    uint32_t m_ownUserId;
    bool m_filesRead = false;
    std::unordered_map<uint64_t, std::vector<HtmlMessageFile>> m_files;             // by message id
    std::unordered_map<uint32_t, std::pair<std::wstring, std::wstring>> m_senders;  // name, code
};
