// Message XML to RTF, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "exchange/ExchangeJobs.h"
#include "exchange/MsgToRtf.h"
#include "exchange/RtfWriter.h"
#include "host/Convert.h"
#include "tests/exchange/RtfTestSupport.h"

using namespace exchangetest;

namespace {

constexpr uint32_t kTime = 1425200700;  // 2015-03-01 09:05 UTC

// The sender line's time as the file holds it: the one space escaped.
std::string TimeRtf(uint32_t seconds = kTime) {
    std::string text = LocalMinute(seconds);
    return text.replace(10, 1, "\\'20");
}

constexpr int SwitchOff = 0;
constexpr int MsgIdBeforeOn = 1;

class RtfConversionTest : public ::testing::Test {
protected:
    void SetUp() override { m_folder = MakeTestFolder(L"rtf"); }
    void TearDown() override { RemoveFolder(m_folder); }

    // What one wrapped fragment writes after the header; `result` gets the return value.
    std::string Convert(const std::string& fragment, int msgIdBefore = SwitchOff, int* result = nullptr) {
        std::wstring path = m_folder + L"one.rtf";
        int rc;
        {
            C_RtfWriter writer(path);
            EXPECT_TRUE(writer.Open());
            rc = AddExportXmlText(("<MsgRich>" + fragment + "</MsgRich>").c_str(), &writer, msgIdBefore);
        }
        if (result)
            *result = rc;
        std::string bytes = ReadFileBytes(path);
        EXPECT_EQ(0u, bytes.find(kRtfHeader));
        return bytes.substr(std::string(kRtfHeader).size());
    }

    std::wstring m_folder;
};

TEST(RtfEscapeTest, EveryByteClass) {
    const struct {
        const char* text;
        const char* rtf;
    } kCases[] = {
        {"a b", "a\\'20b"},
        {"\t", "\\tab "},
        {"\\{}", "\\\\\\{\\}"},
        {"l1\r\nl2", "l1\\'0d\\'0al2"},
        {"!~", "!~"},
        {"\x7f\x01\xff", "\\'7f\\'01\\'ff"},
        {"\xd6\xd0", "\\'d6\\'d0"},  // one code-page-936 character
        {"", ""},
    };
    for (const auto& c : kCases) {
        std::string out;
        AppendRtfEscaped(c.text, out);
        EXPECT_EQ(c.rtf, out) << "input: " << c.text;
    }
}

TEST_F(RtfConversionTest, MessageTable) {
    const std::string sender = "\\cf1\\par S(U)\\'20\\'20\\'20\\'20" + TimeRtf();
    const std::string ui = "<MsgUI SenderName=\"S\" UserCode=\"U\" SendTime=\"" + std::to_string(kTime) + "\">";
    const struct {
        const char* name;
        std::string fragment;
        std::string rtf;
    } kCases[] = {
        {"text and image", ui + "<Message><MsgText>hi</MsgText><MsgImage Name=\"N\"/></Message></MsgUI>",
         sender + "\\cf0\\par \\'20\\'20hi\\cf0\\par \\'20\\'20<N>"},
        {"multi-line", ui + "<Message><MsgText>a&#13;&#10;b\r\nc\n d  </MsgText></Message></MsgUI>",
         sender + "\\cf0\\par \\'20\\'20a\\'0d\\'0ab\\'0d\\'0ac\\'0a\\'20d\\'20\\'20"},
        {"white space between elements is not text",
         ui + "\n <Message>\n  <MsgText>x</MsgText>\n</Message>\n</MsgUI>", sender + "\\cf0\\par \\'20\\'20x"},
        {"attributes keep their quotes", "<MsgUI\nSenderName='a > b' UserCode=\"U\" SendTime=\"" + std::to_string(kTime) +
                                            "\"><Message/></MsgUI>",
         "\\cf1\\par a\\'20>\\'20b(U)\\'20\\'20\\'20\\'20" + TimeRtf()},
        {"CJK", ui + "<Message><MsgText>中文</MsgText></Message></MsgUI>",
         sender + "\\cf0\\par \\'20\\'20\\'d6\\'d0\\'ce\\'c4"},
        {"specials", ui + "<Message><MsgText>\\{x}\tq</MsgText></Message></MsgUI>",
         sender + "\\cf0\\par \\'20\\'20\\\\\\{x\\}\\tab q"},
        {"outside 936", ui + "<Message><MsgText>\xF0\x9F\x98\x80</MsgText></Message></MsgUI>",
         sender + "\\cf0\\par \\'20\\'20??"},  // one per UTF-16 unit
        {"text, image, text", ui + "<Message><MsgText>a</MsgText><MsgImage Name=\"p.png\"/><MsgText>b</MsgText></Message></MsgUI>",
         sender + "\\cf0\\par \\'20\\'20a\\cf0\\par \\'20\\'20<p.png>\\cf0\\par \\'20\\'20b"},
        {"attachments and emoticons",
         ui + "<Message><MsgEmot Name=\"/wx\"/><MsgVoice Name=\"v\"/><MsgVideo Name=\"m\"/><MsgP2P Name=\"f\"/>"
              "<MsgAnnex Name=\"报告.doc\"/><MsgAnnexAck Ack=\"ok\"/><MsgAuto>auto</MsgAuto></Message></MsgUI>",
         sender + "\\cf0\\par \\'20\\'20</wx>\\cf0\\par \\'20\\'20<v>\\cf0\\par \\'20\\'20<m>\\cf0\\par \\'20\\'20<f>"
                  "\\cf0\\par \\'20\\'20<\\'b1\\'a8\\'b8\\'e6.doc>\\cf0\\par \\'20\\'20ok"},
        {"image without name, ack without value, empty text",
         ui + "<Message><MsgImage/><MsgAnnexAck/><MsgText/></Message></MsgUI>",
         sender + "\\cf0\\par \\cf0\\par \\cf0\\par \\'20\\'20"},
        {"CDATA text", ui + "<Message><MsgText><![CDATA[<b>]]></MsgText></Message></MsgUI>",
         sender + "\\cf0\\par \\'20\\'20<b>"},
        {"empty user code", "<MsgUI SenderName=\"S\" SendTime=\"" + std::to_string(kTime) +
                                "\"><SmsMsg><SmsText>t</SmsText></SmsMsg></MsgUI>",
         "\\cf1\\par S(\\'ce\\'de\\'d0\\'a7\\'d3\\'c3\\'bb\\'a7)\\'20\\'20\\'20\\'20" + TimeRtf() +
             "\\cf0\\par \\'20\\'20t"},
        {"no send time", "<MsgUI SenderName=\"S\" UserCode=\"U\"><BroMsg><BroText>b</BroText></BroMsg></MsgUI>",
         "\\cf1\\par S(U)\\'20\\'20\\'20\\'20" + TimeRtf(0) + "\\cf0\\par \\'20\\'20b"},
        {"hexadecimal send time", "<MsgUI SenderName=\"S\" UserCode=\"U\" SendTime=\"0x54F2D63C\"><Message/></MsgUI>",
         sender},
        {"alert first: no sender line, later body ignored",
         ui + "<Other/><AlertMsg><AlertText>al</AlertText></AlertMsg><Message><MsgText>no</MsgText></Message></MsgUI>",
         "\\cf0\\par \\'20\\'20al"},
        {"two MsgUI", ui + "<Message><MsgText>1</MsgText></Message></MsgUI>" + ui +
                          "<Message><MsgText>2</MsgText></Message></MsgUI>",
         sender + "\\cf0\\par \\'20\\'201" + sender + "\\cf0\\par \\'20\\'202"},
        {"failed message", ui + "<Message><MsgError/><MsgText>x</MsgText></Message></MsgUI>", ""},
        {"no body", ui + "<Unknown/></MsgUI>", ""},
        {"unparsable", ui + "<Message><MsgText>x</Message></MsgUI>", ""},
        {"declaration inside", "<?xml version=\"1.0\"?>" + ui + "</MsgUI>", ""},
    };
    for (const auto& c : kCases) {
        int result = -1;
        EXPECT_EQ(c.rtf, Convert(c.fragment, SwitchOff, &result)) << c.name;
        EXPECT_EQ(1, result) << c.name;
    }
}

TEST_F(RtfConversionTest, MsgIdBeforePutsTheUserCodeFirst) {
    std::string fragment = "<MsgUI SenderName=\"S\" UserCode=\"U\" SendTime=\"" + std::to_string(kTime) +
                           "\"><Message/></MsgUI>";
    EXPECT_EQ("\\cf1\\par U(S)\\'20\\'20\\'20\\'20" + TimeRtf(), Convert(fragment, MsgIdBeforeOn));
}

TEST_F(RtfConversionTest, LongMessageFiles) {
    const struct {
        const char* name;
        std::string content;
        const char* rtf;  // after the sender line
    } kCases[] = {
        {"长.txt", "\xEF\xBB\xBFlong text", "\\cf0\\par \\'20\\'20long\\'20text"},
        {"bom-only.txt", "\xEF\xBB\xBF", "\\cf0\\par \\'20\\'20?"},  // kept: U+FEFF, not in 936
        {"zero.txt", std::string("ab\0cd", 5), "\\cf0\\par \\'20\\'20ab"},
        {"empty.txt", "", "\\cf0\\par \\'20\\'20"},
    };
    for (const auto& c : kCases) {
        std::wstring file = m_folder + tovel::FromUtf8(c.name);
        ASSERT_TRUE(WriteFileBytes(file, c.content));
        std::string fragment = "<MsgUI SenderName=\"S\" UserCode=\"U\"><Message><MsgLong FilePath=\"" +
                               tovel::ToUtf8(file) + "\"/></Message></MsgUI>";
        std::string out = Convert(fragment);
        EXPECT_EQ(c.rtf, out.substr(out.find("\\cf0"))) << c.name;
    }
    // A missing file gives no line; the rest of the message is written.
    std::string out = Convert("<MsgUI><Message><MsgLong FilePath=\"C:\\\\nope\\\\x.txt\"/><MsgText>after</MsgText>"
                              "</Message></MsgUI>");
    EXPECT_EQ("\\cf0\\par \\'20\\'20after", out.substr(out.find("\\cf0")));
}

TEST_F(RtfConversionTest, MissingArgumentsWriteNothing) {
    C_RtfWriter closed(m_folder + L"never.rtf");
    EXPECT_EQ(0, AddExportXmlText("<MsgRich/>", &closed, SwitchOff));
    EXPECT_EQ(0, AddExportXmlText("<MsgRich/>", nullptr, SwitchOff));
    C_RtfWriter open(m_folder + L"open.rtf");
    ASSERT_TRUE(open.Open());
    EXPECT_EQ(0, AddExportXmlText(nullptr, &open, SwitchOff));
    ProcessExportMsgNode(nullptr, &open);
    EXPECT_TRUE(open.Close());
    EXPECT_EQ(kRtfHeader, ReadFileBytes(m_folder + L"open.rtf"));
    EXPECT_FALSE(Exists(m_folder + L"never.rtf"));
    C_RtfWriter badPath(m_folder + L"no\\such\\folder\\x.rtf");
    EXPECT_FALSE(badPath.Open());
}

// A whole transcript through the job, to a path outside the ANSI code page,
// against a hand-made file.
TEST_F(RtfConversionTest, TranscriptMatchesTheExpectedFile) {
    C_FakeMsgMgr messages;
    const std::string ui = "<MsgUI SenderName=\"张三\" UserCode=\"zs\" SendTime=\"" + std::to_string(kTime) + "\">";
    messages.texts = {ui + "<Message><MsgText>你好 {world}</MsgText></Message></MsgUI>",
                      "<?xml version=\"1.0\"?><MsgUI/>",  // counted, no output
                      ui + "<Message><MsgImage Name=\"a.png\"/></Message></MsgUI>"};
    ExportRequest request;
    request.path = m_folder + L"Þórr \u0142\u00F3d\u017A.rtf";  // none of these is in code page 936
    request.pMsgMgr = &messages;
    request.mode = kExportModeRtf;
    request.headerFormat = L"%s会话:%s%s成员:%s%s时间:%s%s";
    EXPECT_EQ(3, WriteRtfTranscript(request));

    std::wstring data = tovel::FromUtf8(TOVEL_EXCHANGE_TEST_DATA);
    if (data[0] == L'/')
        data = L"Z:" + data;  // a Unix path of the source tree, as Wine maps it
    std::string expected = ReadFileBytes(data + L"transcript.rtf");
    ASSERT_FALSE(expected.empty());
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r'))
        expected.pop_back();
    size_t at;
    while ((at = expected.find("@TIME@")) != std::string::npos)
        expected.replace(at, 6, TimeRtf());
    EXPECT_EQ(expected, ReadFileBytes(request.path));
}

TEST_F(RtfConversionTest, EmptySessionCreatesNoFile) {
    C_FakeMsgMgr messages;
    ExportRequest request;
    request.path = m_folder + L"empty.rtf";
    request.pMsgMgr = &messages;
    request.mode = kExportModeRtf;
    EXPECT_EQ(-1, WriteRtfTranscript(request));
    request.pMsgMgr = nullptr;
    EXPECT_EQ(-1, WriteRtfTranscript(request));
    EXPECT_FALSE(Exists(request.path));
}

TEST(FormatTextTest, SkinFormatsAreNotPrintfFormats) {
    EXPECT_EQ(L"a1b2c", tovel::FormatWithStrings(L"a%sb%sc%s", {L"1", L"2"}));
    EXPECT_EQ(L"%n 100% x", tovel::FormatWithStrings(L"%n 100%% %s", {L"x"}));
    EXPECT_EQ(L"导出 12 条 %d", tovel::FormatWithNumber(L"导出 %d 条 %d", 12));
    EXPECT_EQ(L"", tovel::FormatWithNumber(L"", 3));
}

}  // namespace
