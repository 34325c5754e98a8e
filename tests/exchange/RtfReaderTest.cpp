// A transcript read back by the platform's RichEdit control: what the user
// sees when opening the file must be the messages' text.
#include <gtest/gtest.h>

#include <windows.h>
#include <richedit.h>

#include <iterator>
#include <string>

#include "exchange/ExchangeJobs.h"
#include "tests/support/RtfTestSupport.h"

using namespace exchangetest;

namespace {

struct StreamSource {
    const std::string* bytes;
    size_t offset;
};

DWORD CALLBACK ReadStream(DWORD_PTR cookie, LPBYTE buffer, LONG wanted, LONG* got) {
    auto* source = reinterpret_cast<StreamSource*>(cookie);
    size_t n = std::min(static_cast<size_t>(wanted), source->bytes->size() - source->offset);
    memcpy(buffer, source->bytes->data() + source->offset, n);
    source->offset += n;
    *got = static_cast<LONG>(n);
    return 0;
}

// The text RichEdit shows for an RTF document (paragraphs end in "\r").
std::wstring RichEditText(const std::string& rtf) {
    HMODULE module = LoadLibraryW(L"riched20.dll");
    EXPECT_NE(nullptr, module);
    HWND edit = CreateWindowExW(0, RICHEDIT_CLASSW, L"", ES_MULTILINE | WS_POPUP, 0, 0, 400, 300, nullptr, nullptr,
                                nullptr, nullptr);
    EXPECT_NE(nullptr, edit);
    if (!edit) return L"";
    StreamSource source{&rtf, 0};
    EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&source), 0, ReadStream};
    SendMessageW(edit, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
    int length = GetWindowTextLengthW(edit);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(SendMessageW(edit, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]))));
    DestroyWindow(edit);
    return text;
}

TEST(RtfReaderTest, RichEditShowsTheMessages) {
    std::wstring folder = MakeTestFolder(L"richedit");
    C_FakeMsgMgr messages;
    const std::string ui = "<MsgUI SenderName=\"张三\" UserCode=\"zs\" SendTime=\"1425200700\">";
    messages.texts = {ui + "<Message><MsgText>你好 {世界} \\ 再见\tx\nline2</MsgText><MsgImage Name=\"图.png\"/>"
                           "</Message></MsgUI>",
                      "<MsgUI><AlertMsg><AlertText>通知</AlertText></AlertMsg></MsgUI>"};
    ExportRequest request;
    request.path = folder + L"t.rtf";
    request.pMsgMgr = &messages;
    request.mode = kExportModeRtf;
    request.headerFormat = L"%s会话%s%s成员%s%s时间%s%s";
    ASSERT_EQ(2, WriteRtfTranscript(request));

    std::string when = LocalMinute(1425200700);
    // WM_GETTEXT ends paragraphs in CR LF; line breaks inside one (\'0d, \'0a) are
    // not shown by this reader.
    std::wstring expected = L"\r\n/*会话成员时间*/\r\n张三(zs)    " + std::wstring(when.begin(), when.end()) +
                            L"\r\n  你好 {世界} \\ 再见\txline2\r\n  <图.png>\r\n  通知";
    EXPECT_EQ(expected, RichEditText(ReadFileBytes(request.path)));
    RemoveFolder(folder);
}

// Characters code page 936 lacks reach the reader as \u, so it shows the text
// itself: outside the basic plane, Hangul, Latin letters, quotes; a "?" of
// the text stays a "?".
TEST(RtfReaderTest, RichEditShowsCharactersTheCodePageLacks) {
    std::wstring folder = MakeTestFolder(L"richedit");
    const struct {
        const char* utf8;
        const wchar_t* shown;
    } kCases[] = {
        {"\xF0\x9F\x98\x80 \xF0\xA0\x80\x80", L"\U0001F600 \U00020000"},  // emoji, CJK beyond the basic plane
        {"\xED\x95\x9C\xEA\xB8\x80?", L"\uD55C\uAE00?"},                  // Hangul, then a "?"
        {"\xC2\xAB\xE4\xB8\xAD\xC2\xBB Stra\xC3\x9F"
         "e",
         L"\u00AB\u4E2D\u00BB Stra\u00DF"
         L"e"},
        {"\xC3\x80 \xC2\xB2 \xE2\x82\xAC", L"\u00C0 \u00B2 \u20AC"},
    };
    C_FakeMsgMgr messages;
    std::wstring expected = L"\r\n";  // the empty header line
    const std::string when = LocalMinute(1425200700);
    for (const auto& c : kCases) {
        messages.texts.push_back(
            "<MsgUI SenderName=\"\xEA\xB9\x80\" UserCode=\"k\" SendTime=\"1425200700\"><Message><MsgText>" +
            std::string(c.utf8) + "</MsgText></Message></MsgUI>");
        expected += L"\r\n\uAE40(k)    " + std::wstring(when.begin(), when.end()) + L"\r\n  " + c.shown;
    }
    ExportRequest request;
    request.path = folder + L"t.rtf";
    request.pMsgMgr = &messages;
    request.mode = kExportModeRtf;
    ASSERT_EQ(static_cast<int>(std::size(kCases)), WriteRtfTranscript(request));
    EXPECT_EQ(expected, RichEditText(ReadFileBytes(request.path)));
    RemoveFolder(folder);
}

}  // namespace
