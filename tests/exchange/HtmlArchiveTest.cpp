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
    for (const auto& c : cases) EXPECT_EQ(c.out, tovel::HtmlText(c.in)) << c.in;
}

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
        EXPECT_TRUE(tovel::IsSafeFileName(tovel::SafeFileName(c.in)));
    }
}

TEST(HtmlText, LinksComeOnlyFromSafeNames) {
    EXPECT_EQ("files/a%20b%23%25.png", tovel::RelativeLink(0, {L"files", L"a b#%.png"}));
    EXPECT_EQ("../0/12-3.html", tovel::RelativeLink(1, {L"0", L"12-3.html"}));
    EXPECT_EQ("files/%E6%8A%A5.txt", tovel::RelativeLink(0, {L"files", L"报.txt"}));
    for (const wchar_t* bad : {L"..", L".", L"C:", L"a/b", L"a\\b", L"javascript:x", L"http://x", L"CON", L""})
        EXPECT_EQ("", tovel::RelativeLink(0, {L"files", bad})) << tovel::ToUtf8(bad);

    EXPECT_EQ("file:///C:/Data/a%20b/%E6%8A%A5.txt", tovel::LocalFileUrl(L"C:\\Data\\a b\\报.txt"));
    for (const wchar_t* bad : {L"\\\\server\\share\\a", L"relative\\a", L"C:\\a\\..\\b", L"C:x", L"\\\\?\\C:\\a"})
        EXPECT_EQ("", tovel::LocalFileUrl(bad)) << tovel::ToUtf8(bad);

    tovel::C_UniqueNames names;
    EXPECT_EQ(L"a.png", names.Take(L"a.png"));
    EXPECT_EQ(L"A (2).PNG", names.Take(L"A.PNG"));
    EXPECT_EQ(L"a (3).png", names.Take(L"a.png"));
    EXPECT_EQ(L"README", names.Take(L"README"));
    EXPECT_EQ(L"readme (2)", names.Take(L"readme"));

    const std::string hash = tovel::CspHashSource("abc");
    EXPECT_EQ("sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=", hash);
}

TEST(HtmlText, ScriptDataIsAStringLiteralWhateverTheText) {
    const struct {
        std::string in, out;
        size_t max;
    } cases[] = {
        {"plain text 1", "\"plain text 1\"", SIZE_MAX},
        {"\"quoted\" \\ back", "\"\\u0022quoted\\u0022 \\u005c back\"", SIZE_MAX},
        {"</script><!--", "\"\\u003c/script\\u003e\\u003c!--\"", SIZE_MAX},
        {"a&b", "\"a\\u0026b\"", SIZE_MAX},
        {"line\nnext\r\ttab", "\"line\\u000anext\\u000d\\u0009tab\"", SIZE_MAX},
        {std::string("nul\0", 4), "\"nul\\u0000\"", SIZE_MAX},
        {"ls\xE2\x80\xA8ps\xE2\x80\xA9" "c1\xC2\x85", "\"ls\\u2028ps\\u2029c1\\u0085\"", SIZE_MAX},
        {"中文 \xF0\x9F\x98\x80 \xE2\x80\xAE" "bidi", "\"中文 \xF0\x9F\x98\x80 \xE2\x80\xAE" "bidi\"", SIZE_MAX},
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

class HtmlArchiveOnTable : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = exchangetest::MakeTestFolder(L"html");
        m_options.folder = m_root + L"out\\";
        m_options.kinds = {0, 1, 2, 3, 4, 5, 6, 7};
        m_options.messagesPerPage = 10;
    }
    void TearDown() override { exchangetest::RemoveFolder(m_root); }

    std::string Page(const std::wstring& relative) { return ReadBytes(m_options.folder + relative); }
    bool Exists(const std::wstring& relative) {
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
    for (int i = 0; i < 25; ++i) older.messages.push_back(TextMsg("A", 1600000000 + i * 3600, "m" + std::to_string(i)));
    newer.conversation = {1, 6, L"Newer 群", L""};
    newer.messages.push_back(TextMsg("B", 1700000000, "hello"));
    empty.conversation = {0, 7, L"Empty", L""};
    m_source.table = {older, newer, empty};

    const HtmlArchiveResult r = WriteHtmlArchive(m_source, m_options, m_progress);
    EXPECT_TRUE(r.written);
    EXPECT_EQ(2, r.conversations);
    EXPECT_EQ(4, r.pages);
    EXPECT_EQ(26u, r.messages);
    EXPECT_TRUE(r.failures.empty());
    EXPECT_TRUE(m_progress.Read().finished);

    const std::string p1 = Page(L"0\\5-1.html"), p2 = Page(L"0\\5-2.html"), p3 = Page(L"0\\5-3.html");
    EXPECT_EQ(std::string::npos, p1.find("rel=\"prev\""));
    EXPECT_NE(std::string::npos, p1.find("<a rel=\"next\" href=\"5-2.html\">"));
    EXPECT_NE(std::string::npos, p2.find("<a rel=\"prev\" href=\"5-1.html\">"));
    EXPECT_NE(std::string::npos, p2.find("<a rel=\"next\" href=\"5-3.html\">"));
    EXPECT_EQ(std::string::npos, p3.find("rel=\"next\""));
    EXPECT_NE(std::string::npos, p3.find(">m24</div>"));
    EXPECT_EQ(std::string::npos, p3.find(">m19</div>"));
    EXPECT_FALSE(Exists(L"0\\7-1.html"));

    const std::string index = Page(L"index.html");
    const size_t n = index.find("1/6-1.html"), o = index.find("0/5-1.html");
    ASSERT_NE(std::string::npos, n);
    ASSERT_NE(std::string::npos, o);
    EXPECT_LT(n, o);
    EXPECT_EQ(std::string::npos, index.find("Empty"));
    EXPECT_NE(std::string::npos, index.find("<td class=\"n\">25</td>"));
    // The index runs only its own script, named by its hash; message pages none.
    EXPECT_NE(std::string::npos, index.find("script-src '" + tovel::CspHashSource(tovel::kHtmlArchiveScript) +
                                            "' 'strict-dynamic';"));
    EXPECT_NE(std::string::npos, index.find(std::string("<script>") + tovel::kHtmlArchiveScript + "</script>"));
    EXPECT_EQ(std::string::npos, index.find("<script src"));
    EXPECT_NE(std::string::npos, p1.find("default-src 'none'"));
    EXPECT_NE(std::string::npos, p1.find("script-src 'none'"));
    EXPECT_EQ(std::string::npos, p1.find("<script"));
}

TEST_F(HtmlArchiveOnTable, AttachmentsOnlyFromTheDataFoldersAndFailuresListed) {
    const std::wstring data = m_root + L"data\\";
    CreateDirectoryW(data.c_str(), nullptr);
    ASSERT_TRUE(WriteBytes(data + L"a.txt", "x"));
    ASSERT_TRUE(WriteBytes(m_root + L"outside.txt", "secret"));
    CreateDirectoryW((data + L"sub").c_str(), nullptr);
    ASSERT_TRUE(WriteBytes(data + L"sub\\a.txt", "y"));
    const std::string d = Xml(tovel::ToUtf8(data));
    TableConversation files, unreadable;
    files.conversation = {2, 0, L"接收的文件", L""};
    files.messages = {
        // Names others chose: a device name, the same name again for another file.
        Msg("A", 1600000000, "<MsgAnnex Name=\"NUL.txt\" FilePath=\"" + d + "a.txt\"/>"),
        Msg("A", 1600000001, "<MsgAnnex Name=\"nul.TXT\" FilePath=\"" + d + "sub\\a.txt\"/>"),
        Msg("A", 1600000002, "<MsgAnnex Name=\"again\" FilePath=\"" + d + "A.TXT\"/>"),
        Msg("A", 1600000003, "<MsgAnnex Name=\"out\" FilePath=\"" + d + "..\\outside.txt\"/>"),
        Msg("A", 1600000004, "<MsgAnnex Name=\"gone\" FilePath=\"" + d + "gone.txt\"/>"),
        // The user's own message may name the user's own file anywhere.
        "<MsgUI SenderId=\"9\" SenderName=\"me\" SendTime=\"1600000005\"><Message><MsgAnnex Name=\"mine.txt\" "
        "FilePath=\"" +
            Xml(tovel::ToUtf8(m_root)) + "outside.txt\"/></Message></MsgUI>",
    };
    unreadable.conversation = {6, 99, L"unreadable", L""};
    unreadable.readable = false;
    m_source.table = {files, unreadable};
    m_options.trustedFolders = {data};
    m_options.ownUserId = 9;

    const HtmlArchiveResult r = WriteHtmlArchive(m_source, m_options, m_progress);
    EXPECT_EQ(3, r.attachments);
    EXPECT_EQ("secret", ReadBytes(m_options.folder + L"files\\mine.txt"));
    EXPECT_EQ("x", ReadBytes(m_options.folder + L"files\\_NUL.txt"));
    EXPECT_EQ("y", ReadBytes(m_options.folder + L"files\\_nul (2).TXT"));
    const std::string page = Page(L"2\\0-1.html");
    EXPECT_NE(std::string::npos, page.find("href=\"../files/_NUL.txt\">NUL.txt</a>"));
    EXPECT_NE(std::string::npos, page.find("href=\"../files/_NUL.txt\">again</a>"));
    EXPECT_NE(std::string::npos, page.find("href=\"../files/_nul%20%282%29.TXT\">nul.TXT</a>"));
    EXPECT_EQ(std::string::npos, page.find(">out</a>"));
    std::vector<std::wstring> what;
    for (const HtmlArchiveFailure& f : r.failures) what.push_back(f.what);
    EXPECT_EQ((std::vector<std::wstring>{L"out", L"gone", L"unreadable"}), what);

    // Linked instead of copied: the data file's own address, no copy.
    exchangetest::RemoveFolder(m_options.folder);
    m_options.copyAttachments = false;
    C_HtmlArchiveProgress again;
    const HtmlArchiveResult linked = WriteHtmlArchive(m_source, m_options, again);
    EXPECT_EQ(3, linked.attachments);
    EXPECT_FALSE(Exists(L"files"));
    EXPECT_NE(std::string::npos, Page(L"2\\0-1.html").find("href=\"" + tovel::LocalFileUrl(data + L"a.txt") + "\""));
}

TEST_F(HtmlArchiveOnTable, TimesAndDateHeadingsInLocalTime) {
    const uint32_t times[] = {0, 86399, 86400, 951782400 /* 2000-02-29 */, 1711846800, 1730000000, 4102444799u};
    TableConversation c;
    c.conversation = {0, 1, L"T", L""};
    for (uint32_t t : times) c.messages.push_back(TextMsg("A", t, "x"));
    m_source.table = {c};
    m_options.messagesPerPage = 100;
    ASSERT_TRUE(WriteHtmlArchive(m_source, m_options, m_progress).written);
    const std::string page = Page(L"0\\1-1.html");
    for (uint32_t t : times) {
        __time64_t value = t;
        tm local{};
        ASSERT_EQ(0, _localtime64_s(&local, &value));
        char day[16], stamp[40];
        strftime(day, sizeof(day), "%Y-%m-%d", &local);
        strftime(stamp, sizeof(stamp), "<time datetime=\"%Y-%m-%dT%H:%M\">", &local);
        EXPECT_NE(std::string::npos, page.find(stamp)) << t;
        EXPECT_NE(std::string::npos, page.find(std::string("<h2 class=\"day\" id=\"d") + day + "\">")) << t;
    }
}

TEST_F(HtmlArchiveOnTable, StopsWhenCancelledAndStillWritesTheIndex) {
    TableConversation a, b;
    a.conversation = {0, 1, L"A", L""};
    b.conversation = {0, 2, L"B", L""};
    for (int i = 0; i < 30; ++i) {
        a.messages.push_back(TextMsg("A", 1600000000 + i, "a"));
        b.messages.push_back(TextMsg("B", 1600000000 + i, "b"));
    }
    m_source.table = {a, b};
    struct Stopping final : I_HtmlArchiveSource {
        C_TableSource* inner;
        C_HtmlArchiveProgress* progress;
        int seen = 0;
        void ListConversations(int kind, std::vector<HtmlConversation>& out) override {
            inner->ListConversations(kind, out);
        }
        bool ReadMessages(const HtmlConversation& c, const std::function<bool(const char*)>& sink) override {
            return inner->ReadMessages(c, [&](const char* xml) {
                if (++seen == 15) progress->stop = true;
                return sink(xml);
            });
        }
    } stopping;
    stopping.inner = &m_source;
    stopping.progress = &m_progress;
    const HtmlArchiveResult r = WriteHtmlArchive(stopping, m_options, m_progress);
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(r.written);
    EXPECT_EQ(14u, r.messages);
    EXPECT_FALSE(Exists(L"0\\2-1.html"));
}

TEST_F(HtmlArchiveOnTable, AFolderThatCannotBeMadeIsAFailureNotACrash) {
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
    for (int i = 0; i < 24; ++i) c.messages.push_back(TextMsg("A", 1600000000 + i * 7200, "m" + std::to_string(i)));
    // The user's own message, and a text that would end a script or a line.
    c.messages.push_back("<MsgUI SenderId=\"9\" SenderName=\"me\" SendTime=\"1600200000\"><Message><MsgText>" +
                         Xml("end</script>\"\xE2\x80\xA8x") + "</MsgText></Message></MsgUI>");
    m_source.table = {c};
    m_options.ownUserId = 9;
    m_options.account = L"张伟 <9>";
    const HtmlArchiveResult r = WriteHtmlArchive(m_source, m_options, m_progress);
    ASSERT_TRUE(r.written);
    EXPECT_EQ(3, r.pages);
    EXPECT_TRUE(r.failures.empty());

    // Every message an anchor numbered through the conversation, every day one.
    const std::string p1 = Page(L"0\\5-1.html"), p3 = Page(L"0\\5-3.html");
    EXPECT_NE(std::string::npos, p1.find("<article class=\"m\" id=\"m1\">"));
    EXPECT_NE(std::string::npos, p1.find("href=\"#m1\""));
    EXPECT_NE(std::string::npos, p3.find("<article class=\"m\" id=\"m21\">"));
    EXPECT_NE(std::string::npos, p3.find("<article class=\"m me\" id=\"m25\">"));
    EXPECT_EQ(std::string::npos, p1.find(" me\""));
    EXPECT_NE(std::string::npos, p3.find("href=\"5-list.html\">页面列表</a>"));
    EXPECT_NE(std::string::npos, p3.find("href=\"5-1.html\">第一页</a>"));
    EXPECT_NE(std::string::npos, p1.find("<details class=\"days\"><summary>本页日期</summary> <a href=\"#d"));
    for (const std::string* page : {&p1, &p3}) {
        EXPECT_NE(std::string::npos, page->find("帐号 <span dir=\"auto\">张伟 &lt;9&gt;</span> · Tovel "));
        EXPECT_NE(std::string::npos, page->find("（时间均为 UTC"));
    }

    // The page list: each page with its days, each day to where it begins.
    const std::string list = Page(L"0\\5-list.html");
    EXPECT_NE(std::string::npos, list.find("'strict-dynamic'"));
    EXPECT_NE(std::string::npos, list.find("<a href=\"5-3.html\">第 3 页</a>"));
    EXPECT_NE(std::string::npos, list.find("href=\"5-3.html\">最后一页（最新）</a>"));
    EXPECT_NE(std::string::npos, list.find("form id=\"datejump\""));
    size_t dayLinks = 0;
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
    EXPECT_NE(std::string::npos, list_js.find("[\"0-5\",\"0/5-\",\"Talk\",\"会话消息\"]\n],[\"search/1.js\"]);"));
    const std::string part = Page(L"search\\1.js");
    EXPECT_EQ(0u, part.find("\xEF\xBB\xBFtovelSearch.add(\"0-5\",["));
    EXPECT_NE(std::string::npos, part.find(",\"A\",\"m0\"]"));
    EXPECT_NE(std::string::npos, part.find("[3,25,"));
    EXPECT_NE(std::string::npos, part.find("\"me\",\"end\\u003c/script\\u003e\\u0022\\u2028x\"]"));
    EXPECT_EQ(std::string::npos, part.find("</script"));
}

TEST_F(HtmlArchiveOnTable, TheSearchIndexComesInPartsOfBoundedSize) {
    TableConversation a, b;
    a.conversation = {1, 8, L"Long", L""};
    b.conversation = {0, 9, L"Short", L""};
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
    EXPECT_LT(one.size(), tovel::C_HtmlSearchParts::kPartBytes + 2 * tovel::C_HtmlSearchParts::kMaxTextBytes);
    EXPECT_EQ(one.size() - 5, one.rfind("\n]);\n"));
    EXPECT_EQ(3u, one.find("tovelSearch.add(\"0-9\",[\n[1,1,"));
    EXPECT_NE(std::string::npos, one.find("]);\ntovelSearch.add(\"1-8\",[\n[1,1,"));
    EXPECT_EQ(3u, two.find("tovelSearch.add(\"1-8\",["));
    EXPECT_NE(std::string::npos, two.find(",100,"));
    EXPECT_EQ(two.size() - 5, two.rfind("\n]);\n"));
    EXPECT_NE(std::string::npos, Page(L"search\\index.js").find("],[\"search/1.js\",\"search/2.js\"]);"));
    // One page: no page list; the index links the page itself.
    EXPECT_FALSE(Exists(L"0\\9-list.html"));
    EXPECT_EQ(std::string::npos, Page(L"0\\9-1.html").find("页面列表"));
}

}  // namespace
