// The transcript's quick message reader against TinyXML: the same RTF for
// every message, whether the quick reader takes it or hands it on.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "exchange/MsgToRtf.h"
#include "exchange/MsgXmlDocument.h"
#include "exchange/RtfWriter.h"
#include "tests/support/RtfTestSupport.h"

using namespace exchangetest;

namespace {

// Opening tag shared by the cases. It gives every message a sender name, a user code and a decimal
// send time, so both transcripts carry a sender line to compare.
const std::string kUi = "<MsgUI SenderName=\"张三\" UserCode=\"zs\" SendTime=\"1425200700\">";

// Wraps message content in Message and closes MsgUI. For example, Body("<MsgText>x</MsgText>")
// gives kUi + "<Message><MsgText>x</MsgText></Message></MsgUI>".
std::string Body(const std::string& inner) { return kUi + "<Message>" + inner + "</Message></MsgUI>"; }

// Each test gets a fresh folder for the RTF files the two readers write, and the folder is removed
// afterwards.
class MsgXmlReaderTest : public ::testing::Test {
protected:
    void SetUp() override { m_folder = MakeTestFolder(L"reader"); }
    void TearDown() override { RemoveFolder(m_folder); }

    // The RTF of each fragment, read by `reader`.
    std::vector<std::string> Transcripts(const std::vector<std::string>& fragments, MsgXmlReader reader) {
        // The two readers write to different file names, so the second call of a test never reads
        // the first call's file.
        const std::wstring path = m_folder + (reader == MsgXmlReader::Quick ? L"quick.rtf" : L"tinyxml.rtf");
        {
            C_RtfWriter writer(path);
            EXPECT_TRUE(writer.Open());
            // One converter takes every fragment in order. Any state it keeps between messages is
            // therefore the same in the quick run and the TinyXML run.
            C_MsgToRtf converter(0, reader);
            for (const std::string& fragment : fragments) {
                // The header comes before the first separator. The bytes between two separators
                // are exactly one message's output.
                writer.WriteRaw("\n@\n");  // a separator no escaped line can hold
                // Every fragment must count as converted, including those the quick reader rejects
                // and TinyXML cannot parse.
                EXPECT_EQ(1, converter.Add(("<MsgRich>" + fragment + "</MsgRich>").c_str(), &writer));
            }
        }
        std::string bytes = ReadFileBytes(path);
        std::vector<std::string> out;
        // Starts at the first separator so the header is dropped. Each piece runs from just past a
        // separator (length 3) to the next one or the end. For example, "H\n@\nA\n@\nB" gives "A"
        // and "B".
        for (size_t at = bytes.find("\n@\n"); at != std::string::npos;) {
            size_t next = bytes.find("\n@\n", at + 3);
            out.push_back(bytes.substr(at + 3, next == std::string::npos ? std::string::npos : next - at - 3));
            at = next;
        }
        // A message whose output lost the separator, or held an extra one, shows here as a count
        // mismatch.
        EXPECT_EQ(fragments.size(), out.size());
        return out;
    }

    // The loop bounds stop at the shortest vector. A length mismatch is already reported by
    // Transcripts and cannot index past the end here.
    void ExpectSameTranscripts(const std::vector<std::string>& fragments) {
        std::vector<std::string> quick = Transcripts(fragments, MsgXmlReader::Quick);
        std::vector<std::string> tiny = Transcripts(fragments, MsgXmlReader::TinyXml);
        for (size_t i = 0; i < fragments.size() && i < quick.size() && i < tiny.size(); ++i)
            EXPECT_EQ(tiny[i], quick[i]) << "message: " << fragments[i];
    }

    // Used as a prefix for file names, as in m_folder + L"quick.rtf".
    std::wstring m_folder;
};

// Each case pins which side of the quick/TinyXML boundary it falls on. Then all cases must give
// byte-identical RTF through both readers.
TEST_F(MsgXmlReaderTest, TrickyMessagesGiveTheSameTranscript) {
    const struct {
        std::string fragment;
        bool quick;  // taken by the quick reader rather than handed to TinyXML
    } kCases[] = {
        {Body("<MsgText>你好 world</MsgText><MsgImage Name=\"图.png\"/>"), true},
        {Body("<MsgText>&amp;&lt;&gt;&quot;&apos;&#20320;&#x597D;&#X41;</MsgText>"), false},
        {Body("<MsgText>&amp;&lt;&gt;&quot;&apos;&#20320;&#x597D;&#128512;&amp;#32;</MsgText>"), true},
        {"<MsgUI SendTime='0x54F2D63C' UserCode = \"u&amp;v\"\n\tSenderName='a \"q\" > b'><BroMsg><BroText>b"
         "</BroText></BroMsg></MsgUI>",
         true},
        {"<MsgUI SenderName=\"a\tb\nc\vd\" UserCode=\"x\"y=\"1\"><SmsMsg><SmsText>s</SmsText></SmsMsg></MsgUI>", true},
        {Body("<MsgText><![CDATA[<b> & ]]></MsgText><MsgText><![CDATA[ ]]></MsgText><MsgText><![CDATA[]]></MsgText>"),
         true},
        {Body("<MsgText><Font Color=\"red\"><Font Size=\"9\">x</Font></Font>tail</MsgText><MsgText>a<b/>c</MsgText>"),
         true},
        {Body("<MsgText>  a\tb\r\n c  </MsgText><MsgText> \r\n </MsgText><MsgText>&#32;&#10;&#11;</MsgText>"), true},
        {kUi + "\r\n  <Message >\n <MsgText >x</MsgText >\n</Message\t>\n</MsgUI>", true},
        {Body("<MsgText>a > b = c ' \"</MsgText><MsgAnnex Name=\"a&amp;b\" /><MsgAnnexAck Ack='ok'/>"), true},
        {Body("<MsgText>\xF0\x9F\x98\x80 \xE4\xB8\xAD\xC3\xA9</MsgText><x:y-z.w/>"), true},
        {Body("<MsgError/><MsgText>x</MsgText>"), true},
        {"<Other/><AlertMsg><AlertText>al</AlertText></AlertMsg>" + kUi + "<Message/></MsgUI>", true},
        {Body("<MsgText>x</Message></MsgUI>"), false},                      // unparsable
        {Body("<MsgText>x</MsgTextX></Message></MsgUI>"), false},           // unparsable
        {"<?xml version=\"1.0\"?>" + Body("<MsgText>x</MsgText>"), false},  // unparsable once wrapped
        {Body("<!-- c --><MsgText>a<!-- c -->b</MsgText>"), false},
        {Body("<MsgText>&nbsp;&#0;&#xD800;&#12 ;&#;</MsgText>"), false},
        {Body("<MsgText>&unknown;</MsgText>"), false},
        {Body("<MsgText>a\vb\fc</MsgText>"), false},  // TinyXML folds these
        {Body("<MsgText>\xEF\xBB\xBFlead mark</MsgText><MsgText>x\xEF\xBF\xBE</MsgText>"), false},
        {Body("<MsgText>bad \xE4</MsgText><MsgText>\xE4\xB8</MsgText>"), false},
        {Body("<MsgText>\x80\xFF\xC0\xAF</MsgText>"), false},
        {"<MsgUI SenderName=S UserCode=\"u\"><Message/></MsgUI>", false},    // unquoted
        {"<MsgUI UserCode=\"u\" UserCode=\"v\"><Message/></MsgUI>", false},  // repeated attribute
        {"<MsgUI UserCode=\"\xE4\"><Message/></MsgUI>", false},
        {Body("<消息>x</消息><MsgText>y</MsgText>"), false},
        {Body("<MsgText>a < b</MsgText>"), false},
        {"</MsgRich><MsgRich>" + Body("<MsgText>x</MsgText>"), false},  // trailing nodes
        {Body("<MsgText><![CDATA[open</MsgText>"), false},
    };
    // Collected in table order, so a mismatch in ExpectSameTranscripts is reported with that
    // case's text.
    std::vector<std::string> fragments;
    // One document is reused for every case. Each expectation therefore also shows that an earlier
    // ParseFast leaves nothing that changes the next result.
    C_MsgXmlDocument document;
    for (const auto& c : kCases) {
        fragments.push_back(c.fragment);
        // Wrapped in MsgRich exactly as Transcripts wraps it, so the acceptance tested here is the
        // one met during conversion.
        EXPECT_EQ(c.quick, document.ParseFast(("<MsgRich>" + c.fragment + "</MsgRich>").c_str())) << c.fragment;
    }
    ExpectSameTranscripts(fragments);
}

// Messages broken at random: wherever the quick reader gives up, and wherever
// it goes on, the transcript stays the one TinyXML gives.
TEST_F(MsgXmlReaderTest, DamagedMessagesGiveTheSameTranscript) {
    // Well-formed starting points covering entities, CDATA, single-quoted and hash-prefixed
    // attributes, nested Font and several element kinds.
    const std::string kBases[] = {
        Body("<MsgText>今天 &amp; 明天\r\n见</MsgText><MsgImage Name=\"a.png\"/><MsgAnnexAck Ack=\"1\"/>"),
        "<MsgUI SenderName='李四' UserCode=\"ls\" SendTime=\"#54F2D63C\"><SmsMsg><SmsText><![CDATA[x<y]]></SmsText>"
        "</SmsMsg></MsgUI>",
        Body("<MsgText><Font>f</Font>t</MsgText><MsgEmot Name=\"/wx\"/><MsgText>&#x4E2D;&#25991;</MsgText>"),
    };
    // Pieces aimed at the reader's decision points: delimiters, entities, quotes, white space,
    // CDATA and comment markers, raw high bytes and stray or misplaced tags.
    const char* const kTokens[] = {"<",
                                   ">",
                                   "&",
                                   "&amp;",
                                   "&#32;",
                                   "&#0;",
                                   "\"",
                                   "'",
                                   " ",
                                   "\t",
                                   "\n",
                                   "\v",
                                   "/",
                                   "=",
                                   "<![CDATA[",
                                   "]]>",
                                   "<!--",
                                   "-->",
                                   "\xE4",
                                   "\xE4\xBD\xA0",
                                   "\xEF\xBB\xBF",
                                   "\x80",
                                   "<x>",
                                   "</x>",
                                   "<MsgText>",
                                   "</Message>",
                                   "<MsgError/>",
                                   "</MsgUI>",
                                   "中",
                                   "a b",
                                   "\r\n",
                                   "&#x4E2D;"};
    // A fixed seed makes every run build the same 3000 messages, so a failing case repeats.
    std::mt19937 random(20260216);
    // Gives a value in [0, n). Every caller passes at least 1: std::size of a non-empty array,
    // text.size() + 1, 2 or 4.
    auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
    std::vector<std::string> fragments;
    size_t quick = 0;
    C_MsgXmlDocument document;
    for (int i = 0; i < 3000; ++i) {
        std::string text = kBases[below(std::size(kBases))];
        // One or two edits per message.
        for (size_t edits = 1 + below(2); edits > 0; --edits) {
            // at may equal text.size(). An insert there appends, and an erase there removes
            // nothing because erase clamps its count.
            const size_t at = below(text.size() + 1);
            // One edit in four deletes 1 to 4 bytes, which may cut a tag, an entity or a
            // multi-byte character. The rest insert a token.
            if (below(4) == 0)
                text.erase(at, 1 + below(4));
            else
                text.insert(at, kTokens[below(std::size(kTokens))]);
        }
        quick += document.ParseFast(("<MsgRich>" + text + "</MsgRich>").c_str()) ? 1 : 0;
        fragments.push_back(std::move(text));
    }
    // Both readers must have had their share, or the comparison proves little.
    EXPECT_GT(quick, fragments.size() / 10);
    // With 3000 messages, the quick reader must take more than 300 and fewer than 2700.
    EXPECT_LT(quick, fragments.size() * 9 / 10);
    ExpectSameTranscripts(fragments);
}

}  // namespace
