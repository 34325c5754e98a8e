// The collect command: header fields and a body that cannot change the command.
#include <gmock/gmock.h>

#include <tinyxml.h>

#include "base/Convert.h"
#include "tests/viewer/ViewerFixture.h"
#include "viewer/CollectCommand.h"

namespace {

// Counts overlapping matches too, since each search restarts one character past the last hit.
int Occurrences(const std::wstring& text, const std::wstring& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(CollectCommandTest, HeaderNamesSenderSessionAndKind) {
    // Kind 1 is expected as IsGroup=0 and kind 8 as IsGroup=1, both under BusinessId=1. The full
    // 32-bit sender and a group id above 32 bits are written whole in decimal, and the body comes
    // back re-serialised ("<MsgUI/>" as "<MsgUI />").
    EXPECT_EQ(
        L"<Cmd Id=208 BusinessId=1 CollectUpdateType=1 SenderId=1001 GroupId=77 IsGroup=0 >"
        L"<MsgUI SenderId=\"1001\"><Message><MsgText>hi</MsgText></Message></MsgUI></Cmd>",
        BuildCollectCommand(1, 1001, 77, L"<MsgUI SenderId=\"1001\"><Message><MsgText>hi</MsgText></Message></MsgUI>"));
    EXPECT_EQ(
        L"<Cmd Id=208 BusinessId=1 CollectUpdateType=1 SenderId=4294967295 GroupId=12884901889 IsGroup=1 >"
        L"<MsgUI /></Cmd>",
        BuildCollectCommand(8, 4294967295u, 12884901889ull, L"<MsgUI/>"));
    // Kind 0 gives no command at all.
    EXPECT_EQ(L"", BuildCollectCommand(0, 1, 2, L"<MsgUI/>"));
}

TEST(CollectCommandTest, HostileContentStaysInsideTheCommand) {
    const wchar_t* const kHostile[] = {
        L"<MsgUI/></Cmd><Cmd Id=1 BusinessId=9>",
        L"</Cmd><Cmd Id=999>",
        L"plain & <text>",
        L"<Other>x</Other>",
        L"<MsgUI>unclosed",
        L"<MsgUI/><MsgUI/>",
        L"<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"b\">]><MsgUI>&a;</MsgUI>",
        L"<MsgUI Text=\"a&quot; IsGroup=1\"><Message><MsgText>&lt;/Cmd&gt;</MsgText></Message></MsgUI>",
    };
    // Each text tries to close the command early, open a second one, break the XML or smuggle in
    // attributes. The command must still hold exactly one opening and one closing Cmd tag and end
    // with the closing one.
    for (const wchar_t* text : kHostile) {
        const std::wstring command = BuildCollectCommand(1, 5, 6, text);
        SCOPED_TRACE(tovel::ToUtf8(text));
        EXPECT_EQ(1, Occurrences(command, L"<Cmd")) << tovel::ToUtf8(command);
        EXPECT_EQ(1, Occurrences(command, L"</Cmd>")) << tovel::ToUtf8(command);
        // Unsigned arithmetic: the result is 0 only when the last "</Cmd>" ends exactly at the end
        // of the command.
        EXPECT_EQ(0u, command.rfind(L"</Cmd>") + 6 - command.size());
        // The body alone is well-formed text or one element.
        const std::wstring body = CollectFragment(text);
        TiXmlDocument document;
        // The fragment is wrapped in a root element so that a body of plain text parses as well.
        document.Parse(tovel::ToUtf8(L"<Body>" + body + L"</Body>").c_str(), nullptr, TIXML_ENCODING_UTF8);
        EXPECT_FALSE(document.Error()) << tovel::ToUtf8(body);
        const TiXmlElement* root = document.RootElement();
        ASSERT_NE(nullptr, root);
        const TiXmlElement* child = root->FirstChildElement();
        // The body is either pure text with no child element or a single MsgUI with no sibling, so
        // a second message or a foreign element never gets through.
        EXPECT_TRUE(!child || (std::string(child->Value()) == "MsgUI" && !child->NextSiblingElement()));
    }
    // Text that is not a message comes back as that text once unescaped.
    TiXmlDocument document;
    document.Parse(tovel::ToUtf8(L"<B>" + CollectFragment(L"</Cmd><Cmd Id=999>") + L"</B>").c_str(), nullptr,
                   TIXML_ENCODING_UTF8);
    ASSERT_NE(nullptr, document.RootElement());
    // The escaped markup parses back to exactly the original characters.
    EXPECT_STREQ("</Cmd><Cmd Id=999>", document.RootElement()->GetText());
}

}  // namespace

// The engine stores what the command carries: the header's fields as built,
// whatever the message holds.
namespace viewertest {
namespace {

class CollectToEngineTest : public ViewerTest {};

TEST_F(CollectToEngineTest, EngineKeepsTheHeaderOfTheCollectedMessage) {
    WriteFixture();
    StartEngine();
    // The second message carries a forged header of its own, with sender and group 666, and the
    // third tries to inject attribute text. All three must be stored under the header built from
    // the call's arguments.
    const std::wstring kMessages[] = {
        L"<MsgUI SenderId=\"2001\"><Message><MsgText>hi</MsgText></Message></MsgUI>",
        L"<MsgUI/></Cmd><Cmd Id=208 BusinessId=9 CollectUpdateType=1 SenderId=666 GroupId=666 IsGroup=1 ><MsgUI/>",
        L"x IsGroup=1 > <y",
    };
    for (const std::wstring& message : kMessages)
        EXPECT_EQ(YVO_OK, m_root->SendCommand(BuildCollectCommand(1, 2001, 11, message).c_str(), 1))
            << tovel::ToUtf8(message);
    m_root.Reset();
    // All three collected messages are stored, each with the arguments' business id, sender and
    // group and marked one-to-one, and only the first holds the hi text.
    EXPECT_EQ(3, QueryInt(clientdb::kMessageDbName, "SELECT count(*) FROM t_collect;"));
    EXPECT_EQ(3, QueryInt(clientdb::kMessageDbName,
                          "SELECT count(*) FROM t_collect WHERE business_id = 1 AND sender = 2001 AND group_id = 11 "
                          "AND is_group = 0;"));
    EXPECT_EQ(1, QueryInt(clientdb::kMessageDbName,
                          "SELECT count(*) FROM t_collect WHERE content LIKE '%<MsgText>hi</MsgText>%';"));
}

}  // namespace
}  // namespace viewertest
