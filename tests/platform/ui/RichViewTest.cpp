// The rich message view: reading message XML, showing it, collecting.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "UiTestSupport.h"
#include "base/Convert.h"
#include "platform/richedit/RichEditExUI.h"

using namespace uitest;
using namespace richview;

namespace {

// Two messages in one document: the first has a hexadecimal send time, coloured bold text and an
// image; the second has an empty UserCode, an attachment whose path names no file, an MsgAuto
// piece and an element the parser does not know.
const char kTwoMessages[] =
    "<MsgRich>"
    "<MsgUI SenderName=\"张三\" UserCode=\"z3\" SenderId=\"1001\" SendTime=\"0x10\">"
    "<Message><MsgText Color=\"#FF0000\" Bold=\"1\">你好 hi</MsgText><MsgImage Name=\"pic.png\"/></Message></MsgUI>"
    "<MsgUI SenderName=\"李四\" UserCode=\"\" SenderId=\"1002\" SendTime=\"20\">"
    "<Message><MsgAnnex Name=\"report.doc\" FilePath=\"C:\\no\\such\\report.doc\"/><MsgAuto>away</MsgAuto>"
    "<Unknown/></Message></MsgUI>"
    "</MsgRich>";

// ParseMsgRich fills one MsgItem per MsgUI element with its sender fields, its decoded pieces and
// the XML text of that element alone.
TEST(MsgRichDocumentTest, ReadsSendersBodiesAndAttachments) {
    std::vector<MsgItem> items;
    ASSERT_TRUE(ParseMsgRich(kTwoMessages, items));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].senderName, L"张三");
    EXPECT_EQ(items[0].senderId, 1001u);
    EXPECT_EQ(items[0].sendTime, 16u);  // hexadecimal "0x10"
    ASSERT_EQ(items[0].pieces.size(), 2u);
    EXPECT_EQ(items[0].pieces[0].text, L"你好 hi");
    EXPECT_TRUE(items[0].pieces[0].hasColor);
    // The Color value "#FF0000" is read as the number 0xFF0000, and hasColor records that a colour
    // was given at all.
    EXPECT_EQ(items[0].pieces[0].color, 0xFF0000u);
    EXPECT_TRUE(items[0].pieces[0].bold);
    // An image piece has no text of its own, so its display text is built from a fixed prefix and
    // the Name attribute.
    EXPECT_EQ(PieceDisplayText(items[0].pieces[1]), L"[图片] pic.png");
    // The first message has no attachment piece, so no file check can make it not ready.
    EXPECT_TRUE(IsMessageReady(items[0]));
    // Each item carries the source text of its own MsgUI element, not the whole document.
    EXPECT_NE(items[0].xml.find("<MsgUI SenderName="), std::string::npos);

    ASSERT_EQ(items[1].pieces.size(), 2u);  // unknown elements are passed over
    // Of MsgAnnex, MsgAuto and Unknown only two pieces remain, and the attachment comes first as
    // it did in the source.
    EXPECT_EQ(items[1].pieces[0].kind, PieceKind::File);
    EXPECT_FALSE(IsMessageReady(items[1]));  // its file is missing
    // The empty UserCode makes the sender line put a fixed marker in the brackets where the first
    // message shows its code.
    EXPECT_NE(FormatSenderLine(items[1]).find(L"李四(无效用户)"), std::wstring::npos);
}

// Each text must be refused and must leave items empty: an MsgUI that is never closed, a wrong
// root element, empty text, and a document cut off before its closing tags.
TEST(MsgRichDocumentTest, RejectsTextThatIsNotAMessageDocument) {
    const char* bad[] = {"<MsgRich><MsgUI></MsgRich>", "<Other/>", "", "<MsgRich><MsgUI>"};
    for (const char* text : bad) {
        std::vector<MsgItem> items;
        EXPECT_FALSE(ParseMsgRich(text, items)) << text;
        EXPECT_TRUE(items.empty());
    }
}

// A real file is written to the temporary folder and an attachment points at it, so the readiness
// check finds the file; the file is deleted at the end.
TEST(MsgRichDocumentTest, AttachmentPresentOnDiskMakesTheMessageReady) {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring path = std::wstring(temp) + L"tovel_rich_ready.txt";
    std::ofstream(std::string(path.begin(), path.end())) << "x";
    const std::string xml = "<MsgRich><MsgUI><Message><MsgAnnex Name=\"a\" FilePath=\"" +
                            std::string(path.begin(), path.end()) + "\"/></Message></MsgUI></MsgRich>";
    std::vector<MsgItem> items;
    ASSERT_TRUE(ParseMsgRich(xml, items));
    EXPECT_TRUE(IsMessageReady(items[0]));
    ::DeleteFileW(path.c_str());
}

// The fixture is also the rich view's notify sink, with both callbacks left empty, so the view has
// a sink without the tests reacting to its calls.
class RichViewTest : public ::testing::Test, public CRichEditExUINotify {
protected:
    static void SetUpTestSuite() {
        CPaintManagerUI::SetResourcePath((CPaintManagerUI::GetInstancePath() + L"TestSkin\\ui").c_str());
    }
    void SetUp() override {
        m_wnd.reset(MakeWindow());
        m_rich = m_wnd->Find<CRichEditExUI>(L"rich");
        ASSERT_NE(m_rich, nullptr);
        // Initialisation runs first; the notify sink, read-only mode and collecting are set on the
        // initialised control.
        m_rich->DoIInit();
        m_rich->SetNotify(this);
        m_rich->SetReadOnly(true);
        m_rich->SetCanCollect(1);
    }
    void TearDown() override {
        ::DestroyWindow(m_wnd->GetHWND());
        m_wnd.reset();
    }
    void OnRichEditNotify(CRichEditExUI*, UINT, WPARAM, LPARAM) override {}
    void OnLinkClick(CRichEditExUI*, int, void*) override {}
    std::unique_ptr<TestWnd> m_wnd;
    CRichEditExUI* m_rich = nullptr;
};

// SetXmlText replaces what is shown and AddXmlText appends; a broken document is refused and
// leaves the count at 4; Reset empties both the count and the plain text.
TEST_F(RichViewTest, ShowsMessagesReplacingOrAppending) {
    const std::wstring xml = tovel::FromUtf8(kTwoMessages);
    ASSERT_TRUE(m_rich->SetXmlText(xml.c_str()));
    EXPECT_EQ(m_rich->GetMessageCount(), 2);
    const std::wstring text = m_rich->GetPlainText();
    // Attachments appear in the plain text as their display text, and the first sender's line has
    // the UserCode z3 in brackets.
    for (const wchar_t* part : {L"张三(z3)", L"你好 hi", L"[图片] pic.png", L"[文件] report.doc", L"李四(无效用户)"})
        EXPECT_NE(text.find(part), std::wstring::npos) << part;
    EXPECT_TRUE(m_rich->AddXmlText(xml.c_str(), 0));
    EXPECT_EQ(m_rich->GetMessageCount(), 4);
    EXPECT_FALSE(m_rich->AddXmlText(L"<MsgRich><broken", 0));
    EXPECT_EQ(m_rich->GetMessageCount(), 4);
    m_rich->Reset(0);
    EXPECT_EQ(m_rich->GetMessageCount(), 0);
    EXPECT_EQ(m_rich->GetPlainText(), L"");
}

TEST_F(RichViewTest, CollectSendsCollectmsgAndKeepsSenderAndReadiness) {
    ASSERT_TRUE(m_rich->SetXmlText(tovel::FromUtf8(kTwoMessages).c_str()));
    m_rich->SetAttribute(L"QSID", L"77");
    EXPECT_EQ(m_rich->GetAttribute(L"QSID"), L"77");

    ::SendMessageW(m_rich->GetNativeWindow(), GetCollectMessageMessage(), 0, 0);
    // The collect message with wParam 0 selects message 0, so GetCollectText reports sender 1001
    // and ready 1, as that message has no missing file.
    tagCollectInfo info = m_rich->GetCollectText();
    EXPECT_EQ(info.uSenderId, 1001u);
    EXPECT_EQ(info.uReady, 1u);
    EXPECT_NE(info.strText.find(L"你好 hi"), std::wstring::npos);

    ::SendMessageW(m_rich->GetNativeWindow(), GetCollectMessageMessage(), 1, 0);
    // wParam 1 selects the second message: sender 1002, and ready 0 because its attachment path
    // does not exist.
    info = m_rich->GetCollectText();
    EXPECT_EQ(info.uSenderId, 1002u);
    EXPECT_EQ(info.uReady, 0u);
    // Index 9 is past the two shown messages, so CollectMessage fails and the notes below hold
    // only indices 0 and 1.
    EXPECT_FALSE(m_rich->CollectMessage(9));
    EXPECT_EQ(m_wnd->Seen(L"collectmsg", true), (std::vector<std::wstring>{L"rich:0", L"rich:1"}));
}

}  // namespace
