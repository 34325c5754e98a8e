/*
 * Tests for ProcessAttachments, the pass that copies each file a message names into the backup's
 * files folder and rewrites the message when the copy needs a new name. Each test writes files
 * into the live folder and the copy, adds messages to the copied msg.db, then calls Run and checks
 * the copy's files, the message texts and the counters and failures in context.Result(). Between
 * them, the tests expect these outcomes: a copy of the same size already in place leaves the
 * message alone; a missing copy keeps its own name; a name clash takes the next free "(n)" name
 * and rewrites the file element; failed copies and refused updates become failures.
 */
#include <gtest/gtest.h>

#include <tinyxml.h>

#include "tests/support/BackupTestSupport.h"
#include "backup/Attachments.h"
#include "base/Convert.h"
#include "records/FileElement.h"

#include <cstring>

using namespace backup_test;

namespace {

// Wraps text in single quotes and doubles every quote inside, so a message's XML can sit in a SQL
// literal: it's becomes 'it''s'.
std::string SqlText(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

// A live files folder and a copy, with a copied message database.
class AttachmentsTest : public ::testing::Test {
protected:
    // Creates the client databases in the data folder, including the msg.db that every test writes
    // messages into.
    void SetUp() override { CreateClientDatabases(data); }

    // Adds a message naming `file` (Size = its length unless given) and returns its id.
    int64_t AddFileMessage(const std::wstring& file, const std::string& size, const std::string& text = "hello") {
        // lastId is pre-incremented, so ids start at 1 and follow insertion order; later tests
        // rely on this when they address the first message as id 1 or use msgid_=1 directly.
        AddMessage(data + L"msg.db", ++lastId, FileMessageXml(file, size, text));
        return lastId;
    }
    std::string MessageOf(int64_t id) {
        auto rows =
            QueryColumn(data + L"msg.db", "SELECT msg FROM t_session_records WHERE msgid_=" + std::to_string(id));
        // Returns an empty string when no row has that id.
        return rows.empty() ? std::string() : rows[0];
    }
    // Parses the stored message and reads one attribute of its file element; returns "" when the
    // element or the attribute is absent.
    std::string Attribute(int64_t id, const char* name) {
        TiXmlDocument document;
        document.Parse(MessageOf(id).c_str());
        TiXmlElement* file = FindFileElement(document.FirstChildElement());
        return file && file->Attribute(name) ? file->Attribute(name) : "";
    }
    // An ASSERT inside a helper returns only from the helper, so a failed pass is reported but the
    // calling test still runs its own checks.
    void Run() { ASSERT_TRUE(ProcessAttachments(data + L"msg.db", copy, context)); }

    // Members initialise in declaration order: scratch must come before the paths built from it,
    // and progress before the context that takes it.
    ScratchFolder scratch;
    // Both files folders carry "Yvo_Files" in their path; MissingCopyIsCopiedUnderItsOwnName
    // contrasts this with a file outside such a folder.
    std::wstring live = scratch / L"live\\Yvo_Files\\1001\\";
    std::wstring copy = scratch / L"tool\\Yvo_Files\\1001\\";
    std::wstring data = scratch / L"tool\\Yvo_Data\\1001\\";
    FetchProgress progress;
    FetchContext context{progress, TestServices(), kKey};
    int64_t lastId = 0;
};

// The copy already holds a file of the same name and of the Size the message states (5 bytes), so
// the message text is left untouched and no failure is recorded.
TEST_F(AttachmentsTest, FileAlreadyCopiedWithTheSameSizeLeavesTheMessageAlone) {
    WriteBytes(live + L"FileRecv\\a.txt", "12345");
    WriteBytes(copy + L"FileRecv\\a.txt", "12345");
    int64_t id = AddFileMessage(live + L"FileRecv\\a.txt", "5");
    std::string before = MessageOf(id);
    Run();
    EXPECT_EQ(MessageOf(id), before);
    EXPECT_TRUE(context.Result().failures.empty());
}

// keep.txt makes the copy's FileRecv folder exist before the pass. Neither name clashes, so both
// files keep their names and both messages stay unchanged.
TEST_F(AttachmentsTest, MissingCopyIsCopiedUnderItsOwnName) {
    WriteBytes(live + L"FileRecv\\b.txt", "bbb");
    WriteBytes(scratch / L"elsewhere\\c.txt", "ccc");  // no "Yvo_Files": goes to FileRecv
    WriteBytes(copy + L"FileRecv\\keep.txt", "");
    int64_t b = AddFileMessage(live + L"FileRecv\\b.txt", "3");
    int64_t c = AddFileMessage(scratch / L"elsewhere\\c.txt", "3");
    std::string beforeB = MessageOf(b), beforeC = MessageOf(c);
    Run();
    EXPECT_EQ(ReadBytes(copy + L"FileRecv\\b.txt"), "bbb");
    EXPECT_EQ(ReadBytes(copy + L"FileRecv\\c.txt"), "ccc");
    EXPECT_EQ(MessageOf(b), beforeB);
    EXPECT_EQ(MessageOf(c), beforeC);
}

// The number goes before the last dot, so "report.final.doc" skips the taken "(1)" and gets "(2)".
// "README" has no dot and becomes "README(1)". Three messages are rewritten (doc, readme,
// docAgain) but only two files are copied, because docAgain reuses doc's copy.
TEST_F(AttachmentsTest, NameClashTakesTheNextFreeNumberAndRewritesTheMessage) {
    WriteBytes(live + L"FileRecv\\report.final.doc", "the real one");
    WriteBytes(copy + L"FileRecv\\report.final.doc", "other");
    WriteBytes(copy + L"FileRecv\\report.final(1).doc", "another");
    WriteBytes(live + L"FileRecv\\README", "no extension");
    WriteBytes(copy + L"FileRecv\\README", "x");
    int64_t doc = AddFileMessage(live + L"FileRecv\\report.final.doc", "12", "<![CDATA[it's 'quoted' & <b>]]>");
    int64_t readme = AddFileMessage(live + L"FileRecv\\README", "12");
    // The same file named again: with the same Size it gets the same name;
    // without a Size the message stays as it is.
    int64_t docAgain = AddFileMessage(live + L"FileRecv\\report.final.doc", "12");
    int64_t docNoSize = AddFileMessage(live + L"FileRecv\\report.final.doc", "");
    const std::string noSizeBefore = MessageOf(docNoSize);
    Run();

    const std::wstring docPath = copy + L"FileRecv\\report.final(2).doc";
    EXPECT_EQ(ReadBytes(docPath), "the real one");
    EXPECT_EQ(Attribute(doc, "FilePath"), tovel::ToUtf8(docPath));
    EXPECT_EQ(Attribute(doc, "Name"), "report.final(2).doc");
    EXPECT_NE(MessageOf(doc).find("<Text><![CDATA[it's 'quoted' & <b>]]></Text>"), std::string::npos) << MessageOf(doc);
    EXPECT_EQ(MessageOf(doc).find('\n'), std::string::npos);
    EXPECT_EQ(ReadBytes(copy + L"FileRecv\\README(1)"), "no extension");
    EXPECT_EQ(Attribute(readme, "Name"), "README(1)");
    EXPECT_EQ(Attribute(docAgain, "FilePath"), tovel::ToUtf8(docPath));
    EXPECT_EQ(MessageOf(docNoSize), noSizeBefore);
    EXPECT_EQ(context.Result().messagesRewritten, 3u);
    EXPECT_EQ(context.Result().filesCopied, 2u);

    // A second backup finds the numbered copy already there and reuses it.
    std::string rewritten = MessageOf(doc);
    // Puts message 1 (doc) back to its received text, as the next live database would hold it. The
    // second Run must then find report.final(2).doc already there and point the message at it,
    // without making a "(3)".
    ExecSql(data + L"msg.db", "UPDATE t_session_records SET msg='" +
                                  FileMessageXml(live + L"FileRecv\\report.final.doc", "12") + "' WHERE msgid_=1;");
    Run();
    EXPECT_EQ(Attribute(doc, "Name"), "report.final(2).doc");
    EXPECT_FALSE(Exists(copy + L"FileRecv\\report.final(3).doc"));
}

// Copies run ahead of the messages on the pool's threads: a message is
// rewritten only once its numbered copy is in place, a copy that fails is
// listed once and leaves its message as it was, and the rest go on.
TEST_F(AttachmentsTest, ManyClashesCopiedAheadRewriteOnlyMessagesWhoseCopyIsInPlace) {
    // Twenty messages, each naming a live file whose name is already taken in the copy, so every
    // file needs a numbered copy and a rewrite.
    std::vector<int64_t> ids;
    std::vector<std::string> before;
    const int locked[] = {3, 11};
    for (int i = 0; i < 20; ++i) {
        const std::wstring name = L"FileRecv\\doc" + std::to_wstring(i) + L".txt";
        // Sizes differ per file: i=2 gives "file 2" (6 bytes) plus 8192 dots, 8198 bytes in all;
        // this is the Size the message states.
        const std::string bytes = "file " + std::to_string(i) + std::string(static_cast<size_t>(i) * 4096, '.');
        WriteBytes(live + name, bytes);
        WriteBytes(copy + name, "another file of that name");
        ids.push_back(AddFileMessage(live + name, std::to_string(bytes.size())));
        before.push_back(MessageOf(ids.back()));
    }
    // Opening with share mode 0 keeps the pass from reading files 3 and 11. The handles are closed
    // only after Run.
    std::vector<HANDLE> locks;
    for (int i : locked)
        locks.push_back(CreateFileW((live + L"FileRecv\\doc" + std::to_wstring(i) + L".txt").c_str(),
                                    GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    Run();
    for (HANDLE lock : locks) CloseHandle(lock);

    // Each locked file is a single failure, listed in message order (3 before 11) with the path
    // and msgId of its message; the other 18 are copied and rewritten.
    ASSERT_EQ(context.Result().failures.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(context.Result().failures[k].path, live + L"FileRecv\\doc" + std::to_wstring(locked[k]) + L".txt");
        EXPECT_EQ(context.Result().failures[k].item.msgId, ids[locked[k]]);
    }
    EXPECT_EQ(context.Result().messagesRewritten, 18u);
    EXPECT_EQ(context.Result().filesCopied, 18u);
    for (int i = 0; i < 20; ++i) {
        const std::wstring numbered = copy + L"FileRecv\\doc" + std::to_wstring(i) + L"(1).txt";
        if (i == locked[0] || i == locked[1]) {
            EXPECT_EQ(MessageOf(ids[i]), before[i]) << i;
            EXPECT_FALSE(Exists(numbered)) << i;
            continue;
        }
        EXPECT_EQ(Attribute(ids[i], "FilePath"), tovel::ToUtf8(numbered)) << i;
        EXPECT_EQ(ReadBytes(numbered), ReadBytes(live + L"FileRecv\\doc" + std::to_wstring(i) + L".txt")) << i;
    }
}

// An update the database refuses is a counted failure with the database's
// reason; the message keeps its text and the next messages are still updated.
TEST_F(AttachmentsTest, RefusedUpdateIsCountedAndLaterMessagesAreStillRewritten) {
    // Both messages name the same live file. The trigger aborts only the update of the first
    // message.
    WriteBytes(live + L"FileRecv\\a.txt", "live data");
    WriteBytes(copy + L"FileRecv\\a.txt", "x");
    int64_t refused = AddFileMessage(live + L"FileRecv\\a.txt", "9");
    int64_t next = AddFileMessage(live + L"FileRecv\\a.txt", "9", "it's the same file");
    ExecSql(data + L"msg.db", "CREATE TRIGGER refuse BEFORE UPDATE ON t_session_records WHEN old.msgid_=" +
                                  std::to_string(refused) + " BEGIN SELECT RAISE(ABORT,'held by audit'); END;");
    std::string before = MessageOf(refused);
    Run();
    EXPECT_EQ(MessageOf(refused), before);
    // The second message is still rewritten to a(1).txt, and its own text is kept.
    EXPECT_EQ(Attribute(next, "Name"), "a(1).txt");
    EXPECT_NE(MessageOf(next).find("it's the same file"), std::string::npos) << MessageOf(next);
    EXPECT_EQ(context.Result().messagesRewritten, 1u);
    ASSERT_EQ(context.Result().failures.size(), 1u);
    EXPECT_NE(context.Result().failures[0].reason.find(L"held by audit"), std::wstring::npos)
        << tovel::ToUtf8(context.Result().failures[0].reason);
}

// A statement that rolls the whole transaction back (as a full disk does)
// takes the batch's earlier rewrites with it: those are failures too.
TEST_F(AttachmentsTest, UpdateThatRollsBackTheBatchReportsEveryLostMessage) {
    // RAISE(ROLLBACK) on the fourth update undoes the whole open transaction, including the
    // rewrites of ids[0..2]. The expected failures list ids[3] first and then the earlier ones it
    // took with it. ids[4] comes later and is still rewritten, so the pass goes on after the
    // rollback.
    WriteBytes(live + L"FileRecv\\a.txt", "live data");
    WriteBytes(copy + L"FileRecv\\a.txt", "x");
    std::vector<int64_t> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(AddFileMessage(live + L"FileRecv\\a.txt", "9"));
    ExecSql(data + L"msg.db", "CREATE TRIGGER full BEFORE UPDATE ON t_session_records WHEN old.msgid_=" +
                                  std::to_string(ids[3]) + " BEGIN SELECT RAISE(ROLLBACK,'disk is full'); END;");
    Run();
    std::vector<int64_t> failed;
    for (const FetchFailure& f : context.Result().failures) failed.push_back(f.item.msgId);
    EXPECT_EQ(failed, (std::vector<int64_t>{ids[3], ids[0], ids[1], ids[2]}));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Attribute(ids[i], "Name"), "x") << i;  // as received
    EXPECT_EQ(Attribute(ids[4], "Name"), "a(1).txt");
    EXPECT_EQ(context.Result().messagesRewritten, 1u);
}

// The real database, except that its first COMMIT fails the way a full disk
// makes it fail: the transaction is rolled back.
class FailingCommitDatabase final : public I_YVODatabase {
public:
    // Wraps a real database and forwards every call. The reference count starts at 1, and the
    // destructor is private, so only Release deletes the object.
    explicit FailingCommitDatabase(tovel::ComPtr<I_YVODatabase> real) : m_real(std::move(real)) {}
    YVORESULT QueryInterface(const wchar_t* iid, void** out) override { return m_real->QueryInterface(iid, out); }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    int Open(const char* path, int flags) override { return m_real->Open(path, flags); }
    int Close() override { return m_real->Close(); }
    int Attach(const char* path, const char* schema, int reserved) override {
        return m_real->Attach(path, schema, reserved);
    }
    int Key(const void* key, int length) override { return m_real->Key(key, length); }
    // Only the exact text "COMMIT;" is intercepted, and only the first time: it rolls the real
    // transaction back and returns 13. Any other Exec clears m_full, so ErrorMessage reports the
    // full disk only until the next statement.
    int Exec(const char* sql, void* a, void* b, void* c) override {
        if (strcmp(sql, "COMMIT;") == 0 && ++commits == 1) {
            m_real->Exec("ROLLBACK;", nullptr, nullptr, nullptr);
            m_full = true;
            return 13;  // SQLITE_FULL
        }
        m_full = false;
        return m_real->Exec(sql, a, b, c);
    }
    const char* ErrorMessage() override { return m_full ? "database or disk is full" : m_real->ErrorMessage(); }
    I_YVOStatement* Query(const char* sql, void* a, void* b) override { return m_real->Query(sql, a, b); }
    int64_t Changes() override { return m_real->Changes(); }
    int commits = 0;

private:
    ~FailingCommitDatabase() = default;
    tovel::ComPtr<I_YVODatabase> m_real;
    ULONG m_refs = 1;
    bool m_full = false;
};

// The recursive CTE inserts 2001 copies of one message with msgid_ 1..2001, quoted through
// SqlText. Failures for ids 1..2000 and one rewrite of message 2001 mean the first batch held 2000
// rewrites. Its failed COMMIT loses all of them, and the last message, in a new batch, is kept.
TEST_F(AttachmentsTest, BatchWhoseCommitFailsReportsItsMessagesAndTheNextBatchIsKept) {
    WriteBytes(live + L"FileRecv\\a.txt", "live data");
    WriteBytes(copy + L"FileRecv\\a.txt", "x");
    // More rewrites than one batch holds: the first COMMIT comes mid-pass.
    constexpr int kMessages = 2001;
    ExecSql(data + L"msg.db", "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
                                  std::to_string(kMessages) + ") INSERT INTO t_session_records(msgid_,msg) SELECT i," +
                                  SqlText(FileMessageXml(live + L"FileRecv\\a.txt", "9")) + " FROM n;");
    FailingCommitDatabase* failing = nullptr;
    FetchServices services = TestServices();
    auto real = services.createDatabase;
    // The factory records the wrapper it hands out. failing is captured by reference and stays
    // null until the pass asks for a database.
    services.createDatabase = [&failing, real] {
        failing = new FailingCommitDatabase(real());
        return tovel::ComPtr<I_YVODatabase>(failing);
    };
    FetchContext failingContext{progress, services, kKey};
    ASSERT_TRUE(ProcessAttachments(data + L"msg.db", copy, failingContext));

    const std::vector<FetchFailure>& failures = failingContext.Result().failures;
    ASSERT_EQ(failures.size(), static_cast<size_t>(kMessages - 1));
    for (size_t i = 0; i < failures.size(); ++i) {
        ASSERT_EQ(failures[i].item.msgId, static_cast<int64_t>(i + 1));
        ASSERT_NE(failures[i].reason.find(L"database or disk is full"), std::wstring::npos);
    }
    EXPECT_EQ(failingContext.Result().messagesRewritten, 1u);
    EXPECT_EQ(Attribute(1, "Name"), "x");  // as received
    EXPECT_EQ(Attribute(kMessages, "Name"), "a(1).txt");
}

TEST_F(AttachmentsTest, FileChangedSinceItWasReceivedIsCopiedOnceAcrossBackups) {
    // The live file no longer matches its message's Size of 8, and the copy's plan.doc is another
    // file. Both backups must name plan(1).doc, and the copy's tree ends with exactly the two
    // files.
    WriteBytes(live + L"FileRecv\\plan.doc", "edited after receipt");  // Size says 8
    WriteBytes(copy + L"FileRecv\\plan.doc", "someone else's plan");
    const std::string original = FileMessageXml(live + L"FileRecv\\plan.doc", "8");
    for (int backup = 0; backup < 2; ++backup) {
        // Each backup starts from a fresh copy of the live message database.
        ExecSql(data + L"msg.db", "DELETE FROM t_session_records;");
        AddMessage(data + L"msg.db", 1, original);
        Run();
        EXPECT_EQ(Attribute(1, "Name"), "plan(1).doc");
    }
    EXPECT_EQ(ListTree(copy), (std::vector<std::wstring>{L"FileRecv\\plan(1).doc", L"FileRecv\\plan.doc"}));
    EXPECT_EQ(context.Result().filesCopied, 1u);
}

// No Size, a deleted live file, a folder the copy lacks, and XML that does not parse: each leaves
// its message as it was.
TEST_F(AttachmentsTest, MessagesLeftUnchangedWhenNothingCanBeDone) {
    WriteBytes(live + L"FileRecv\\nosize.txt", "live");
    WriteBytes(copy + L"FileRecv\\nosize.txt", "a different file");
    WriteBytes(live + L"Missing\\m.txt", "m");  // the copy has no "Missing" folder: none is created
    int64_t noSize = AddFileMessage(live + L"FileRecv\\nosize.txt", "");
    int64_t gone = AddFileMessage(live + L"FileRecv\\deleted.txt", "9");
    int64_t noFolder = AddFileMessage(live + L"Missing\\m.txt", "1");
    AddMessage(data + L"msg.db", ++lastId, "<MsgUI><Message FilePath=broken");
    std::string a = MessageOf(noSize), b = MessageOf(gone), c = MessageOf(noFolder);
    Run();
    EXPECT_EQ(MessageOf(noSize), a);
    EXPECT_EQ(MessageOf(gone), b);
    EXPECT_EQ(MessageOf(noFolder), c);
    EXPECT_FALSE(Exists(copy + L"Missing"));
    // Only the file that exists but could not be placed is a failure.
    ASSERT_EQ(context.Result().failures.size(), 1u);
    EXPECT_EQ(context.Result().failures[0].path, live + L"Missing\\m.txt");
}

// Messages written in ways a quick look at the text could misread still get
// the full treatment: the file element decides, not the first attribute seen.
TEST_F(AttachmentsTest, UnusualMessageTextsAreReadByTheirFileElement) {
    WriteBytes(live + L"FileRecv\\odd&name.txt", "live data");
    WriteBytes(copy + L"FileRecv\\odd&name.txt", "x");
    WriteBytes(live + L"FileRecv\\spaced.txt", "live data");
    WriteBytes(copy + L"FileRecv\\spaced.txt", "x");
    WriteBytes(live + L"FileRecv\\lead.txt", "live data");
    WriteBytes(copy + L"FileRecv\\lead.txt", "x");
    const std::string recv = tovel::ToUtf8(live + L"FileRecv\\");
    const std::string messages[] = {
        "<MsgUI><Message><File FilePath='" + recv + "odd&amp;name.txt' Size='9'/></Message></MsgUI>",
        "<MsgUI><Message><File FilePath=\"" + recv + "spaced.txt\" Size = \"9\"/></Message></MsgUI>",
        "<MsgUI><Message><Text><![CDATA[FilePath=\"" + recv + "spaced.txt\"]]></Text></Message></MsgUI>",
        "<MsgUI><Message><File FilePath=\"" + recv + "lead.txt\" Size=\" 9\"/></Message></MsgUI>",  // a size of 9
    };
    for (const std::string& xml : messages) AddMessage(data + L"msg.db", ++lastId, xml);
    Run();
    EXPECT_EQ(Attribute(1, "Name"), "odd&name(1).txt");
    EXPECT_EQ(Attribute(2, "Name"), "spaced(1).txt");
    EXPECT_NE(MessageOf(3).find("CDATA"), std::string::npos);
    EXPECT_EQ(Attribute(4, "Name"), "lead(1).txt");
    EXPECT_EQ(context.Result().messagesRewritten, 3u);
}

// A rewrite changes the file element's path and name and nothing else: white
// space in texts (which the XML reader would condense), quoting, entities and
// what lies around the root stay byte for byte.
TEST_F(AttachmentsTest, RewriteKeepsEveryOtherByteOfTheMessage) {
    // The first two cases rewrite Name in place; the third has no Name, and the expected text adds
    // one in front of FilePath. The comment and the CDATA text holding File-like markup must stay
    // as they are.
    struct Case {
        std::string before, after;  // "{P}" the live path; "{Q}" the copy's numbered path, "{N}" its name
    } cases[] = {
        {"<MsgUI><Message><Text>two  spaces\n\tand a tab </Text><File Name=\"x\" FilePath=\"{P}\" Size=\"9\"/>"
         "</Message></MsgUI>",
         "<MsgUI><Message><Text>two  spaces\n\tand a tab </Text><File Name=\"{N}\" FilePath=\"{Q}\" Size=\"9\"/>"
         "</Message></MsgUI>"},
        {"<MsgUI>\r\n <Message><Text>   </Text><Text> &lt;b&gt; &amp; </Text>\n"
         "<File FilePath='{P}' Size = '9' Name='x'></File></Message>\n</MsgUI>",
         "<MsgUI>\r\n <Message><Text>   </Text><Text> &lt;b&gt; &amp; </Text>\n"
         "<File FilePath='{Q}' Size = '9' Name='{N}'></File></Message>\n</MsgUI>"},
        {"<?xml version=\"1.0\"?><MsgUI><!-- <File FilePath='no'/> --><Message><Text><![CDATA[ <File FilePath=\"no\"/> ]]>"
         "</Text><Face Id=\"3\"/><File FilePath=\"{P}\" Size=\"9\"/></Message></MsgUI>",
         "<?xml version=\"1.0\"?><MsgUI><!-- <File FilePath='no'/> --><Message><Text><![CDATA[ <File FilePath=\"no\"/> ]]>"
         "</Text><Face Id=\"3\"/><File Name=\"{N}\" FilePath=\"{Q}\" Size=\"9\"/></Message></MsgUI>"},
    };
    // Replaces every occurrence by searching again from the start; this ends only because the
    // replacement paths never contain the placeholder.
    auto fill = [](std::string text, const std::string& from, const std::string& to) {
        for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
        return text;
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::wstring name = L"w" + std::to_wstring(i);
        WriteBytes(live + L"FileRecv\\" + name + L".txt", "live data");
        WriteBytes(copy + L"FileRecv\\" + name + L".txt", "x");
        AddMessage(data + L"msg.db", ++lastId,
                   fill(cases[i].before, "{P}", tovel::ToUtf8(live + L"FileRecv\\" + name + L".txt")));
    }
    Run();
    ASSERT_EQ(context.Result().messagesRewritten, std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = "w" + std::to_string(i) + "(1).txt";
        std::string expected = fill(cases[i].after, "{Q}", tovel::ToUtf8(copy + L"FileRecv\\") + name);
        // Messages were added with ids 1..3 in case order, hence i + 1.
        EXPECT_EQ(MessageOf(static_cast<int64_t>(i) + 1), fill(expected, "{N}", name)) << i;
    }
}

// Both paths climb with ".." out of the 1001 folder to the same live file. Each is counted as a
// failure, and the tool's tree must hold only the three databases, with no copy and no folder
// made.
TEST_F(AttachmentsTest, PathsLeavingTheFilesFolderAreRefusedAndCounted) {
    // A message naming a real file through ".." would place a copy outside the backup.
    WriteBytes(scratch / L"live\\Yvo_Files\\victim.txt", "v");
    AddFileMessage(scratch / L"live\\Yvo_Files\\1001\\..\\victim.txt", "1");
    AddFileMessage(scratch / L"live\\Yvo_Files\\1001\\..\\..\\Yvo_Files\\victim.txt", "1");
    Run();
    EXPECT_EQ(context.Result().failures.size(), 2u);
    EXPECT_EQ(ListTree(scratch / L"tool\\"),
              (std::vector<std::wstring>{L"Yvo_Data\\1001\\Cache.db", L"Yvo_Data\\1001\\Contacts.db",
                                         L"Yvo_Data\\1001\\msg.db"}));
}

}  // namespace
