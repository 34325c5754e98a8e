// Message XML to RTF, byte for byte.
#include <gtest/gtest.h>

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <string>
#include <vector>

#include "exchange/ExchangeJobs.h"
#include "exchange/MsgToRtf.h"
#include "exchange/RtfWriter.h"
#include "base/Convert.h"
#include "tests/support/RtfTestSupport.h"

using namespace exchangetest;

namespace {

// The "hexadecimal send time" case expects this same sender line, so its hex value must stay equal
// to this number.
constexpr uint32_t kTime = 1425200700;  // 2015-03-01 09:05 UTC

// The sender line's time as the file holds it: the one space escaped.
std::string TimeRtf(uint32_t seconds = kTime) {
    // Assumes the single space of the time text sits at index 10; that one character becomes its
    // escape \'20.
    std::string text = LocalMinute(seconds);
    return text.replace(10, 1, "\\'20");
}

// Values for AddExportXmlText's last argument. 1 swaps the sender name and user code in the sender
// line, as MsgIdBeforePutsTheUserCodeFirst shows.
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
            // The writer's scope ends before the file is read, so the bytes checked are those it
            // left after finishing.
            C_RtfWriter writer(path);
            EXPECT_TRUE(writer.Open());
            rc = AddExportXmlText(("<MsgRich>" + fragment + "</MsgRich>").c_str(), &writer, msgIdBefore);
        }
        if (result) *result = rc;
        std::string bytes = ReadFileBytes(path);
        // The file must begin with the header: find returns 0. The substr then drops exactly the
        // header's length.
        EXPECT_EQ(0u, bytes.find(kRtfHeader));
        return bytes.substr(std::string(kRtfHeader).size());
    }

    std::wstring m_folder;
};

// Space, CR, LF and every byte outside printable ASCII become \'hh in lower-case hex. Tab becomes
// "\tab " with its space. Backslash and braces get a backslash. Other printable ASCII, such as
// "!~", stays as it is. Empty input adds nothing.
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
        // out starts empty, so it ends holding only this call's output.
        AppendRtfEscaped(c.text, out);
        EXPECT_EQ(c.rtf, out) << "input: " << c.text;
    }
}

// Text the code page holds keeps its bytes; every other UTF-16 unit becomes
// \u with its signed value and the fallback "?" for readers without \u.
TEST(RtfTextTest, UnitsOutsideTheCodePageAsUnicode) {
    const struct {
        const wchar_t* text;
        const char* rtf;
    } kCases[] = {
        {L"a b?{}", "a\\'20b?\\{\\}"},
        {L"\u4E2D\u6587\u00B7\u20AC", "\\'d6\\'d0\\'ce\\'c4\\'a1\\'a4\\'80"},  // 中文·€ are in 936
        {L"\u00DF\u00AB\u00BB", "\\u223?\\u171?\\u187?"},                      // ß«»
        {L"\uD55C\uAE00", "\\u-10916?\\u-20992?"},                             // Hangul
        {L"\U0001F600", "\\u-10179?\\u-8704?"},                                // emoji: both surrogates
        {L"\U00020000x", "\\u-10176?\\u-9216?x"},                              // CJK beyond the basic plane
        {L"\u00C0\u00B2", "\\u192?\\u178?"},  // À ² only have look-alikes in 936 (à, 2)
        {L"\xD800", "\\u-10240?"},            // a lone surrogate
        {L"\u0080\uFFFF", "\\u128?\\u-1?"},
        {L"", ""},
    };
    for (const auto& c : kCases) {
        // Starting from "x" shows the function appends to out rather than replacing it.
        std::string out = "x";
        // The length is passed explicitly, so the text need not end where the terminator is.
        AppendRtfText(c.text, wcslen(c.text), out);
        EXPECT_EQ(std::string("x") + c.rtf, out) << tovel::ToUtf8(c.text);
    }
}

// Each case gives the exact bytes after the header. Every case must report 1, including those that
// write nothing: a failed message, no body, unparsable XML, and a declaration inside the fragment.
TEST_F(RtfConversionTest, MessageTable) {
    // A sender line is \cf1\par, then the name and the user code in parentheses, four escaped
    // spaces and the escaped time. Each body item starts \cf0\par followed by two escaped spaces.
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
        {"white space between elements is not text", ui + "\n <Message>\n  <MsgText>x</MsgText>\n</Message>\n</MsgUI>",
         sender + "\\cf0\\par \\'20\\'20x"},
        {"attributes keep their quotes",
         "<MsgUI\nSenderName='a > b' UserCode=\"U\" SendTime=\"" + std::to_string(kTime) + "\"><Message/></MsgUI>",
         "\\cf1\\par a\\'20>\\'20b(U)\\'20\\'20\\'20\\'20" + TimeRtf()},
        {"CJK", ui + "<Message><MsgText>中文</MsgText></Message></MsgUI>",
         sender + "\\cf0\\par \\'20\\'20\\'d6\\'d0\\'ce\\'c4"},
        {"specials", ui + "<Message><MsgText>\\{x}\tq</MsgText></Message></MsgUI>",
         sender + "\\cf0\\par \\'20\\'20\\\\\\{x\\}\\tab q"},
        {"outside 936", ui + "<Message><MsgText>\xF0\x9F\x98\x80?</MsgText></Message></MsgUI>",
         sender + "\\cf0\\par \\'20\\'20\\u-10179?\\u-8704??"},  // one per UTF-16 unit, then the text's "?"
        {"text, image, text",
         ui + "<Message><MsgText>a</MsgText><MsgImage Name=\"p.png\"/><MsgText>b</MsgText></Message></MsgUI>",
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
        {"empty user code",
         "<MsgUI SenderName=\"S\" SendTime=\"" + std::to_string(kTime) +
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
        {"two MsgUI",
         ui + "<Message><MsgText>1</MsgText></Message></MsgUI>" + ui +
             "<Message><MsgText>2</MsgText></Message></MsgUI>",
         sender + "\\cf0\\par \\'20\\'201" + sender + "\\cf0\\par \\'20\\'202"},
        {"failed message", ui + "<Message><MsgError/><MsgText>x</MsgText></Message></MsgUI>", ""},
        {"no body", ui + "<Unknown/></MsgUI>", ""},
        {"unparsable", ui + "<Message><MsgText>x</Message></MsgUI>", ""},
        {"declaration inside", "<?xml version=\"1.0\"?>" + ui + "</MsgUI>", ""},
    };
    for (const auto& c : kCases) {
        int result = -1;
        // result starts at -1, so the check at the next line only passes once Convert has stored
        // the return value.
        EXPECT_EQ(c.rtf, Convert(c.fragment, SwitchOff, &result)) << c.name;
        EXPECT_EQ(1, result) << c.name;
    }
}

TEST_F(RtfConversionTest, MsgIdBeforePutsTheUserCodeFirst) {
    std::string fragment =
        "<MsgUI SenderName=\"S\" UserCode=\"U\" SendTime=\"" + std::to_string(kTime) + "\"><Message/></MsgUI>";
    // With the switch on, the user code comes first and the name goes in parentheses: U(S).
    EXPECT_EQ("\\cf1\\par U(S)\\'20\\'20\\'20\\'20" + TimeRtf(), Convert(fragment, MsgIdBeforeOn));
}

TEST_F(RtfConversionTest, LongMessageFiles) {
    const struct {
        const char* name;
        std::string content;
        const char* rtf;  // after the sender line
    } kCases[] = {
        {"长.txt", "\xEF\xBB\xBFlong text", "\\cf0\\par \\'20\\'20long\\'20text"},
        {"bom-only.txt", "\xEF\xBB\xBF", "\\cf0\\par \\'20\\'20\\u-257?"},  // kept: U+FEFF, not in 936
        {"zero.txt", std::string("ab\0cd", 5), "\\cf0\\par \\'20\\'20ab"},
        {"empty.txt", "", "\\cf0\\par \\'20\\'20"},
    };
    for (const auto& c : kCases) {
        // The file name is not ASCII, so the path must survive the trip through UTF-8 in the
        // attribute and back.
        std::wstring file = m_folder + tovel::FromUtf8(c.name);
        ASSERT_TRUE(WriteFileBytes(file, c.content));
        std::string fragment = "<MsgUI SenderName=\"S\" UserCode=\"U\"><Message><MsgLong FilePath=\"" +
                               tovel::ToUtf8(file) + "\"/></Message></MsgUI>";
        std::string out = Convert(fragment);
        // Searching for the first \cf0 skips the sender line, which starts with \cf1.
        EXPECT_EQ(c.rtf, out.substr(out.find("\\cf0"))) << c.name;
    }
    // A missing file gives no line; the rest of the message is written.
    std::string out = Convert(
        "<MsgUI><Message><MsgLong FilePath=\"C:\\\\nope\\\\x.txt\"/><MsgText>after</MsgText>"
        "</Message></MsgUI>");
    // A MsgUI with no attributes is also accepted here; only the body after the sender line is
    // compared.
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
    // The header is all that open.rtf holds after Close. A null writer, a null text and a null
    // node add nothing to it.
    EXPECT_EQ(kRtfHeader, ReadFileBytes(m_folder + L"open.rtf"));
    EXPECT_FALSE(Exists(m_folder + L"never.rtf"));
    C_RtfWriter badPath(m_folder + L"no\\such\\folder\\x.rtf");
    // Open fails when the folder does not exist.
    EXPECT_FALSE(badPath.Open());
}

// A whole transcript through the job, to a path outside the ANSI code page,
// against a hand-made file.
TEST_F(RtfConversionTest, TranscriptMatchesTheExpectedFile) {
    // The fake manager hands out these texts in order and counts how many were delivered.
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
    // All three messages are counted, including the one that writes nothing.
    EXPECT_EQ(3, WriteRtfTranscript(request));

    std::wstring data = tovel::FromUtf8(TOVEL_EXCHANGE_TEST_DATA);
    if (data[0] == L'/') data = L"Z:" + data;  // a Unix path of the source tree, as Wine maps it
    std::string expected = ReadFileBytes(data + L"transcript.rtf");
    // An empty read means the data file was not found; the test stops there rather than comparing
    // against nothing.
    ASSERT_FALSE(expected.empty());
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
    size_t at;
    while ((at = expected.find("@TIME@")) != std::string::npos) expected.replace(at, 6, TimeRtf());
    EXPECT_EQ(expected, ReadFileBytes(request.path));
}

struct OutcomeRecorder : I_ExchangeJobCallback {
    // The defaults Nothing and -1 differ from any reported finish, so a job that never calls back
    // fails the checks.
    ExchangeOutcome outcome = ExchangeOutcome::Nothing;
    int count = -1;
    void OnJobFinished(ExchangeOutcome o, int n) noexcept override {
        outcome = o;
        count = n;
    }
};

// A stream on a handle without write access: writes go into the runtime's
// buffer and fail when it is written out, as on a full disk.
FILE* OpenRefusingWrites(const wchar_t* path) {
    // GENERIC_READ only. OPEN_ALWAYS creates the file when it is missing.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    // The descriptor is declared write-only over a read-only handle. Writes are accepted into the
    // buffer, and the failure appears only when the buffer is flushed.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    return fd < 0 ? nullptr : _fdopen(fd, "wb");
}

std::vector<std::wstring> FilesIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"*").c_str(), &found);
    // The loop runs only if FindFirstFileW succeeded.
    for (BOOL more = find != INVALID_HANDLE_VALUE; more; more = FindNextFileW(find, &found))
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
    return names;
}

// A transcript that cannot be written whole is a failure: no partial file is
// left, an earlier file of the name stays as it was, and the run stops.
TEST_F(RtfConversionTest, FailedTranscriptIsReportedAndLeavesNoFile) {
    const std::string ui = "<MsgUI SenderName=\"S\" UserCode=\"U\" SendTime=\"" + std::to_string(kTime) + "\">";
    const std::string one = ui + "<Message><MsgText>hi</MsgText></Message></MsgUI>";
    // A long-message file too large to read: sparse, so it costs no disk.
    const std::wstring longFolder = m_folder + L"long\\";
    CreateDirectoryW(longFolder.c_str(), nullptr);
    const std::wstring huge = longFolder + L"huge.txt";
    {
        HANDLE file = CreateFileW(huge.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, file);
        LARGE_INTEGER size;
        // One byte past kMaxLongMessageBytes, so the file is too large to read as a long message.
        size.QuadPart = static_cast<LONGLONG>(kMaxLongMessageBytes) + 1;
        EXPECT_TRUE(SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && SetEndOfFile(file));
        CloseHandle(file);
    }
    const std::string hugeMessage =
        ui + "<Message><MsgLong FilePath=\"" + tovel::ToUtf8(huge) + "\"/><MsgText>after</MsgText></Message></MsgUI>";
    const std::wstring target = m_folder + L"t.rtf";
    const struct {
        const char* name;
        std::vector<std::string> texts;
        std::wstring path;
        PFN_OpenRtfStream open;
        int delivered;  // messages the run takes before it stops, 0: some before the end
    } kCases[] = {
        {"the close fails", {one, one}, target, &OpenRefusingWrites, 2},
        {"a write fails on the way", std::vector<std::string>(3000, one), target, &OpenRefusingWrites, 0},
        {"a long message too large to read", {one, hugeMessage, one}, target, nullptr, 2},
        {"no folder for the file", {one, one}, m_folder + L"missing\\t.rtf", nullptr, 1},
    };
    // In the case table, two messages fit in the buffer, so both are delivered and the failure
    // comes at the close. With 3000 messages the buffer fills and a write fails partway. The huge
    // file stops the run at the second message. A missing folder stops it after the first.
    for (const auto& c : kCases) {
        // Restored before each case, so every case starts with an earlier file of the target name.
        ASSERT_TRUE(WriteFileBytes(target, "earlier"));
        C_FakeMsgMgr messages;
        messages.texts = c.texts;
        ExportRequest request;
        request.path = c.path;
        request.pMsgMgr = &messages;
        request.mode = kExportModeRtf;
        request.pfnOpenRtf = c.open;
        OutcomeRecorder recorder;
        RunExportJob(request, &recorder);
        EXPECT_EQ(ExchangeOutcome::RtfFailed, recorder.outcome) << c.name;
        EXPECT_EQ("earlier", ReadFileBytes(target)) << c.name;
        // Only t.rtf may remain, so no partial or temporary file is left in the folder.
        EXPECT_EQ(std::vector<std::wstring>{L"t.rtf"}, FilesIn(m_folder)) << c.name;
        if (c.delivered)
            EXPECT_EQ(c.delivered, messages.delivered) << c.name;
        else
            EXPECT_LT(messages.delivered, static_cast<int>(c.texts.size())) << c.name;
    }
    // Written whole, the transcript takes the earlier file's place.
    C_FakeMsgMgr messages;
    messages.texts = {one};
    ExportRequest request;
    request.path = target;
    request.pMsgMgr = &messages;
    request.mode = kExportModeRtf;
    OutcomeRecorder recorder;
    RunExportJob(request, &recorder);
    EXPECT_EQ(ExchangeOutcome::RtfWritten, recorder.outcome);
    EXPECT_EQ(1, recorder.count);
    EXPECT_EQ(0u, ReadFileBytes(target).find(kRtfHeader));
    // The new transcript replaced the earlier file under the same name, and no other file is left.
    EXPECT_EQ(std::vector<std::wstring>{L"t.rtf"}, FilesIn(m_folder));
}

// No messages, or no manager at all, returns -1 and creates no file.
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
    // Each %s takes the next string in order. A %s left with no string becomes empty, so
    // "a%sb%sc%s" with two strings gives "a1b2c".
    EXPECT_EQ(L"a1b2c", tovel::FormatWithStrings(L"a%sb%sc%s", {L"1", L"2"}));
    // %% gives one %. Any other sequence, such as %n, stays as written.
    EXPECT_EQ(L"%n 100% x", tovel::FormatWithStrings(L"%n 100%% %s", {L"x"}));
    // Only the first %d is filled; a later %d stays as written.
    EXPECT_EQ(L"导出 12 条 %d", tovel::FormatWithNumber(L"导出 %d 条 %d", 12));
    EXPECT_EQ(L"", tovel::FormatWithNumber(L"", 3));
}

}  // namespace
