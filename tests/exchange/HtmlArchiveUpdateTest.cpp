// The web page archive's life on disk: where an export may write, what a
// cancelled export leaves, updating in place, and the archive's record read
// back as untrusted input.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "base/Convert.h"
#include "base/FileSystem.h"
#include "exchange/HtmlArchive.h"
#include "exchange/HtmlArchiveStore.h"
#include "tests/exchange/HtmlArchiveTestSupport.h"
#include "tests/support/RtfTestSupport.h"

using namespace htmltest;

namespace {

// Every file below `folder` (relative path -> bytes).
void Snapshot(const std::wstring& folder, const std::wstring& relative, std::map<std::wstring, std::string>& out) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + relative + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            Snapshot(folder, relative + name + L"\\", out);
        else
            out[relative + name] = ReadBytes(folder + relative + name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

std::map<std::wstring, std::string> Snapshot(const std::wstring& folder) {
    std::map<std::wstring, std::string> out;
    Snapshot(folder, L"", out);
    return out;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class HtmlArchiveLife : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = exchangetest::MakeTestFolder(L"htmllife");
        m_data = m_root + L"data\\";
        CreateDirectoryW(m_data.c_str(), nullptr);
        m_options.folder = m_root + L"site\\";
        m_options.newFolderName = L"chat";
        m_options.kinds = {0, 1, 2, 3, 4, 5, 6, 7};
        m_options.messagesPerPage = 3;
        m_options.trustedFolders = {m_data};
    }
    void TearDown() override { exchangetest::RemoveFolder(m_root); }

    HtmlArchiveResult Export() {
        C_HtmlArchiveProgress progress;
        return WriteHtmlArchive(m_source, m_options, progress);
    }
    // The source holds one conversation, "A", with these messages.
    void OneConversation(std::vector<TableMessage> messages) {
        TableConversation a;
        a.conversation = {0, 1, L"A", L""};
        a.messages = std::move(messages);
        m_source.table = {a};
    }
    // "a0", "a1", ... a minute apart.
    static std::vector<TableMessage> Numbered(int count) {
        std::vector<TableMessage> messages;
        for (int i = 0; i < count; ++i) messages.push_back(TextMsg("A", 1600000000 + i * 60, "a" + std::to_string(i)));
        return messages;
    }
    // Moves a page's list of its days before its messages, where earlier
    // versions of the tool put it (the page keeps its size).
    static bool ListDaysBeforeMessages(const std::wstring& page) {
        std::string text = ReadBytes(page);
        const size_t days = text.find("<details class=\"days\">"), end = text.find("</details>\n", days) + 11;
        if (days == std::string::npos || days < text.find("<main>\n")) return false;
        const std::string list = text.substr(days, end - days);
        text.erase(days, end - days);
        text.insert(text.find("<main>\n"), list);
        return WriteBytes(page, text);
    }
    // A message with a file its record ties to it (the message id is its time).
    TableMessage Annex(uint32_t time, const std::wstring& file, const std::string& name) {
        const std::wstring path = m_data + file;
        return TableMessage(
            Msg("A", time, "<MsgAnnex Name=\"" + name + "\" FilePath=\"" + Xml(tovel::ToUtf8(path)) + "\"/>"), time, 7,
            {{path, path.substr(path.find_last_of(L'\\') + 1), false}});
    }

    std::wstring m_root, m_data;
    HtmlArchiveOptions m_options;
    C_TableSource m_source;
};

TEST_F(HtmlArchiveLife, WritesOnlyIntoAnEmptyFolderOrItsOwnArchive) {
    TableConversation a;
    a.conversation = {0, 5, L"A", L""};
    a.messages = {TextMsg("A", 1600000000, "hello")};
    m_source.table = {a};
    const std::wstring site = m_options.folder;

    // A folder of the user's own: its files stay as they are, the archive goes to a new subfolder.
    ASSERT_TRUE(CreateDirectoryW(site.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((site + L"files").c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(site + L"index.html", "the user's own page"));
    ASSERT_TRUE(WriteBytes(site + L"style.css", "the user's css"));
    ASSERT_TRUE(WriteBytes(site + L"files\\report.docx", "the user's report"));
    ASSERT_TRUE(WriteBytes(m_data + L"report.docx", "an attachment"));
    a.messages.push_back(Annex(1600000001, L"report.docx", "report.docx"));
    m_source.table = {a};
    const auto userFiles = Snapshot(site);
    HtmlArchiveResult r = Export();
    ASSERT_TRUE(r.written);
    EXPECT_EQ(site + L"chat\\", r.folder);
    EXPECT_FALSE(r.updated);
    auto after = Snapshot(site);
    for (const auto& [path, bytes] : userFiles) EXPECT_EQ(bytes, after[path]) << tovel::ToUtf8(path);
    EXPECT_EQ("an attachment", ReadBytes(site + L"chat\\files\\report.docx"));
    EXPECT_TRUE(HoldsHtmlArchive(site + L"chat"));
    EXPECT_FALSE(exchangetest::Exists(site + L"chat\\" + kHtmlArchiveStagingName));

    // The same name again: the archive of this tool there is updated, no third folder.
    r = Export();
    EXPECT_TRUE(r.written);
    EXPECT_TRUE(r.updated);
    EXPECT_EQ(site + L"chat\\", r.folder);

    // Another folder of the user's own under that name too: the next free name.
    exchangetest::RemoveFolder(site + L"chat");
    ASSERT_TRUE(CreateDirectoryW((site + L"chat").c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(site + L"chat\\notes.txt", "mine"));
    ASSERT_TRUE(WriteBytes(site + L"chat (2)", "a file, not a folder"));
    r = Export();
    EXPECT_TRUE(r.written);
    EXPECT_EQ(site + L"chat (3)\\", r.folder);
    EXPECT_EQ("mine", ReadBytes(site + L"chat\\notes.txt"));
    EXPECT_EQ("a file, not a folder", ReadBytes(site + L"chat (2)"));

    // An empty folder is written to as it is.
    const std::wstring empty = m_root + L"empty\\";
    ASSERT_TRUE(CreateDirectoryW(empty.c_str(), nullptr));
    m_options.folder = empty;
    r = Export();
    EXPECT_TRUE(r.written);
    EXPECT_EQ(empty, r.folder);
    EXPECT_TRUE(exchangetest::Exists(empty + L"index.html"));

    // An archive whose record cannot be read is refused with the reason, and nothing in it changes.
    ASSERT_TRUE(WriteBytes(empty + kHtmlArchiveRecordName, "{\"format\":\"tovel-web-archive\",\"version\":1,"));
    const auto archived = Snapshot(empty);
    a.messages.push_back(TextMsg("A", 1600000100, "newer"));
    m_source.table = {a};
    r = Export();
    EXPECT_FALSE(r.written);
    ASSERT_EQ(1u, r.failures.size());
    EXPECT_NE(std::wstring::npos, r.failures[0].reason.find(kHtmlArchiveRecordName + std::wstring(L" 无法读取：")))
        << tovel::ToUtf8(r.failures[0].reason);
    EXPECT_EQ(archived, Snapshot(empty));
    EXPECT_FALSE(exchangetest::Exists(empty + kHtmlArchiveStagingName));
}

TEST_F(HtmlArchiveLife, CancelOrOneConversationLeavesTheEarlierArchiveWhole) {
    TableConversation a, b;
    a.conversation = {0, 1, L"A", L""};
    b.conversation = {1, 2, L"B", L""};
    for (int i = 0; i < 7; ++i) {
        a.messages.push_back(TextMsg("A", 1600000000 + i, "a" + std::to_string(i)));
        b.messages.push_back(TextMsg("B", 1600000000 + i, "b" + std::to_string(i)));
    }
    m_source.table = {a, b};
    ASSERT_TRUE(Export().written);
    const std::wstring archive = m_options.folder;
    const auto earlier = Snapshot(archive);

    // New messages in both, cancelled half-way: nothing of it reaches the archive.
    for (int i = 7; i < 12; ++i) {
        m_source.table[0].messages.push_back(TextMsg("A", 1600000000 + i, "a" + std::to_string(i)));
        m_source.table[1].messages.push_back(TextMsg("B", 1600000000 + i, "b" + std::to_string(i)));
    }
    C_HtmlArchiveProgress progress;
    C_StoppingSource stopping(m_source, progress, 16);
    const HtmlArchiveResult cancelled = WriteHtmlArchive(stopping, m_options, progress);
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_FALSE(cancelled.written);
    EXPECT_EQ(earlier, Snapshot(archive));

    // One conversation exported into the full archive: the index keeps every row.
    m_options.oneConversation = true;
    m_options.conversation = a.conversation;
    const HtmlArchiveResult one = Export();
    ASSERT_TRUE(one.written);
    EXPECT_EQ(2, one.conversations);
    const std::string index = ReadBytes(archive + L"index.html");
    EXPECT_NE(std::string::npos, index.find("0/1-1.html"));
    EXPECT_NE(std::string::npos, index.find("1/2-1.html"));
    EXPECT_EQ(earlier.at(L"1\\2-3.html"), ReadBytes(archive + L"1\\2-3.html"));

    // A cancelled first export leaves no folder behind.
    m_options.folder = m_root + L"fresh\\";
    m_options.oneConversation = false;
    C_HtmlArchiveProgress stopped;
    stopped.stop = true;
    EXPECT_FALSE(WriteHtmlArchive(m_source, m_options, stopped).written);
    EXPECT_FALSE(exchangetest::Exists(m_root + L"fresh"));
}

TEST_F(HtmlArchiveLife, UpdateAddsTheNewAndKeepsWhatTheClientDeleted) {
    ASSERT_TRUE(WriteBytes(m_data + L"plan.txt", "plan"));
    CreateDirectoryW((m_data + L"other").c_str(), nullptr);
    ASSERT_TRUE(WriteBytes(m_data + L"other\\plan.txt", "another plan"));
    TableConversation a;
    a.conversation = {0, 1, L"A", L""};
    a.messages = {TextMsg("A", 1600000000, "first"), TextMsg("A", 1600000100, "second"),
                  Annex(1600000200, L"plan.txt", "plan.txt"), TextMsg("A", 1600000300, "same second one"),
                  TextMsg("A", 1600000300, "same second two")};
    // Messages out of time order are all taken too.
    TableConversation unsorted;
    unsorted.conversation = {0, 2, L"U", L""};
    unsorted.messages = {TextMsg("U", 1500000300, "u1"), TextMsg("U", 1500000100, "u2"), TextMsg("U", 1500000300, "u1"),
                         TextMsg("U", 1500000200, "u3")};
    m_source.table = {a, unsorted};
    const HtmlArchiveResult first = Export();
    ASSERT_TRUE(first.written);
    EXPECT_EQ(9u, first.messages);
    EXPECT_EQ(4u,
              Count(ReadBytes(m_options.folder + L"0\\2-1.html") + ReadBytes(m_options.folder + L"0\\2-2.html"), ">u"));
    const std::wstring archive = m_options.folder;

    // The client deleted the first two messages; new ones came, one of them
    // in the same second as the newest already taken, and a new conversation.
    TableConversation changed = a, added;
    changed.messages.erase(changed.messages.begin(), changed.messages.begin() + 2);
    changed.messages.push_back(TextMsg("A", 1600000300, "same second three"));
    changed.messages.push_back(TextMsg("A", 1600000400, "later"));
    changed.messages.push_back(Annex(1600000500, L"plan.txt", "again.txt"));
    changed.messages.push_back(Annex(1600000600, L"other\\plan.txt", "plan.txt"));
    added.conversation = {1, 9, L"Added", L""};
    added.messages = {TextMsg("B", 1600000700, "new group")};
    m_source.table = {changed, added, unsorted};
    const HtmlArchiveResult update = Export();
    ASSERT_TRUE(update.written);
    EXPECT_TRUE(update.updated);
    EXPECT_EQ(5u, update.messages);
    EXPECT_EQ(3, update.conversations);

    std::string all;
    for (int page = 1; page <= 4; ++page) all += ReadBytes(archive + L"0\\1-" + std::to_wstring(page) + L".html");
    for (const char* text :
         {">first<", ">second<", ">same second one<", ">same second two<", ">same second three<", ">later<"})
        EXPECT_EQ(1u, Count(all, text)) << text;
    // The earlier last page, which had room, takes the first new messages
    // after its own (also those the client deleted); it leads to the new one.
    EXPECT_FALSE(exchangetest::Exists(archive + L"0\\1-4.html"));
    const std::string reopened = ReadBytes(archive + L"0\\1-2.html");
    EXPECT_LT(reopened.find(">same second two<"), reopened.find(">same second three<"));
    EXPECT_NE(std::string::npos, ReadBytes(archive + L"0\\1-2.html").find("<a rel=\"next\" href=\"1-3.html\">"));
    EXPECT_NE(std::string::npos, ReadBytes(archive + L"0\\1-3.html").find("<a rel=\"prev\" href=\"1-2.html\">"));
    // The same file keeps its copy; another file of that name gets another.
    EXPECT_EQ(2u, Count(all, "href=\"../files/plan.txt\""));
    EXPECT_EQ(1u, Count(all, "href=\"../files/plan%20%282%29.txt\""));
    EXPECT_EQ("another plan", ReadBytes(archive + L"files\\plan (2).txt"));
    // Messages are numbered on from the earlier export's.
    EXPECT_NE(std::string::npos, reopened.find("<article class=\"m\" id=\"m6\">"));
    EXPECT_NE(std::string::npos, ReadBytes(archive + L"0\\1-3.html").find("<article class=\"m\" id=\"m7\">"));
    // The search index keeps the earlier file, with the deleted messages, and
    // adds one with the new messages only; its list names both.
    const std::string searchList = ReadBytes(archive + L"search\\index.js");
    EXPECT_NE(std::string::npos, searchList.find("],[\"search/1.js\",\"search/2.js\"],0);"));
    EXPECT_NE(std::string::npos, ReadBytes(archive + L"search\\1.js").find(",\"first\"]"));
    const std::string added2 = ReadBytes(archive + L"search\\2.js");
    EXPECT_NE(std::string::npos, added2.find("[3,7,"));
    EXPECT_NE(std::string::npos, added2.find(",\"later\"]"));
    EXPECT_EQ(std::string::npos, added2.find(",\"first\"]"));
    // The page list names every page with its days, the earlier ones too.
    const std::string pageList = ReadBytes(archive + L"0\\1-list.html");
    for (int page = 1; page <= 3; ++page) {
        const std::string row =
            "<a href=\"1-" + std::to_string(page) + ".html\">第 " + std::to_string(page) + " 页</a></td><td>20";
        EXPECT_NE(std::string::npos, pageList.find(row)) << row;
    }
    EXPECT_NE(std::string::npos, ReadBytes(archive + L"0\\1-1.html").find("href=\"1-list.html\""));
    const std::string index = ReadBytes(archive + L"index.html");
    EXPECT_NE(std::string::npos, index.find("<td class=\"n\">9</td>"));
    EXPECT_NE(std::string::npos, index.find("1/9-1.html"));

    // Nothing new: no page is written, every page stays.
    const auto before = Snapshot(archive);
    const HtmlArchiveResult again = Export();
    EXPECT_TRUE(again.written);
    EXPECT_EQ(0, again.pages);
    EXPECT_EQ(0u, again.messages);
    auto after = Snapshot(archive);
    for (const auto& [path, bytes] : before) {
        if (path.find(L'\\') == std::wstring::npos) continue;  // index and record are written anew
        EXPECT_EQ(bytes, after[path]) << tovel::ToUtf8(path);
    }

    // A conversation of one page that gets a second: its page links the new
    // page and the page list it now has.
    m_source.table[1].messages.push_back(TextMsg("B", 1600000900, "second page"));
    m_options.messagesPerPage = 1;
    ASSERT_TRUE(Export().written);
    m_options.messagesPerPage = 3;
    const std::string onlyPage = ReadBytes(archive + L"1\\9-1.html");
    EXPECT_NE(std::string::npos,
              onlyPage.find("<a href=\"9-list.html\">页面列表</a><a rel=\"next\" href=\"9-2.html\">"));
    EXPECT_TRUE(exchangetest::Exists(archive + L"1\\9-list.html"));

    // A recorded copy the user has since deleted is copied again, not linked to where it was.
    ASSERT_TRUE(DeleteFileW((archive + L"files\\plan.txt").c_str()));
    m_source.table[0].messages.push_back(Annex(1600000800, L"plan.txt", "plan.txt"));
    ASSERT_TRUE(Export().written);
    EXPECT_EQ("plan", ReadBytes(archive + L"files\\plan.txt"));
}

// An update asks for the titles and members of the conversations it writes
// only (the engine's two queries a session add up over thousands); those it
// passes over keep the title of the export that wrote them.
TEST_F(HtmlArchiveLife, AnUpdateNamesOnlyTheConversationsItWrites) {
    TableConversation alpha, beta, gamma;
    alpha.conversation = {0, 1, L"Alpha", L"a; b"};
    alpha.messages = {TableMessage(TextMsg("A", 1600000000, "first"), 1, 7)};
    beta.conversation = {0, 2, L"Beta", L"a; c"};
    beta.messages = {TableMessage(TextMsg("C", 1600000000, "only"), 2, 8)};
    m_source.table = {alpha, beta};
    m_source.byTime = true;
    m_source.unnamed = true;
    ASSERT_TRUE(Export().written);
    EXPECT_TRUE(m_source.named.empty());

    m_source.table[0].conversation.title = L"Alpha renamed";
    m_source.table[0].messages.push_back(TableMessage(TextMsg("A", 1600000100, "second"), 3, 7));
    m_source.table[1].conversation.title = L"Beta renamed";
    gamma.conversation = {0, 3, L"Gamma", L"a; d"};
    gamma.messages = {TableMessage(TextMsg("D", 1600000200, "new"), 4, 9)};
    m_source.table.push_back(gamma);
    const HtmlArchiveResult update = Export();
    ASSERT_TRUE(update.written);
    EXPECT_EQ(2u, update.messages);
    EXPECT_EQ((std::vector<uint64_t>{1, 3}), m_source.named);
    const std::string index = ReadBytes(m_options.folder + L"index.html");
    for (const char* title : {"Alpha renamed", "Beta", "Gamma", "a; d"})
        EXPECT_NE(std::string::npos, index.find(title)) << title;
    EXPECT_EQ(std::string::npos, index.find("Beta renamed"));
    EXPECT_NE(std::string::npos, ReadBytes(m_options.folder + L"0\\3-1.html").find("Gamma"));
}

// A send time is the message's own word: one far in the future (a forged
// message, or one from a computer whose clock was wrong) must not hide the
// messages that come after it from every later update, nor come in twice.
TEST_F(HtmlArchiveLife, AMessageFromTheFutureHidesNoLaterMessage) {
    const uint32_t now = static_cast<uint32_t>(_time64(nullptr));
    OneConversation({TextMsg("A", now - 100, "before"), TextMsg("A", 4000000000u, "from the future")});
    ASSERT_TRUE(Export().written);
    m_source.table[0].messages.push_back(TextMsg("A", now + 1, "after"));
    const HtmlArchiveResult update = Export();
    ASSERT_TRUE(update.written);
    EXPECT_EQ(1u, update.messages);
    m_source.table[0].messages.push_back(TextMsg("A", now + 2, "later still"));
    EXPECT_EQ(1u, Export().messages);
    EXPECT_EQ(0u, Export().messages);
    std::string all;
    for (int page = 1; page <= 3; ++page) all += ReadBytes(m_options.folder + L"0\\1-" + std::to_wstring(page) + L".html");
    for (const char* text : {">before<", ">from the future<", ">after<", ">later still<"})
        EXPECT_EQ(1u, Count(all, text)) << text;
}

// Messages stored after the archive's newest but with an earlier send time
// (imported, delivered late) or none at all are added by their ids, once;
// an archive from before the ids learns them at its first update without
// taking anything twice.
TEST_F(HtmlArchiveLife, AMessageStoredLateOrWithoutATimeIsAddedOnce) {
    m_source.byTime = true;
    auto message = [](uint64_t id, uint32_t time, const std::string& text) {
        return TableMessage(time ? TextMsg("A", time, text) : "<MsgUI SenderId=\"7\"><Message><MsgText>" + text +
                                                                  "</MsgText></Message></MsgUI>",
                            id, 7);
    };
    OneConversation({message(1, 1600000000, "one"), message(2, 1600000060, "two")});
    ASSERT_TRUE(Export().written);
    // As an archive of an earlier version: its record keeps no ids.
    const std::wstring recordPath = m_options.folder + kHtmlArchiveRecordName;
    HtmlArchiveRecord record;
    std::wstring error;
    ASSERT_TRUE(ParseHtmlArchiveRecord(ReadBytes(recordPath), record, error));
    ASSERT_TRUE(record.conversations.at(0).idsKnown);
    record.conversations[0].idsKnown = false;
    ASSERT_TRUE(WriteBytes(recordPath, FormatHtmlArchiveRecord(record)));

    m_source.table[0].messages.push_back(message(3, 1600000120, "three"));
    EXPECT_EQ(1u, Export().messages);
    struct Step {
        std::vector<TableMessage> added;
        uint64_t expected;
        uint64_t deleted;  // from the source, not from the archive
    } steps[] = {
        {{message(4, 1600000030, "imported")}, 1, 0},
        {{message(5, 0, "no time"), message(6, 1600000180, "four")}, 2, 0},
        {{}, 0, 0},
        // As many messages stored as before, one of them new.
        {{message(7, 1600000040, "swapped")}, 1, 2},
    };
    for (Step& step : steps) {
        auto& stored = m_source.table[0].messages;
        stored.erase(std::remove_if(stored.begin(), stored.end(),
                                    [&](const TableMessage& m) { return m.id && m.id == step.deleted; }),
                     stored.end());
        for (TableMessage& m : step.added) stored.push_back(std::move(m));
        const HtmlArchiveResult r = Export();
        ASSERT_TRUE(r.written);
        EXPECT_EQ(step.expected, r.messages);
    }
    std::string all;
    for (int page = 1; page <= 3; ++page) all += ReadBytes(m_options.folder + L"0\\1-" + std::to_wstring(page) + L".html");
    for (const char* text : {">one<", ">two<", ">three<", ">imported<", ">no time<", ">four<", ">swapped<"})
        EXPECT_EQ(1u, Count(all, text)) << text;
}

// A move-in that fails half-way, or a record that cannot be written after
// it, is undone: pages, page lists, search files, copies and the index are
// as they were, the earlier ones put back where the update had replaced them.
TEST_F(HtmlArchiveLife, AFailedMoveInOrRecordLeavesTheEarlierArchiveAsItWas) {
    ASSERT_TRUE(WriteBytes(m_data + L"plan.txt", "plan"));
    OneConversation(Numbered(4));
    ASSERT_TRUE(Export().written);
    const std::wstring archive = m_options.folder;
    const auto earlier = Snapshot(archive);
    m_source.table[0].messages.push_back(TextMsg("A", 1600001000, "new"));
    m_source.table[0].messages.push_back(Annex(1600001060, L"plan.txt", "plan.txt"));

    // The record, which moves in last, cannot be moved in (its staged file
    // is gone): everything moved in before it goes back.
    m_options.moveInHook = [&](int, const std::wstring& relative) {
        if (relative == kHtmlArchiveRecordName)
            DeleteFileW((archive + kHtmlArchiveStagingName + L"\\" + kHtmlArchiveRecordName).c_str());
        return true;
    };
    HtmlArchiveResult r = Export();
    m_options.moveInHook = nullptr;
    EXPECT_FALSE(r.written);
    EXPECT_FALSE(r.failures.empty());
    EXPECT_EQ(earlier, Snapshot(archive));

    // The staged record cannot be put on the disk: it does not move in, and
    // neither does anything else.
    std::vector<std::wstring> flushed;
    m_options.flushRecord = [&](const std::wstring& path, unsigned long& error) {
        flushed.push_back(path);
        error = ERROR_IO_DEVICE;
        return false;
    };
    r = Export();
    m_options.flushRecord = nullptr;
    EXPECT_FALSE(r.written);
    EXPECT_EQ((std::vector<std::wstring>{archive + kHtmlArchiveStagingName + L"\\" + kHtmlArchiveRecordName}), flushed);
    ASSERT_FALSE(r.failures.empty());
    EXPECT_EQ(earlier, Snapshot(archive));

    // The page the new messages go on is changed by hand once the update
    // has read it: its step fails, everything is undone and the hand's
    // change stays.
    std::wstring lastPage;
    for (const auto& [path, bytes] : earlier)
        if (path.rfind(L"0\\", 0) == 0 && path.find(L".html") != std::wstring::npos) lastPage = path;
    ASSERT_FALSE(lastPage.empty());
    m_options.moveInHook = [&](int change, const std::wstring&) {
        return change != 1 || WriteBytes(archive + lastPage, earlier.at(lastPage) + "<!-- mine -->");
    };
    r = Export();
    m_options.moveInHook = nullptr;
    EXPECT_FALSE(r.written);
    EXPECT_FALSE(r.failures.empty());
    auto changed = earlier;
    changed[lastPage] += "<!-- mine -->";
    EXPECT_EQ(changed, Snapshot(archive));
    ASSERT_TRUE(WriteBytes(archive + lastPage, earlier.at(lastPage)));

    // The index cannot be replaced: every step before it is undone.
    ASSERT_TRUE(DeleteFileW((archive + L"index.html").c_str()));
    ASSERT_TRUE(CreateDirectoryW((archive + L"index.html").c_str(), nullptr));
    auto withoutIndex = earlier;
    withoutIndex.erase(L"index.html");
    r = Export();
    EXPECT_FALSE(r.written);
    EXPECT_EQ(withoutIndex, Snapshot(archive));
    EXPECT_FALSE(exchangetest::Exists(archive + kHtmlArchiveStagingName));

    // Once it can, the update adds what the failed ones could not.
    ASSERT_TRUE(RemoveDirectoryW((archive + L"index.html").c_str()));
    r = Export();
    ASSERT_TRUE(r.written);
    EXPECT_EQ(2u, r.messages);
    EXPECT_NE(std::string::npos, ReadBytes(archive + L"0\\1-2.html").find(">new<"));
}

// An export cut off in the middle of its move-in (the process ended, here
// stopped before its k-th change) leaves the archive mixed, the files it
// replaced waiting in the staging folder. The next export first puts the
// archive back byte for byte as it was, or, once the record had moved in,
// as the cut-off export made it; and then updates it as usual.
TEST_F(HtmlArchiveLife, AMoveInCutOffIsUndoneOrEndedByTheNextExport) {
    ASSERT_TRUE(WriteBytes(m_data + L"plan.txt", "plan"));
    TableConversation a, b;
    a.conversation = {0, 1, L"A", L""};
    a.messages = Numbered(4);
    b.conversation = {1, 2, L"B", L""};
    b.messages = {TextMsg("B", 1600000030, "b0")};
    m_source.table = {a, b};
    ASSERT_TRUE(Export().written);
    const std::wstring archive = m_options.folder;
    const std::wstring staging = archive + kHtmlArchiveStagingName + L"\\";
    const auto earlier = Snapshot(archive);
    // The update replaces pages, the page list, the search list, the index
    // and the record, and adds pages, a copy and a search file.
    m_source.table[0].messages.push_back(TextMsg("A", 1600001000, "new"));
    m_source.table[0].messages.push_back(Annex(1600001060, L"plan.txt", "plan.txt"));
    m_source.table[1].messages.push_back(TextMsg("B", 1600001100, "b1"));
    auto restore = [&] {
        exchangetest::RemoveFolder(archive);
        for (const auto& [path, bytes] : earlier) {
            ASSERT_TRUE(tovel::CreateFolderTree(archive + path.substr(0, path.find_last_of(L'\\') + 1)));
            ASSERT_TRUE(WriteBytes(archive + path, bytes));
        }
        ASSERT_EQ(earlier, Snapshot(archive));
    };
    // How many changes a whole move-in makes (the last removes its journal).
    int changes = 0;
    m_options.moveInHook = [&](int change, const std::wstring&) { return (changes = change), true; };
    ASSERT_TRUE(Export().written);
    ASSERT_GT(changes, 8);

    for (int stopAt = 1; stopAt <= changes; ++stopAt) {
        SCOPED_TRACE("stopped before change " + std::to_string(stopAt) + " of " + std::to_string(changes));
        restore();
        std::map<std::wstring, std::string> atCut;
        m_options.moveInHook = [&](int change, const std::wstring&) {
            if (change == stopAt) atCut = Snapshot(archive);
            return change < stopAt;
        };
        const HtmlArchiveResult cut = Export();
        m_options.moveInHook = nullptr;
        ASSERT_FALSE(cut.written);
        ASSERT_TRUE(exchangetest::Exists(staging));
        // The record moves in last: only after it is the archive the new one
        // (as the cut-off export left it, its staging folder aside).
        auto expected = earlier;
        if (stopAt == changes) {
            expected.clear();
            for (const auto& [path, bytes] : atCut)
                if (path.compare(0, wcslen(kHtmlArchiveStagingName), kHtmlArchiveStagingName) != 0)
                    expected[path] = bytes;
            ASSERT_NE(earlier, expected);
        }

        C_HtmlArchiveProgress cancelled;
        cancelled.stop = true;
        const HtmlArchiveResult next = WriteHtmlArchive(m_source, m_options, cancelled);
        EXPECT_TRUE(next.cancelled);
        EXPECT_EQ(archive, next.folder);
        EXPECT_EQ(expected, Snapshot(archive));
        EXPECT_FALSE(exchangetest::Exists(staging));

        const HtmlArchiveResult update = Export();
        ASSERT_TRUE(update.written);
        EXPECT_EQ(stopAt == changes ? 0u : 3u, update.messages);
        std::string pages;
        for (int page = 1; page <= 3; ++page) pages += ReadBytes(archive + L"0\\1-" + std::to_wstring(page) + L".html");
        EXPECT_EQ(1u, Count(pages, ">new<"));
        EXPECT_EQ(1u, Count(pages, ">a3<"));
        EXPECT_EQ("plan", ReadBytes(archive + L"files\\plan.txt"));
    }
}

// A page is written over in place, its earlier bytes copied aside first
// (the copies of all pages in one file). A page that only grows keeps its
// beginning: only what follows its messages is copied and written; a page
// of the earlier layout (its days listed before its messages) is copied and
// written whole. Cut off while the copy or the page was being written, the
// next export finds the archive's page as it was: a copy cut short means the
// page was not touched yet, a whole copy is put back over a page written in
// part.
TEST_F(HtmlArchiveLife, APageCutOffWhileWrittenOverIsPutBack) {
    static const char kClose[] = "</main>\n";
    for (const bool earlierLayout : {false, true}) {
        SCOPED_TRACE(earlierLayout ? "a page of the earlier layout" : "a page that keeps its beginning");
        m_options.folder = m_root + (earlierLayout ? L"earlier\\" : L"kept\\");
        OneConversation(Numbered(5));
        ASSERT_TRUE(Export().written);
        const std::wstring archive = m_options.folder;
        const std::wstring page = L"0\\1-2.html";
        const std::wstring aside = archive + kHtmlArchiveStagingName + L"\\.replaced\\.copies";
        if (earlierLayout) {
            ASSERT_TRUE(ListDaysBeforeMessages(archive + page));
        }
        const auto earlier = Snapshot(archive);
        const std::string old = earlier.at(page);
        // The part of the page the update copies and writes.
        const size_t keep = earlierLayout ? 0 : old.find(kClose);
        m_source.table[0].messages.push_back(TextMsg("A", 1600001000, "new"));

        enum Cut { CopyShort, CopyWhole, PageInPart };
        for (const Cut cut : {CopyShort, CopyWhole, PageInPart}) {
            SCOPED_TRACE(cut);
            // Stopped before the page is written over: its copy is whole.
            int seen = 0;
            m_options.moveInHook = [&](int, const std::wstring& relative) { return relative != page || ++seen < 2; };
            ASSERT_FALSE(Export().written);
            m_options.moveInHook = nullptr;
            ASSERT_EQ(old.substr(keep), ReadBytes(aside));
            if (cut == CopyShort) {
                ASSERT_TRUE(WriteBytes(aside, old.substr(keep, (old.size() - keep) / 2)));
            } else if (cut == PageInPart) {
                ASSERT_TRUE(WriteBytes(archive + page, old.substr(0, keep) + "<!DOCTYPE html>\n<html><head>"));
            }

            C_HtmlArchiveProgress cancelled;
            cancelled.stop = true;
            EXPECT_TRUE(WriteHtmlArchive(m_source, m_options, cancelled).cancelled);
            EXPECT_EQ(earlier, Snapshot(archive));
            EXPECT_FALSE(exchangetest::Exists(archive + kHtmlArchiveStagingName));
        }
        const HtmlArchiveResult update = Export();
        ASSERT_TRUE(update.written);
        EXPECT_EQ(1u, update.messages);
        const std::string now = ReadBytes(archive + page);
        EXPECT_NE(std::string::npos, now.find(">new<"));
        // Its beginning as the first export wrote it, or (earlier layout) written anew; its days listed once, after
        // its messages, the new day too.
        EXPECT_EQ(earlierLayout, now.compare(0, old.find(kClose), old, 0, old.find(kClose)) != 0);
        EXPECT_EQ(1u, Count(now, "<details class=\"days\">"));
        EXPECT_GT(now.find("<details class=\"days\">"), now.find(kClose));
        EXPECT_NE(std::string::npos, now.find("<a href=\"#d2020-09-13\">2020-09-13</a>"));
        EXPECT_EQ(earlierLayout ? 0u : 1u, Count(now, "<p class=\"meta updated\">本页更新于 "));
        m_source.table[0].messages.pop_back();
    }
}

// A move-in of an earlier version of the tool cut off after its first step:
// its journal (version 1) names only renames, the replaced page waits in
// ".replaced" under its own name. The next export puts the page back.
TEST_F(HtmlArchiveLife, AnEarlierVersionsMoveInCutOffIsUndone) {
    OneConversation({TextMsg("A", 1600000000, "a0")});
    ASSERT_TRUE(Export().written);
    const std::wstring archive = m_options.folder, staging = archive + kHtmlArchiveStagingName + L"\\";
    const auto earlier = Snapshot(archive);
    ASSERT_TRUE(tovel::CreateFolderTree(staging + L".replaced\\0"));
    ASSERT_TRUE(tovel::CreateFolderTree(staging + L"0"));
    ASSERT_TRUE(
        CreateHardLinkW((staging + L".replaced\\0\\1-1.html").c_str(), (archive + L"0\\1-1.html").c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(archive + L"0\\1-1.html.new", "the cut-off export's page"));
    ASSERT_TRUE(MoveFileExW((archive + L"0\\1-1.html.new").c_str(), (archive + L"0\\1-1.html").c_str(),
                            MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(WriteBytes(staging + kHtmlArchiveRecordName, "{}"));
    ASSERT_TRUE(WriteBytes(staging + L".move-in", "tovel-move-in 1\nR\t0\\1-1.html\nR\ttovel-archive.json\n"));

    C_HtmlArchiveProgress cancelled;
    cancelled.stop = true;
    EXPECT_TRUE(WriteHtmlArchive(m_source, m_options, cancelled).cancelled);
    EXPECT_EQ(earlier, Snapshot(archive));
    EXPECT_FALSE(exchangetest::Exists(staging));
}

// An update that cannot fill the archive's last page takes it up from what
// the record says of it, unread, while the page has the size and the time
// its export gave it. A page changed since (here its days listed before its
// messages, its size the same) is read again and written whole.
TEST_F(HtmlArchiveLife, ALastPageAsItsExportLeftItIsTakenUpUnread) {
    m_source.byTime = true;
    m_options.messagesPerPage = 5;
    auto message = [](uint64_t id, const std::string& text) {
        return TableMessage(TextMsg("A", 1600000000 + static_cast<uint32_t>(id) * 60, text), id, 7);
    };
    OneConversation({message(1, "one"), message(2, "two")});
    ASSERT_TRUE(Export().written);
    const std::wstring page = m_options.folder + L"0\\1-1.html";
    // Nobody may read the page before the move-in begins.
    HANDLE held = CreateFileW(page.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    auto release = [&held] {
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        held = INVALID_HANDLE_VALUE;
    };
    m_options.moveInHook = [&](int, const std::wstring&) {
        release();
        return true;
    };
    m_source.table[0].messages.push_back(message(3, "three"));
    HtmlArchiveResult r = Export();
    release();
    m_options.moveInHook = nullptr;
    ASSERT_TRUE(r.written);
    EXPECT_TRUE(r.failures.empty());
    EXPECT_NE(std::string::npos, ReadBytes(page).find(">three<"));
    EXPECT_FALSE(exchangetest::Exists(m_options.folder + L"0\\1-2.html"));

    ASSERT_TRUE(ListDaysBeforeMessages(page));
    m_source.table[0].messages.push_back(message(4, "four"));
    r = Export();
    ASSERT_TRUE(r.written);
    const std::string text = ReadBytes(page);
    for (const char* each : {">one<", ">two<", ">three<", ">four<"}) EXPECT_EQ(1u, Count(text, each)) << each;
    EXPECT_EQ(1u, Count(text, "<details class=\"days\">"));
    EXPECT_GT(text.find("<details class=\"days\">"), text.find("</main>\n"));
}

// A journal cut short or not of the form its version writes is refused:
// nothing is undone by guesswork, the archive and the staging folder stay.
TEST_F(HtmlArchiveLife, AMalformedJournalIsRefusedAndKept) {
    OneConversation({TextMsg("A", 1600000000, "a0")});
    ASSERT_TRUE(Export().written);
    const std::wstring archive = m_options.folder, staging = archive + kHtmlArchiveStagingName + L"\\";
    const std::string page = ReadBytes(archive + L"0\\1-1.html");
    ASSERT_TRUE(tovel::CreateFolderTree(staging));
    for (const char* journal : {
             "tovel-move-in 2\nO10+2\t0\\1-1.html\n",   // version 2 keeps no bytes
             "tovel-move-in 3\nO10+11\t0\\1-1.html\n",  // keeps more than the page holds
             "tovel-move-in 3\nO10+0\t0\\1-1.html\n",
             "tovel-move-in 3\nO10+\t0\\1-1.html\n",
             "tovel-move-in 3\nR+2\t0\\1-1.html\n",
         }) {
        SCOPED_TRACE(journal);
        ASSERT_TRUE(WriteBytes(staging + L".move-in", journal));
        const HtmlArchiveResult r = Export();
        EXPECT_FALSE(r.written);
        ASSERT_FALSE(r.failures.empty());
        EXPECT_NE(std::wstring::npos, r.failures[0].reason.find(L"移入记录不完整"));
        EXPECT_EQ(journal, ReadBytes(staging + L".move-in"));
        EXPECT_EQ(page, ReadBytes(archive + L"0\\1-1.html"));
    }
}

// A page that has another name (a hard link the user made outside the
// archive) is not written over: the other name keeps its bytes.
TEST_F(HtmlArchiveLife, APageWithAnotherNameKeepsItsBytesThere) {
    OneConversation({TextMsg("A", 1600000000, "a0")});
    ASSERT_TRUE(Export().written);
    const std::wstring page = m_options.folder + L"0\\1-1.html", elsewhere = m_root + L"kept.html";
    ASSERT_TRUE(CreateHardLinkW(elsewhere.c_str(), page.c_str(), nullptr));
    const std::string old = ReadBytes(page);
    m_source.table[0].messages.push_back(TextMsg("A", 1600000060, "new"));
    ASSERT_TRUE(Export().written);
    EXPECT_NE(std::string::npos, ReadBytes(page).find(">new<"));
    EXPECT_EQ(old, ReadBytes(elsewhere));
}

// Replaced files that no journal describes (a staging folder left by an
// earlier version of the tool) may be the only copy of a page: the export
// refuses to write and keeps them.
TEST_F(HtmlArchiveLife, ReplacedFilesWithoutAJournalAreKept) {
    OneConversation({TextMsg("A", 1600000000, "a0")});
    ASSERT_TRUE(Export().written);
    const std::wstring aside = m_options.folder + kHtmlArchiveStagingName + L"\\.replaced\\0\\";
    ASSERT_TRUE(tovel::CreateFolderTree(aside));
    ASSERT_TRUE(WriteBytes(aside + L"1-1.html", "the only copy"));
    const HtmlArchiveResult r = Export();
    EXPECT_FALSE(r.written);
    ASSERT_FALSE(r.failures.empty());
    EXPECT_NE(std::wstring::npos, r.failures[0].reason.find(L".replaced"));
    EXPECT_EQ("the only copy", ReadBytes(aside + L"1-1.html"));
}

// An archive written before the search: its record names no search files.
// An update indexes its new messages, and the search says how many earlier
// ones it cannot find, in this and every later update.
TEST_F(HtmlArchiveLife, AnArchiveFromBeforeTheSearchSaysItsSearchIsIncomplete) {
    OneConversation({TextMsg("A", 1600000000, "old one"), TextMsg("A", 1600000060, "old two")});
    ASSERT_TRUE(Export().written);
    const std::wstring record = m_options.folder + kHtmlArchiveRecordName;
    std::string text = ReadBytes(record);
    const size_t at = text.find(",\"search\":[");
    ASSERT_NE(std::string::npos, at);
    text.erase(at, text.find(']', at) + 1 - at);
    ASSERT_TRUE(WriteBytes(record, text));

    m_source.table[0].messages.push_back(TextMsg("A", 1600000120, "new"));
    ASSERT_TRUE(Export().written);
    // Numbered past the file the search folder holds, though the record does not name it.
    EXPECT_NE(std::string::npos, ReadBytes(m_options.folder + L"search\\index.js").find("],[\"search/2.js\"],2);"));
    EXPECT_NE(std::string::npos, ReadBytes(m_options.folder + L"search\\2.js").find(",\"new\"]"));
    m_source.table[0].messages.push_back(TextMsg("A", 1600000180, "newer"));
    ASSERT_TRUE(Export().written);
    EXPECT_NE(std::string::npos,
              ReadBytes(m_options.folder + L"search\\index.js").find("],[\"search/2.js\",\"search/3.js\"],2);"));
}

TEST(HtmlArchiveRecord, ReadsBackWhatItWroteAndRefusesAnythingMalformed) {
    HtmlArchiveRecord record;
    record.allKinds = true;
    HtmlArchiveEntry e;
    e.kind = 6;
    e.id = 18446744073709551615ull;
    e.isPhoneNumber = 1;
    e.stem = L"p18446744073709551615";
    e.title = L"标题 \"q\" \\ \t\x01\x1f\x7f";  // each escaped, or not, as JSON wants
    e.members = L"a\nb\r\b\f";
    e.pages = 3;
    e.messages = 31;
    e.first = 1;
    e.last = 4294967295u;
    e.lastTime = 4294967295u;
    e.lastDigests = {0, 0xFFFFFFFFFFFFFFFFull};
    e.idsKnown = true;
    e.ids = {1, 2, 0x1000, 0xFFFFFFFFFFFFFFFFull};
    e.lastPageSize = 123456;
    e.lastPageEnd = 120000;
    e.lastPageTime = 13000000000ull * 10000000;
    record.conversations = {e};
    record.files = {{L"c:\\data\\报告.docx", L"报告.docx"}};
    record.conversations[0].pageList = {{10, {"2024-01-01", "2024-01-02"}}, {11, {}}, {10, {"2024-02-29"}}};
    record.searchFiles = {L"1.js", L"12.js"};
    HtmlArchiveRecord back;
    std::wstring error;
    ASSERT_TRUE(ParseHtmlArchiveRecord(FormatHtmlArchiveRecord(record), back, error)) << tovel::ToUtf8(error);
    ASSERT_EQ(1u, back.conversations.size());
    const HtmlArchiveEntry& b = back.conversations[0];
    EXPECT_TRUE(back.allKinds);
    EXPECT_EQ(e.id, b.id);
    EXPECT_EQ(e.stem, b.stem);
    EXPECT_EQ(e.title, b.title);
    EXPECT_EQ(e.members, b.members);
    EXPECT_EQ(e.lastTime, b.lastTime);
    EXPECT_EQ(e.lastDigests, b.lastDigests);
    EXPECT_TRUE(b.idsKnown);
    EXPECT_EQ(e.ids, b.ids);
    EXPECT_EQ(e.lastPageSize, b.lastPageSize);
    EXPECT_EQ(e.lastPageEnd, b.lastPageEnd);
    EXPECT_EQ(e.lastPageTime, b.lastPageTime);
    EXPECT_EQ(L"报告.docx", back.files.at(0).name);
    ASSERT_EQ(3u, b.pageList.size());
    EXPECT_EQ(11, b.pageList[1].messages);
    EXPECT_TRUE((HtmlArchiveDays{"2024-01-01", "2024-01-02"}) == b.pageList[0].days);
    EXPECT_EQ("2024-01-02", b.pageList[0].days.back());
    EXPECT_EQ(record.searchFiles, back.searchFiles);

    const std::string good = FormatHtmlArchiveRecord(record);
    auto with = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const size_t at = text.find(from);
        EXPECT_NE(std::string::npos, at) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    const std::string bad[] = {
        "",
        "{",
        "[]",
        good.substr(0, good.size() / 2),
        with("tovel-web-archive", "other"),
        with("\"version\":1", "\"version\":2"),
        with("\"kind\":6", "\"kind\":8"),
        with("\"kind\":6", "\"kind\":-1"),
        with("\"pages\":3", "\"pages\":1.5"),
        with("\"pages\":3", "\"pages\":\"3\""),
        with("\"id\":\"18446744073709551615\"", "\"id\":\"18446744073709551616\""),
        with("\"stem\":\"p18446744073709551615\"", "\"stem\":\"..\\\\..\\\\x\""),
        with("\"stem\":\"p18446744073709551615\"", "\"stem\":\"CON\""),
        with("\"name\":\"报告.docx\"", "\"name\":\"../x.html\""),
        with("\"lastDigests\":[", "\"lastDigests\":[\"zz\","),
        // Ids: ascending steps, each a hexadecimal number, none past 64 bits.
        with("\"1 1 ffe ", "\"1 0 ffe "),
        with("\"1 1 ffe ", "\"1 1  ffe "),
        with("\"1 1 ffe ", "\" 1 1 ffe "),
        with("\"1 1 ffe ", "\"1 1 FFE "),
        with("\"1 1 ffe ", "\"1 1 -1 "),
        with("\"1 1 ffe ", "\"1 1 ffe 1 "),
        with("\"1 1 ffe ", "\"1 1 10000000000000000 "),
        with("\"1 1 ffe ", "1"),
        with("\"conversations\":[{", "\"conversations\":[1,{"),
        // The last page's size and where its messages end, within it.
        with("[123456,120000,13000000000]", "[123456,123456,13000000000]"),
        with("[123456,120000,13000000000]", "[123456,0,13000000000]"),
        with("[123456,120000,13000000000]", "[123456,120000,0]"),
        with("[123456,120000,13000000000]", "[123456,120000]"),
        with("[123456,120000,13000000000]", "[123456,-1,13000000000]"),
        with("[123456,120000,13000000000]", "[123456,120000,1.5]"),
        with("\"allKinds\":true", "\"allKinds\":1"),
        // Days go into the page list's links; search files are loaded by its script.
        with("2024-02-29", "2024-02-29\\\"><script>"),
        with("\"2024-01-01 2024-01-02\"", "\"2024-01-01  2024-01-02\""),
        with("\"2024-01-01 2024-01-02\"", "\"2024-01-012024-01-02\""),
        with("\"2024-01-01 2024-01-02\"", "\"2024-01-01 2024-01-02 \""),
        with("\"2024-01-01 2024-01-02\"", "\"2024-01-01 24-01-02\""),
        with("[11,\"\"],", ""),
        with("\"12.js\"", "\"../x.js\""),
        with("\"12.js\"", "\"x.html\""),
        // Strict JSON, whatever the values.
        good + "x",
        good + "}",
        with("\"version\":1", "\"version\":01"),
        with("\"version\":1", "\"version\":1."),
        with("\"version\":1", "\"version\":1e"),
        with("\"version\":1", "\"version\":-"),
        with("\"kind\":6", "\"kind\":1e-999"),  // no zero it could be taken for
        with("\"allKinds\":true", "\"allKinds\":tru"),
        with("\"allKinds\":true", "\"allKinds\" true"),
        with("\"format\"", "format"),
        with("\"conversations\":[{", "\"conversations\":[,{"),
        with("\"1.js\",\"12.js\"]", "\"1.js\",\"12.js\",]"),
        with("\"members\":\"a\\u000ab", "\"members\":\"a\nb"),  // a raw line break
        with("\"members\":\"a", "\"members\":\"\\x"),
        with("\"members\":\"a", "\"members\":\"\\u12"),
        with("\"members\":\"a", "\"members\":\"\\u0000"),
        with("\"members\":\"a", "\"members\":\"\\ud800a"),
        with("\"members\":\"a", "\"members\":\"\\udc00a"),
        with("\"allKinds\":true", "\"deep\":" + std::string(65, '[') + std::string(65, ']') + ",\"allKinds\":true"),
    };
    // Escapes, also in names, spaces between the parts, and members the
    // record does not know are read as any JSON reader would.
    const std::string spaced =
        " \r\n\t" +
        with("\"allKinds\":true,", "\"other\":[{\"a\":[" + std::string(20, '[') + std::string(20, ']') +
                                       "]},null,-1.5e3] , \"allKinds\" :\ttrue ,") +
        "\n";
    std::string escaped = spaced;
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"\"title\":\"标题 \\u0022q\\u0022 \\u005c \\u0009",
              "\"\\u0074itle\":\"\\u6807\\u9898 \\\"q\\\" \\\\ \\t"},
             {"\"members\":\"a\\u000ab\\u000d\\u0008\\u000c", "\"members\":\"\\ud83d\\uDE00a\\nb\\r\\b\\f"},
             {"c:\\u005cdata", "c:\\\\data\\/.."}}) {
        const size_t at = escaped.find(from);
        ASSERT_NE(std::string::npos, at) << from;
        escaped.replace(at, from.size(), to);
    }
    HtmlArchiveRecord read;
    ASSERT_TRUE(ParseHtmlArchiveRecord(escaped, read, error)) << tovel::ToUtf8(error);
    EXPECT_EQ(e.title, read.conversations.at(0).title);
    EXPECT_EQ(L"\xD83D\xDE00" + e.members, read.conversations.at(0).members);
    EXPECT_EQ(e.ids, read.conversations.at(0).ids);
    EXPECT_EQ(L"c:\\data/..\\报告.docx", read.files.at(0).source);

    for (const std::string& text : bad) {
        HtmlArchiveRecord parsed;
        error.clear();
        EXPECT_FALSE(ParseHtmlArchiveRecord(text, parsed, error)) << text;
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(parsed.conversations.empty());
    }
}

// The ids a conversation's messages have that the archive lacks, against a
// plain lookup of each: ascending, going back, repeated, past either end.
TEST(HtmlArchiveRecord, TheIdsNotHeldAreExactlyThoseTheArchiveLacks) {
    const std::vector<uint64_t> held = {2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 987};
    const std::vector<std::vector<uint64_t>> cases = {
        {},
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
        {987, 988, 1000},
        {0, 1, 2},
        {500, 3, 4, 610, 611, 5},          // late ones go back
        {8, 8, 8, 9, 9, 987, 2, 2},        // repeated
        {1, 400, 401, 2, 3, 988, 21, 22},  // long jumps both ways
    };
    auto expected = [&](const std::vector<uint64_t>& ids, const std::vector<uint64_t>& in) {
        std::vector<uint64_t> lacked;
        for (uint64_t id : ids)
            if (!std::binary_search(in.begin(), in.end(), id)) lacked.push_back(id);
        return lacked;
    };
    for (const std::vector<uint64_t>& ids : cases) {
        for (const std::vector<uint64_t>& in : {held, std::vector<uint64_t>()}) {
            std::vector<uint64_t> missing = {7};  // appended to
            AppendIdsNotHeld(ids, in, missing);
            std::vector<uint64_t> want = expected(ids, in);
            want.insert(want.begin(), 7);
            EXPECT_EQ(want, missing) << ids.size() << " ids, " << in.size() << " held";
        }
    }
    // Every order of a mixed run, against a larger archive.
    std::vector<uint64_t> large, ids;
    for (uint64_t id = 1; id < 3000; id += 1 + id % 7) large.push_back(id);
    for (uint64_t i = 0; i < 2000; ++i) ids.push_back((i * 7919) % 3100);
    std::sort(ids.begin(), ids.begin() + 1000);
    std::vector<uint64_t> missing;
    AppendIdsNotHeld(ids, large, missing);
    EXPECT_EQ(expected(ids, large), missing);
}

TEST_F(HtmlArchiveLife, AnUnreadableRecordIsAnErrorAndNothingIsWritten) {
    OneConversation({TextMsg("A", 1600000000, "a")});
    ASSERT_TRUE(Export().written);
    const std::wstring record = m_options.folder + kHtmlArchiveRecordName;
    ASSERT_TRUE(WriteBytes(record, "{\"format\":\"tovel-web-archive\",\"version\":1,\"conversations\":"));
    m_source.table[0].messages.push_back(TextMsg("A", 1600000001, "b"));
    const auto before = Snapshot(m_options.folder);
    const HtmlArchiveResult r = Export();
    EXPECT_FALSE(r.written);
    ASSERT_FALSE(r.failures.empty());
    EXPECT_NE(std::wstring::npos, r.failures[0].reason.find(kHtmlArchiveRecordName));
    EXPECT_EQ(before, Snapshot(m_options.folder));
}

}  // namespace
