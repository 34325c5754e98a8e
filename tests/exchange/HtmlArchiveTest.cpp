// The web page archive without a browser: escaping, names and links, and the
// pages written over a table of conversations.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "exchange/HtmlArchive.h"
#include "exchange/HtmlPageParts.h"
#include "exchange/HtmlSearchIndex.h"
#include "exchange/HtmlText.h"
#include "base/Convert.h"
#include "tests/exchange/HtmlArchiveTestSupport.h"
#include "tests/support/RtfTestSupport.h"

using namespace htmltest;
using tovel::FromUtf8;

namespace {

// Each case pairs raw UTF-8 input with the HtmlText output. The five markup characters become
// entities, and an existing entity is escaped again. CR and CRLF become LF while tab stays. NUL
// and other controls are dropped. Malformed bytes come out as U+FFFD replacement characters, so
// the result is well-formed UTF-8.
TEST(HtmlText, EscapesEveryMarkupCharacterAndCleansBadText) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
        {"a \"q\" & b", "a &quot;q&quot; &amp; b"},
        {"&lt;", "&amp;lt;"},
        {"line\r\nnext\rlast\ttab", "line\nnext\nlast\ttab"},
        {std::string("nul\0bell\x07", 9), "nulbell"},
        {"\xC2\x85"
         "c1 \xC2\xA0nbsp",
         "c1 \xC2\xA0nbsp"},  // C1 control dropped, NBSP kept
        {"bad \xC3\x28 \xFF \xED\xA0\x80 \xF0\x9F\x98",
         "bad \xEF\xBF\xBD( \xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"中文 \xF0\x9F\x98\x80 \xD8\xB9", "中文 \xF0\x9F\x98\x80 \xD8\xB9"},
        {"", ""},
    };
    // The input goes into the failure message so a broken case can be found. The empty case checks
    // that nothing is added to empty text.
    for (const auto& c : cases) EXPECT_EQ(c.out, tovel::HtmlText(c.in)) << c.in;
}

// Reserved device names get a leading underscore, but only when the whole stem matches, in any
// case, even with a space before the extension. Separators, wildcards, quotes and tabs become
// underscores, and trailing dots and spaces are cut. A name left empty or only dots becomes
// "file". A lone surrogate becomes an underscore. An overlong name keeps its extension while its
// stem is cut, here from 200 characters to 75.
TEST(HtmlText, SafeFileNamesForTheExportFolder) {
    const struct {
        std::wstring in, out;
    } cases[] = {
        {L"report.doc", L"report.doc"},
        {L"CON", L"_CON"},
        {L"con.txt", L"_con.txt"},
        {L"Lpt9.log", L"_Lpt9.log"},
        {L"COM1 .x", L"_COM1 .x"},
        {L"console.txt", L"console.txt"},
        {L"a/b\\c:d*e?f\"g<h>i|j", L"a_b_c_d_e_f_g_h_i_j"},
        {L"..", L"file"},
        {L" . ", L"file"},
        {L"", L"file"},
        {L"..\\..\\x.exe", L"_.._x.exe"},
        {L"trailing. . ", L"trailing"},
        {L"tab\there", L"tab_here"},
        {std::wstring(200, L'报') + L".docx", std::wstring(75, L'报') + L".docx"},
        {std::wstring(L"bad\xD800x.txt"), L"bad_x.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, tovel::SafeFileName(c.in)) << tovel::ToUtf8(c.in);
        // Every result must also pass IsSafeFileName, so the two functions have to agree on the
        // same rules.
        EXPECT_TRUE(tovel::IsSafeFileName(tovel::SafeFileName(c.in)));
    }
}

// RelativeLink takes a depth and path parts. Each depth level adds "../", and each part is
// percent-encoded as UTF-8, space, '#' and '%' included. A part that is empty, a dot name, a
// drive, a device name, or that holds a separator or scheme gives an empty string instead of a
// link.
TEST(HtmlText, LinksComeOnlyFromSafeNames) {
    EXPECT_EQ("files/a%20b%23%25.png", tovel::RelativeLink(0, {L"files", L"a b#%.png"}));
    EXPECT_EQ("../0/12-3.html", tovel::RelativeLink(1, {L"0", L"12-3.html"}));
    EXPECT_EQ("files/%E6%8A%A5.txt", tovel::RelativeLink(0, {L"files", L"报.txt"}));
    for (const wchar_t* bad : {L"..", L".", L"C:", L"a/b", L"a\\b", L"javascript:x", L"http://x", L"CON", L""})
        EXPECT_EQ("", tovel::RelativeLink(0, {L"files", bad})) << tovel::ToUtf8(bad);

    // LocalFileUrl accepts only absolute drive paths: backslashes become slashes, and spaces and
    // non-ASCII are percent-encoded. UNC, relative, drive-relative and extended-length paths, and
    // paths with ".." segments, all give "".
    EXPECT_EQ("file:///C:/Data/a%20b/%E6%8A%A5.txt", tovel::LocalFileUrl(L"C:\\Data\\a b\\报.txt"));
    for (const wchar_t* bad : {L"\\\\server\\share\\a", L"relative\\a", L"C:\\a\\..\\b", L"C:x", L"\\\\?\\C:\\a"})
        EXPECT_EQ("", tovel::LocalFileUrl(bad)) << tovel::ToUtf8(bad);

    // C_UniqueNames compares names case-insensitively but keeps the caller's casing. A taken name
    // gets " (n)" before its extension, counting from 2. "A.PNG" after "a.png" becomes "A
    // (2).PNG", and a third "a.png" becomes "a (3).png". A name without extension gets the suffix
    // at its end.
    tovel::C_UniqueNames names;
    EXPECT_EQ(L"a.png", names.Take(L"a.png"));
    EXPECT_EQ(L"A (2).PNG", names.Take(L"A.PNG"));
    EXPECT_EQ(L"a (3).png", names.Take(L"a.png"));
    EXPECT_EQ(L"README", names.Take(L"README"));
    EXPECT_EQ(L"readme (2)", names.Take(L"readme"));

    // CspHashSource gives a Content-Security-Policy source expression, "sha256-" and the base64
    // SHA-256 digest of the bytes, checked here against a fixed value for "abc".
    const std::string hash = tovel::CspHashSource("abc");
    EXPECT_EQ("sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=", hash);
}

// Format characters make a name read otherwise than it is; they leave names
// and link texts, and nothing else does.
TEST(HtmlText, FormatCharactersLeaveNames) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"photo\xE2\x80\xAEgpj.exe", "photogpj.exe"},  // right-to-left override
        {"a\xE2\x80\x8B\xE2\x81\xA6"
         "b\xEF\xBB\xBF",
         "ab"},                                                  // zero-width space, isolate, BOM
        {"\xC2\xADsoft \xC2\xA0hyphen", "soft \xC2\xA0hyphen"},  // soft hyphen goes, no-break space stays
        {"x\xF3\xA0\x81\x81y", "xy"},                            // a tag character
        {"\xE4\xB8\xAD\xE6\x96\x87 \xC3\xA9 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
         "\xE4\xB8\xAD\xE6\x96\x87 \xC3\xA9 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"},
        {"\xEF\xBC\x8C\xE2\x80\x94", "\xEF\xBC\x8C\xE2\x80\x94"},  // full-width comma, dash
    };
    // The same cases run through SafeFileName as wide strings. No other character in them needs
    // replacing, so matching results show that both functions strip the same format characters.
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, tovel::WithoutFormatCharacters(std::string_view(c.text))) << c.text;
        EXPECT_EQ(FromUtf8(c.expected), tovel::SafeFileName(FromUtf8(c.text))) << c.text;
    }
}

TEST(HtmlText, ScriptDataIsAStringLiteralWhateverTheText) {
    const struct {
        std::string in, out;
        // The limit counts the text's bytes, not the output with quotes and escapes. For "ab中文"
        // the first three characters take 5 bytes: that fits 6 but not 4, and the next character
        // would make 8. So the cut falls between characters.
        size_t max;
    } cases[] = {
        {"plain text 1", "\"plain text 1\"", SIZE_MAX},
        {"\"quoted\" \\ back", "\"\\u0022quoted\\u0022 \\u005c back\"", SIZE_MAX},
        {"</script><!--", "\"\\u003c/script\\u003e\\u003c!--\"", SIZE_MAX},
        {"a&b", "\"a\\u0026b\"", SIZE_MAX},
        {"line\nnext\r\ttab", "\"line\\u000anext\\u000d\\u0009tab\"", SIZE_MAX},
        {std::string("nul\0", 4), "\"nul\\u0000\"", SIZE_MAX},
        {"ls\xE2\x80\xA8ps\xE2\x80\xA9"
         "c1\xC2\x85",
         "\"ls\\u2028ps\\u2029c1\\u0085\"", SIZE_MAX},
        {"中文 \xF0\x9F\x98\x80 \xE2\x80\xAE"
         "bidi",
         "\"中文 \xF0\x9F\x98\x80 \xE2\x80\xAE"
         "bidi\"",
         SIZE_MAX},
        {"bad \xC3\x28 \xFF \xED\xA0\x80", "\"bad \\ufffd( \\ufffd \\ufffd\\ufffd\\ufffd\"", SIZE_MAX},
        // Cut by the limit: never half a character.
        {"ab中文", "\"ab中\"", 6},
        {"ab中文", "\"ab\"", 4},
        {"", "\"\"", SIZE_MAX},
    };
    for (const auto& c : cases) {
        std::string out;
        tovel::AppendJsString(out, c.in, c.max);
        EXPECT_EQ(c.out, out) << c.in;
    }
}

// Each test gets a fresh folder, writes its archive into the "out" subfolder, fills a table source
// with conversations, and passes a progress object to WriteHtmlArchive.
class HtmlArchiveOnTable : public ::testing::Test {
protected:
    void SetUp() override {
        // The root path ends in a backslash, since names are appended to it directly.
        m_root = exchangetest::MakeTestFolder(L"html");
        m_options.folder = m_root + L"out\\";
        // Kinds 0 through 7 are all exported, covering the kinds used below. Ten messages a page
        // keeps the split examples small.
        m_options.kinds = {0, 1, 2, 3, 4, 5, 6, 7};
        m_options.messagesPerPage = 10;
    }
    // Removes the whole test folder, output included, after each test.
    void TearDown() override { exchangetest::RemoveFolder(m_root); }

    // Reads a file below the output folder as raw bytes, so pages can be searched for exact
    // markup.
    std::string Page(const std::wstring& relative) { return ReadBytes(m_options.folder + relative); }
    bool Exists(const std::wstring& relative) {
        // True for files and folders alike, since it only checks that attributes can be read.
        return GetFileAttributesW((m_options.folder + relative).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    std::wstring m_root;
    HtmlArchiveOptions m_options;
    C_TableSource m_source;
    C_HtmlArchiveProgress m_progress;
};

TEST_F(HtmlArchiveOnTable, SplitsIntoLinkedPagesAndListsNewestFirst) {
    TableConversation older, newer, empty;
    older.conversation = {0, 5, L"Older", L"A; B"};
    // One message an hour from 1600000000, texts m0 to m24, all older than the other
    // conversation's single message.
    for (int i = 0; i < 25; ++i) older.messages.push_back(TextMsg("A", 1600000000 + i * 3600, "m" + std::to_string(i)));
    newer.conversation = {1, 6, L"Newer 群", L""};
    newer.messages.push_back(TextMsg("B", 1700000000, "hello"));
    empty.conversation = {0, 7, L"Empty", L""};
    m_source.table = {older, newer, empty};

    const HtmlArchiveResult r = WriteHtmlArchive(m_source, m_options, m_progress);
    EXPECT_TRUE(r.written);
    EXPECT_EQ(2, r.conversations);
    // 25 messages at ten a page make three pages, the newer conversation one page and the empty
    // one none. That gives four pages, 26 messages and two conversations.
    EXPECT_EQ(4, r.pages);
    EXPECT_EQ(26u, r.messages);
    EXPECT_TRUE(r.failures.empty());
    // The progress reports finished once the run returns.
    EXPECT_TRUE(m_progress.Read().finished);

    // Pages are named "<kind>\<id>-<page>.html". The third page holds m20 to m24, so m19, the last
    // of page two, is absent. The first page has no prev link and the last no next link.
    const std::string p1 = Page(L"0\\5-1.html"), p2 = Page(L"0\\5-2.html"), p3 = Page(L"0\\5-3.html");
    EXPECT_EQ(std::string::npos, p1.find("rel=\"prev\""));
    EXPECT_NE(std::string::npos, p1.find("<a rel=\"next\" href=\"5-2.html\">"));
    EXPECT_NE(std::string::npos, p2.find("<a rel=\"prev\" href=\"5-1.html\">"));
    EXPECT_NE(std::string::npos, p2.find("<a rel=\"next\" href=\"5-3.html\">"));
    EXPECT_EQ(std::string::npos, p3.find("rel=\"next\""));
    EXPECT_NE(std::string::npos, p3.find(">m24</div>"));
    EXPECT_EQ(std::string::npos, p3.find(">m19</div>"));
    // A conversation without messages gets no page at all.
    EXPECT_FALSE(Exists(L"0\\7-1.html"));

    const std::string index = Page(L"index.html");
    const size_t n = index.find("1/6-1.html"), o = index.find("0/5-1.html");
    ASSERT_NE(std::string::npos, n);
    ASSERT_NE(std::string::npos, o);
    // The newer conversation's link comes before the older one's in the index.
    EXPECT_LT(n, o);
    // The empty conversation is left out of the index, while the older one's row shows its 25
    // messages.
    EXPECT_EQ(std::string::npos, index.find("Empty"));
    EXPECT_NE(std::string::npos, index.find("<td class=\"n\">25</td>"));
    // The index runs only its own script, named by its hash; message pages none.
    EXPECT_NE(std::string::npos,
              index.find("script-src '" + tovel::CspHashSource(tovel::kHtmlArchiveScript) + "' 'strict-dynamic';"));
    EXPECT_NE(std::string::npos, index.find(std::string("<script>") + tovel::kHtmlArchiveScript + "</script>"));
    EXPECT_EQ(std::string::npos, index.find("<script src"));
    // Message pages forbid everything by default and carry no script element.
    EXPECT_NE(std::string::npos, p1.find("default-src 'none'"));
    EXPECT_NE(std::string::npos, p1.find("script-src 'none'"));
    EXPECT_EQ(std::string::npos, p1.find("<script"));
}

// A message brings only the files the database's file records tie to it;
// what the message's own XML claims (a path, a sender) opens nothing.
TEST_F(HtmlArchiveOnTable, OnlyTheFilesTheRecordsTieToTheMessage) {
    // Files under data sit in the trusted folder. secret.txt and mine.txt lie in the test root,
    // outside it.
    const std::wstring data = m_root + L"data\\";
    CreateDirectoryW(data.c_str(), nullptr);
    CreateDirectoryW((data + L"sub").c_str(), nullptr);
    ASSERT_TRUE(WriteBytes(data + L"a.txt", "x"));
    ASSERT_TRUE(WriteBytes(data + L"sub\\a.txt", "y"));
    ASSERT_TRUE(WriteBytes(data + L"private.txt", "sent to me alone"));
    ASSERT_TRUE(WriteBytes(data + L"rep.txt", "another file of that name"));
    ASSERT_TRUE(WriteBytes(data + L"rep(1).txt", "the renamed copy"));
    ASSERT_TRUE(WriteBytes(m_root + L"secret.txt", "secret"));
    ASSERT_TRUE(WriteBytes(m_root + L"mine.txt", "mine"));
    const std::string d = Xml(tovel::ToUtf8(data)), root = Xml(tovel::ToUtf8(m_root));
    // Builds message XML with one attachment whose name and path only the message claims. SenderId
    // defaults to 7, a peer; the user is 9.
    auto annex = [](const std::string& name, const std::string& path, const std::string& senderId = "7") {
        return "<MsgUI SenderId=\"" + senderId +
               "\" SenderName=\"s\" SendTime=\"1600000000\"><Message><MsgAnnex Name=\"" + name + "\" FilePath=\"" +
               path + "\"/></Message></MsgUI>";
    };
    // A file record for a path, with an empty name and the flag cleared.
    auto received = [](const std::wstring& path) { return HtmlMessageFile{path, L"", false}; };
    TableConversation group, unreadable;
    group.conversation = {1, 3, L"群", L""};
    // After the XML come the message id, the sender per the database, and the file records tied to
    // the message. Only those records decide which files are reached.
    group.messages = {
        // A peer names the user's file, and claims to be the user (SenderId 9).
        TableMessage(annex("peek", root + "secret.txt", "9"), 1, 7),
        // A peer's failed claim on a path does not spoil the user's own file there.
        TableMessage(annex("claim", root + "mine.txt"), 2, 7),
        TableMessage(annex("mine.txt", root + "mine.txt", "9"), 3, 9, {{m_root + L"mine.txt", L"mine.txt", true}}),
        // Another contact sent this file to the user privately: its record is
        // tied to another message.
        TableMessage(annex("private.txt", d + "private.txt"), 4, 8),
        // Records tie these: device names as names, the same name twice.
        TableMessage(annex("NUL.txt", d + "a.txt"), 5, 7, {received(data + L"a.txt")}),
        TableMessage(annex("nul.TXT", d + "sub\\a.txt"), 6, 7, {received(data + L"sub\\a.txt")}),
        TableMessage(annex("again", d + "A.TXT"), 7, 7, {received(data + L"a.txt")}),
        // The backup renamed the copy; the record keeps the old name.
        TableMessage(annex("rep.txt", d + "rep(1).txt"), 8, 7, {received(data + L"rep.txt")}),
        // Records with paths that leave the folder or name a stream or device.
        TableMessage(annex("up", d + "..\\secret.txt"), 9, 7, {received(data + L"..\\secret.txt")}),
        TableMessage(annex("stream", d + "a.txt:hidden"), 10, 7, {received(data + L"a.txt:hidden")}),
        TableMessage(annex("gone", d + "gone.txt"), 11, 7, {received(data + L"gone.txt")}),
    };
    TableConversation privately;
    privately.conversation = {0, 4, L"A", L""};
    privately.messages = {
        TableMessage(annex("private.txt", d + "private.txt"), 12, 7, {received(data + L"private.txt")})};
    unreadable.conversation = {6, 99, L"unreadable", L""};
    unreadable.readable = false;
    m_source.table = {group, privately, unreadable};
    // Only data is trusted. mine.txt, outside it, is still copied through the record tied to the
    // user's own message 3.
    m_options.trustedFolders = {data};
    m_options.ownUserId = 9;

    const HtmlArchiveResult r = WriteHtmlArchive(m_source, m_options, m_progress);
    // Five files are copied: mine.txt, a.txt, sub\a.txt, rep(1).txt and private.txt. "again"
    // points at a.txt once more and reuses its copy _NUL.txt.
    EXPECT_EQ(5, r.attachments);
    EXPECT_EQ("mine", ReadBytes(m_options.folder + L"files\\mine.txt"));
    EXPECT_EQ("x", ReadBytes(m_options.folder + L"files\\_NUL.txt"));
    // sub\a.txt's copy takes its name from "nul.TXT": first the device-name underscore, then a
    // number, because "_nul.TXT" folds to the taken "_NUL.txt".
    EXPECT_EQ("y", ReadBytes(m_options.folder + L"files\\_nul (2).TXT"));
    // The record names rep.txt, yet the copy holds the bytes of rep(1).txt, the file the message's
    // path names.
    EXPECT_EQ("the renamed copy", ReadBytes(m_options.folder + L"files\\rep.txt"));
    // private.txt arrives through the other conversation's message 12, whose record ties it. In
    // the group the same path only gets a plain label.
    EXPECT_EQ("sent to me alone", ReadBytes(m_options.folder + L"files\\private.txt"));
    EXPECT_FALSE(Exists(L"files\\secret.txt"));
    const std::string page = Page(L"1\\3-1.html");
    EXPECT_EQ(std::string::npos, page.find("secret")) << "no link, no copy, no path of the user's file";
    // Untied attachments still show their given name, as plain text without a link.
    EXPECT_NE(std::string::npos, page.find("<span class=\"file\">[文件] peek</span>"));
    EXPECT_NE(std::string::npos, page.find("<span class=\"file\">[文件] private.txt</span>"));
    EXPECT_NE(std::string::npos, page.find("href=\"../files/mine.txt\">mine.txt</a>"));
    EXPECT_NE(std::string::npos, page.find("href=\"../files/_NUL.txt\">NUL.txt</a>"));
    EXPECT_NE(std::string::npos, page.find("href=\"../files/_NUL.txt\">again</a>"));
    EXPECT_NE(std::string::npos, page.find("href=\"../files/_nul%20%282%29.TXT\">nul.TXT</a>"));
    EXPECT_NE(std::string::npos, Page(L"0\\4-1.html").find("href=\"../files/private.txt\">private.txt</a>"));
    std::vector<std::wstring> what;
    for (const HtmlArchiveFailure& f : r.failures) what.push_back(f.what);
    // Failures come in table order: the path leaving the folder, the alternate stream, the missing
    // file, then the unreadable conversation. peek, claim and the group's private.txt are shown
    // unlinked and count as no failure.
    EXPECT_EQ((std::vector<std::wstring>{L"up", L"stream", L"gone", L"unreadable"}), what);

    // Linked instead of copied: the data file's own address, no copy.
    exchangetest::RemoveFolder(m_options.folder);
    // With copying off, links use LocalFileUrl of the source files and no files folder is made.
    // The count stays at five.
    m_options.copyAttachments = false;
    C_HtmlArchiveProgress again;
    const HtmlArchiveResult linked = WriteHtmlArchive(m_source, m_options, again);
    EXPECT_EQ(5, linked.attachments);
    EXPECT_FALSE(Exists(L"files"));
    EXPECT_NE(std::string::npos, Page(L"1\\3-1.html").find("href=\"" + tovel::LocalFileUrl(data + L"a.txt") + "\""));
    EXPECT_EQ(std::string::npos, Page(L"1\\3-1.html").find("secret"));
}

// Copies never replace a file that is there, fold case as the file system
// does, keep the file's own extension, and never become pages or programs.
TEST_F(HtmlArchiveOnTable, CopiesTakeFreeHarmlessNames) {
    const std::wstring data = m_root + L"data\\";
    CreateDirectoryW(data.c_str(), nullptr);
    struct Case {
        const char* given;        // the name the message gives
        const wchar_t* source;    // the file's own name
        const wchar_t* expected;  // the copy's name
    };
    // Ü and ü fold to one name, so the second gets "(2)". The override character goes. Program and
    // page extensions get ".txt" appended. A given extension that differs from the file's own
    // keeps the own one as well. A name without extension takes the file's, and an empty name
    // falls back to the file's own name.
    const Case cases[] = {
        {"Überweisung.pdf", L"1.pdf", L"Überweisung.pdf"},
        {"überweisung.pdf", L"2.pdf", L"überweisung (2).pdf"},
        {"photo\xE2\x80\xAEgpj.exe", L"3.exe", L"photogpj.exe.txt"},
        {"report.html", L"4.html", L"report.html.txt"},
        {"picture.jpg", L"5.svg", L"picture.jpg.svg.txt"},
        {"notes", L"6.TXT", L"notes.TXT"},
        {"", L"7.hta", L"7.hta.txt"},
        {"user.txt", L"8.txt", L"user (2).txt"},  // user.txt is already there
    };
    // An archive of this tool whose files folder holds a file of the user's.
    C_HtmlArchiveProgress first;
    // Writing the empty table first leaves an archive of this tool in the output folder. A user
    // file is then put into its files folder before the real run.
    ASSERT_TRUE(WriteHtmlArchive(m_source, m_options, first).written);
    CreateDirectoryW((m_options.folder + L"files").c_str(), nullptr);
    ASSERT_TRUE(WriteBytes(m_options.folder + L"files\\user.txt", "the user's own"));
    TableConversation c;
    c.conversation = {0, 1, L"A", L""};
    uint64_t id = 1;
    // Each source file holds its own name, so each copy can be matched to its case.
    for (const Case& k : cases) {
        const std::wstring path = data + k.source;
        ASSERT_TRUE(WriteBytes(path, tovel::ToUtf8(k.source)));
        c.messages.push_back(
            TableMessage(Msg("A", 1600000000,
                             "<MsgAnnex Name=\"" + Xml(k.given) + "\" FilePath=\"" + Xml(tovel::ToUtf8(path)) + "\"/>"),
                         id++, 7, {{path, k.source, false}}));
    }
    m_source.table = {c};
    m_options.trustedFolders = {data};
    const HtmlArchiveResult r = WriteHtmlArchive(m_source, m_options, m_progress);
    EXPECT_TRUE(r.failures.empty());
    for (const Case& k : cases)
        EXPECT_EQ(tovel::ToUtf8(k.source), ReadBytes(m_options.folder + L"files\\" + k.expected)) << k.expected;
    // The existing user.txt is untouched; the new file took "user (2).txt".
    EXPECT_EQ("the user's own", ReadBytes(m_options.folder + L"files\\user.txt"));
    const std::string page = Page(L"0\\1-1.html");
    EXPECT_EQ(std::string::npos, page.find("\xE2\x80\xAE")) << "no bidi override in a link text";
    // The link text loses the override too, showing the name as it is stored.
    EXPECT_NE(std::string::npos, page.find(">photogpj.exe</a>"));
}

// Pages larger than the writer's queue holds in bytes, in fewer pages than
// wake a writer: the export must still end (run under the test timeout).
TEST_F(HtmlArchiveOnTable, PagesBeyondTheQueueBoundStillGetWritten) {
    TableConversation c;
    c.conversation = {0, 1, L"Big", L""};
    // Each text is 6 MiB (6 << 20 bytes) at one message a page, so seven pages larger than 6 MiB
    // go through the writer. The last page must hold its whole text.
    const std::string big(6u << 20, 'x');
    for (int i = 0; i < 7; ++i) c.messages.push_back(TextMsg("A", 1600000000 + i, big));
    m_source.table = {c};
    m_options.messagesPerPage = 1;
    const HtmlArchiveResult r = WriteHtmlArchive(m_source, m_options, m_progress);
    EXPECT_TRUE(r.written);
    EXPECT_EQ(7, r.pages);
    EXPECT_GT(Page(L"0\\1-7.html").size(), big.size());
}

// A long message's file is inlined only up to a bound per message and per
// page; the whole file is reached through a link to its copy.
TEST_F(HtmlArchiveOnTable, LongTextsAreCutAndLinked) {
    const std::wstring data = m_root + L"data\\";
    CreateDirectoryW(data.c_str(), nullptr);
    // The file starts with a byte order mark and repeats "<b>&" and a three-byte character up to 3
    // MiB. Escaping grows it, and a cut inside a character would show as a replacement character.
    std::string text = "\xEF\xBB\xBF";
    while (text.size() < (3u << 20)) text += "<b>&\xE4\xB8\xAD";
    ASSERT_TRUE(WriteBytes(data + L"long.txt", text));
    ASSERT_TRUE(WriteBytes(data + L"short.txt", "\xEF\xBB\xBFshort & sweet"));
    TableConversation c;
    c.conversation = {0, 1, L"Long", L""};
    const std::string longPath = Xml(tovel::ToUtf8(data + L"long.txt"));
    c.messages.push_back(
        TableMessage(Msg("A", 1600000000, "<MsgLong FilePath=\"" + Xml(tovel::ToUtf8(data + L"short.txt")) + "\"/>"), 9,
                     7, {{data + L"short.txt", L"short.txt", false}}));
    // Eight messages tie the same 3 MiB file, 24 MiB before escaping. The page stays under 12 MiB
    // only if the per-message and per-page bounds cut them.
    for (uint64_t id = 1; id <= 8; ++id)
        c.messages.push_back(TableMessage(Msg("A", 1600000000, "<MsgLong FilePath=\"" + longPath + "\"/>"), id, 7,
                                          {{data + L"long.txt", L"long.txt", false}}));
    // Not tied to its message: not read at all.
    c.messages.push_back(TableMessage(Msg("A", 1600000000, "<MsgLong FilePath=\"" + longPath + "\"/>"), 10, 7));
    m_source.table = {c};
    m_options.trustedFolders = {data};
    m_options.messagesPerPage = 100;
    const HtmlArchiveResult r = WriteHtmlArchive(m_source, m_options, m_progress);
    EXPECT_TRUE(r.failures.empty());
    // The copy is the whole file, byte order mark included, whatever was cut on the page.
    EXPECT_EQ(text, ReadBytes(m_options.folder + L"files\\long.txt"));
    const std::string page = Page(L"0\\1-1.html");
    EXPECT_LT(page.size(), 12u << 20) << "at most about a megabyte of long text, escaped";
    EXPECT_NE(std::string::npos, page.find("href=\"../files/long.txt\">全文</a>"));
    // The short file is inlined whole, without its byte order mark and escaped.
    EXPECT_NE(std::string::npos, page.find(">short &amp; sweet</div>"));
    EXPECT_NE(std::string::npos, page.find("（长消息的文件不在）"));
    EXPECT_EQ(std::string::npos, page.find("\xEF\xBF\xBD")) << "the cut falls between characters";
}

// A message without a time shows none; a broadcast shows its title; the
// sender is named as the contacts name it.
TEST_F(HtmlArchiveOnTable, TimelessMessagesTitlesAndContactNames) {
    TableConversation c, broadcasts;
    c.conversation = {0, 1, L"A", L""};
    // The XML gives a sender name and code but no SendTime.
    TableMessage timeless(
        "<MsgUI SenderName=\"xml name\" UserCode=\"xml code\"><Message><MsgText>t</MsgText>"
        "</Message></MsgUI>",
        1, 7);
    // Names from the table, as the contacts name the sender, must replace the XML's.
    timeless.senderName = L"张伟";
    timeless.senderCode = L"zhangwei";
    c.messages = {timeless};
    // The broadcast conversation is kind 5, id 0, so its page is 5\0-1.html.
    broadcasts.conversation = {5, 0, L"广播消息", L""};
    TableMessage b("<MsgUI SendTime=\"1600000000\"><BroMsg><BroText>body</BroText></BroMsg></MsgUI>");
    b.title = L"停电通知";
    broadcasts.messages = {b};
    m_source.table = {c, broadcasts};
    ASSERT_TRUE(WriteHtmlArchive(m_source, m_options, m_progress).written);
    const std::string page = Page(L"0\\1-1.html");
    // Without a time, no time element is written and no date from zero (1970) appears.
    EXPECT_EQ(std::string::npos, page.find("1970"));
    EXPECT_EQ(std::string::npos, page.find("<time"));
    EXPECT_NE(std::string::npos, page.find(">张伟</span> <span class=\"code\" dir=\"auto\">(zhangwei)</span>"));
    EXPECT_EQ(std::string::npos, page.find("xml name"));
    EXPECT_NE(std::string::npos, Page(L"5\\0-1.html").find("停电通知"));
}

TEST_F(HtmlArchiveOnTable, TimesAndDateHeadingsInLocalTime) {
    // 86399 and 86400 straddle a UTC midnight. The last value lies beyond the signed 32-bit range.
    // Expectations are built with _localtime64_s and strftime in the machine's zone, so the test
    // holds in any time zone.
    const uint32_t times[] = {86399, 86400, 951782400 /* 2000-02-29 */, 1711846800, 1730000000, 4102444799u};
    TableConversation c;
    c.conversation = {0, 1, L"T", L""};
    for (uint32_t t : times) c.messages.push_back(TextMsg("A", t, "x"));
    m_source.table = {c};
    m_options.messagesPerPage = 100;
    ASSERT_TRUE(WriteHtmlArchive(m_source, m_options, m_progress).written);
    const std::string page = Page(L"0\\1-1.html");
    for (uint32_t t : times) {
        // A 64-bit time value, so values past the signed 32-bit limit convert.
        __time64_t value = t;
        tm local{};
        ASSERT_EQ(0, _localtime64_s(&local, &value));
        char day[16], stamp[40];
        strftime(day, sizeof(day), "%Y-%m-%d", &local);
        strftime(stamp, sizeof(stamp), "<time datetime=\"%Y-%m-%dT%H:%M\">", &local);
        EXPECT_NE(std::string::npos, page.find(stamp)) << t;
        // Each day gets an h2 heading whose id is "d" plus the local date.
        EXPECT_NE(std::string::npos, page.find(std::string("<h2 class=\"day\" id=\"d") + day + "\">")) << t;
    }
}

TEST_F(HtmlArchiveOnTable, StopsWhenCancelledAndLeavesNothingHalfWritten) {
    TableConversation a, b;
    a.conversation = {0, 1, L"A", L""};
    b.conversation = {0, 2, L"B", L""};
    for (int i = 0; i < 30; ++i) {
        a.messages.push_back(TextMsg("A", 1600000000 + i, "a"));
        b.messages.push_back(TextMsg("B", 1600000000 + i, "b"));
    }
    m_source.table = {a, b};
    // C_StoppingSource wraps the table with 15. The run must then report cancellation with 14
    // messages counted.
    C_StoppingSource stopping(m_source, m_progress, 15);
    const HtmlArchiveResult r = WriteHtmlArchive(stopping, m_options, m_progress);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.written);
    EXPECT_EQ(14u, r.messages);
    // A cancelled run leaves neither the index nor any page behind.
    EXPECT_FALSE(Exists(L"index.html"));
    EXPECT_FALSE(Exists(L"0\\1-1.html"));
}

TEST_F(HtmlArchiveOnTable, AFolderThatCannotBeMadeIsAFailureNotACrash) {
    // A plain file named blocker stands where a parent folder of the output would go, so making
    // the output folder fails.
    ASSERT_TRUE(WriteBytes(m_root + L"blocker", "a file where the folder should be"));
    m_options.folder = m_root + L"blocker\\out\\";
    TableConversation a;
    a.conversation = {0, 1, L"A", L""};
    a.messages = {TextMsg("A", 1600000000, "a")};
    m_source.table = {a};
    const HtmlArchiveResult r = WriteHtmlArchive(m_source, m_options, m_progress);
    EXPECT_FALSE(r.written);
    EXPECT_FALSE(r.failures.empty());
}

TEST_F(HtmlArchiveOnTable, AnchorsPageListSearchIndexAndExportLine) {
    TableConversation c;
    c.conversation = {0, 5, L"Talk", L""};
    // 24 messages two hours apart span 46 hours, so at least two dates.
    for (int i = 0; i < 24; ++i) c.messages.push_back(TextMsg("A", 1600000000 + i * 7200, "m" + std::to_string(i)));
    // The user's own message by the database's sender, and a text that would
    // end a script or a line; a message that only claims the user's id in
    // its XML is someone else's.
    c.messages.push_back(
        TableMessage("<MsgUI SenderId=\"7\" SenderName=\"me\" SendTime=\"1600200000\"><Message><MsgText>" +
                         Xml("end</script>\"\xE2\x80\xA8x") + "</MsgText></Message></MsgUI>",
                     0, 9));
    // The XML claims SenderId 9, but the database sender is 7, so this message is not the user's.
    c.messages.push_back(TableMessage(
        "<MsgUI SenderId=\"9\" SenderName=\"B\" SendTime=\"1600200001\"><Message><MsgText>claims</MsgText></Message></MsgUI>",
        0, 7));
    m_source.table = {c};
    m_options.ownUserId = 9;
    m_options.account = L"张伟 <9>";
    const HtmlArchiveResult r = WriteHtmlArchive(m_source, m_options, m_progress);
    ASSERT_TRUE(r.written);
    // 26 messages at ten a page give three pages; the third holds m21 to m26.
    EXPECT_EQ(3, r.pages);
    EXPECT_TRUE(r.failures.empty());

    // Every message an anchor numbered through the conversation, every day one.
    const std::string p1 = Page(L"0\\5-1.html"), p3 = Page(L"0\\5-3.html");
    // Anchors count messages through the whole conversation, not per page. The 25th is the user's
    // own by database sender and gets "me"; the 26th does not.
    EXPECT_NE(std::string::npos, p1.find("<article class=\"m\" id=\"m1\">"));
    EXPECT_NE(std::string::npos, p1.find("href=\"#m1\""));
    EXPECT_NE(std::string::npos, p3.find("<article class=\"m\" id=\"m21\">"));
    EXPECT_NE(std::string::npos, p3.find("<article class=\"m me\" id=\"m25\">"));
    EXPECT_NE(std::string::npos, p3.find("<article class=\"m\" id=\"m26\">"));
    EXPECT_EQ(std::string::npos, p1.find(" me\""));
    EXPECT_NE(std::string::npos, p3.find("href=\"5-list.html\">页面列表</a>"));
    EXPECT_NE(std::string::npos, p3.find("href=\"5-1.html\">第一页</a>"));
    // The first page lists its days in a collapsible block linking to the date anchors.
    EXPECT_NE(std::string::npos, p1.find("<details class=\"days\"><summary>本页日期</summary> <a href=\"#d"));
    for (const std::string* page : {&p1, &p3}) {
        // Every page carries the account name escaped, with dir="auto" so mixed scripts read
        // correctly.
        EXPECT_NE(std::string::npos, page->find("帐号 <span dir=\"auto\">张伟 &lt;9&gt;</span> · Tovel "));
        EXPECT_NE(std::string::npos, page->find("（时间均为 UTC"));
    }

    // The page list: each page with its days, each day to where it begins.
    const std::string list = Page(L"0\\5-list.html");
    // The page list runs a script, so its CSP has 'strict-dynamic' like the index. It names each
    // page, marks the last as newest and has a date-jump form.
    EXPECT_NE(std::string::npos, list.find("'strict-dynamic'"));
    EXPECT_NE(std::string::npos, list.find("<a href=\"5-3.html\">第 3 页</a>"));
    EXPECT_NE(std::string::npos, list.find("href=\"5-3.html\">最后一页（最新）</a>"));
    EXPECT_NE(std::string::npos, list.find("form id=\"datejump\""));
    size_t dayLinks = 0;
    // Counts data-day attributes by searching on from just past each hit.
    for (size_t at = list.find("data-day="); at != std::string::npos; at = list.find("data-day=", at + 1)) ++dayLinks;
    EXPECT_GE(dayLinks, 2u);

    // The index links the oldest page, the list and the newest page.
    const std::string index = Page(L"index.html");
    EXPECT_NE(std::string::npos, index.find("href=\"0/5-1.html\""));
    EXPECT_NE(std::string::npos, index.find("href=\"0/5-list.html\">3 页</a>"));
    EXPECT_NE(std::string::npos, index.find("href=\"0/5-3.html\">最新</a>"));
    EXPECT_NE(std::string::npos, index.find("form id=\"search\""));

    // The search index: message texts only as escaped script data.
    const std::string list_js = Page(L"search\\index.js");
    // index.js lists each conversation by key "kind-id", page prefix, name and kind label,
    // followed by the list of part files.
    EXPECT_NE(std::string::npos, list_js.find("[\"0-5\",\"0/5-\",\"Talk\",\"会话消息\"]\n],[\"search/1.js\"],0);"));
    const std::string part = Page(L"search\\1.js");
    // A part file starts with a byte order mark, then one tovelSearch.add call per conversation.
    EXPECT_EQ(0u, part.find("\xEF\xBB\xBFtovelSearch.add(\"0-5\",["));
    EXPECT_NE(std::string::npos, part.find(",\"A\",\"m0\"]"));
    // The user's own message carries 3 and 25, its page and anchor number. It is labeled "me", and
    // its text is escaped as AppendJsString does, so no "</script" survives.
    EXPECT_NE(std::string::npos, part.find("[3,25,"));
    EXPECT_NE(std::string::npos, part.find("\"me\",\"end\\u003c/script\\u003e\\u0022\\u2028x\"]"));
    EXPECT_EQ(std::string::npos, part.find("</script"));
}

TEST_F(HtmlArchiveOnTable, TheSearchIndexComesInPartsOfBoundedSize) {
    TableConversation a, b;
    a.conversation = {1, 8, L"Long", L""};
    b.conversation = {0, 9, L"Short", L""};
    // 100 texts of 20000 bytes, 2,000,000 bytes in all, on a single page.
    const std::string text(20000, 'x');
    for (int i = 0; i < 100; ++i) a.messages.push_back(TextMsg("A", 1600000000 + i, text));
    b.messages.push_back(TextMsg("B", 1600000000, "short"));
    m_source.table = {a, b};
    m_options.messagesPerPage = 1000;
    ASSERT_TRUE(WriteHtmlArchive(m_source, m_options, m_progress).written);
    // Each message's text is capped, and the files stay near their size; a
    // file may end one conversation's call and hold the next one's.
    const std::string one = Page(L"search\\1.js"), two = Page(L"search\\2.js");
    ASSERT_FALSE(one.empty());
    ASSERT_FALSE(two.empty());
    // The first part stays under kPartBytes plus two capped texts. Each part ends with the 5-byte
    // "\n]);\n" closing its last call.
    EXPECT_LT(one.size(), tovel::C_HtmlSearchParts::kPartBytes + 2 * tovel::C_HtmlSearchParts::kMaxTextBytes);
    EXPECT_EQ(one.size() - 5, one.rfind("\n]);\n"));
    // Position 3 is just past the byte order mark. The first part opens with Short's call, then
    // starts Long's, which carries on in the second part up to message 100.
    EXPECT_EQ(3u, one.find("tovelSearch.add(\"0-9\",[\n[1,1,"));
    EXPECT_NE(std::string::npos, one.find("]);\ntovelSearch.add(\"1-8\",[\n[1,1,"));
    EXPECT_EQ(3u, two.find("tovelSearch.add(\"1-8\",["));
    EXPECT_NE(std::string::npos, two.find(",100,"));
    EXPECT_EQ(two.size() - 5, two.rfind("\n]);\n"));
    // index.js names both parts in order.
    EXPECT_NE(std::string::npos, Page(L"search\\index.js").find("],[\"search/1.js\",\"search/2.js\"],0);"));
    // One page: no page list; the index links the page itself.
    EXPECT_FALSE(Exists(L"0\\9-list.html"));
    EXPECT_EQ(std::string::npos, Page(L"0\\9-1.html").find("页面列表"));
}

}  // namespace
