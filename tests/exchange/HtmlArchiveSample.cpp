// Writes two web page archives for the browser test (html_archive_in_browser.sh):
//   OUT\demo\     every record kind of small demo data, read through the engine
//   OUT\hostile\  a table of hostile messages, names and file paths
//   OUT\update\   a table exported, then updated after deletions and new messages
// and what the pages must show: OUT\demo-expect.txt and OUT\hostile-expect.txt
// (one message a line: the hex of its first text, or "-").
// Usage: html_archive_sample OUT_FOLDER
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "demo/DemoData.h"
#include "exchange/HtmlArchive.h"
#include "exchange/MsgXmlDocument.h"
#include "base/Convert.h"
#include "base/PathTokens.h"
#include "tests/exchange/HtmlArchiveTestSupport.h"

using namespace htmltest;

namespace {

// One user id ties the demo data, the login tokens, the engine's login attribute and the archive's
// own-user setting together; the demo archive's files folder is the files root followed by this id
// and a backslash.
constexpr uint32_t kUserId = 88002;

// Each byte becomes two lowercase digits, high half first: "A" (0x41) gives "41", and the byte
// 0xE4 gives "e4". Taking bytes as unsigned char keeps bytes of 0x80 and above from going negative
// when shifted. An empty text gives "-", the marker the expect files use for a message without
// text.
std::string Hex(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out.empty() ? "-" : out;
}

// The first text of a message as the page shows it, or "" without one.
std::string FirstText(const std::string& fragment) {
    // The fragment is wrapped in one MsgRich root so that it parses as a single document.
    C_MsgXmlDocument document;
    const std::string wrapped = "<MsgRich>" + fragment + "</MsgRich>";
    // The fast parser goes first and TinyXml is the fallback. A fragment that neither parser
    // accepts yields "", which Hex writes as "-".
    if (!document.ParseFast(wrapped.c_str()) && !document.ParseWithTinyXml(wrapped.c_str())) return "";
    // Depth-first: the first text element of the first MsgUI's body.
    const uint32_t ui = document.FirstChild(document.At(0), "MsgUI");
    // A document without a MsgUI under the root has no text.
    if (ui == C_MsgXmlDocument::kNone) return "";
    // Only the first child that is one of the four message bodies is looked at. Its first
    // text-kind element decides the result, and an element that doesn't start with a text node
    // gives "". A body with no text element returns "" without going on to later bodies.
    for (uint32_t body = document.At(ui).firstChild; body != C_MsgXmlDocument::kNone;
         body = document.At(body).nextSibling) {
        const std::string_view n = document.At(body).name;
        if (n != "Message" && n != "SmsMsg" && n != "BroMsg" && n != "AlertMsg") continue;
        for (uint32_t e = document.At(body).firstChild; e != C_MsgXmlDocument::kNone; e = document.At(e).nextSibling) {
            const auto& el = document.At(e);
            if (el.name == "MsgText" || el.name == "SmsText" || el.name == "AlertText" || el.name == "BroText")
                return el.firstNodeIsText ? std::string(el.text) : std::string();
        }
        return "";
    }
    return "";
}

// The engine is asked for the interface by its id, and any result other than YVO_OK gives null, so
// callers only test for null. Each pointer obtained this way is released at the end of
// DemoArchive.
template <class I>
I* Query(I_YVOEngine* engine, const wchar_t* iid) {
    I* p = nullptr;
    return engine->QueryInterface(iid, reinterpret_cast<void**>(&p)) == YVO_OK ? p : nullptr;
}

// Callback for GetSessionMessageTexts: the context is the expect string, and each message adds one
// line with the hex of its first text. It returns 1 for every message.
int CollectText(const char* xml, void* context) {
    auto* lines = static_cast<std::string*>(context);
    *lines += Hex(FirstText(xml)) + "\n";
    return 1;
}

// Returns the folder of the running executable with its trailing backslash. With no backslash in
// the path, find_last_of gives npos, npos + 1 wraps to 0, and the result is empty.
std::wstring ExeFolder() {
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring folder(exe);
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

// Prints one summary line per archive, then one line per failure with what failed and why.
void Report(const wchar_t* what, const HtmlArchiveResult& r) {
    wprintf(L"%ls: written %d, conversations %d, pages %d, messages %llu, attachments %d, failures %u\n", what,
            r.written ? 1 : 0, r.conversations, r.pages, static_cast<unsigned long long>(r.messages), r.attachments,
            static_cast<unsigned>(r.failures.size()));
    for (const HtmlArchiveFailure& f : r.failures) wprintf(L"  failed: %ls: %ls\n", f.what.c_str(), f.reason.c_str());
}

// Generates the demo data under OUT\data and points Yvo_Data, Yvo_Files and the login tokens at
// it. It then loads YvoEngine.dll from the executable's folder and writes the archive through an
// engine-backed source. The result is the archive's written flag.
bool DemoArchive(const std::wstring& out) {
    demo::DemoOptions options;
    options.dataRoot = out + L"data\\Yvo_Data\\";
    options.filesRoot = out + L"data\\Yvo_Files\\";
    options.receivedRoot = out + L"data\\Received\\";
    options.sentFolder = out + L"data\\Sent\\";
    options.userId = kUserId;
    options.messages = 400;
    options.sessions = 6;
    options.files = 6;
    options.fileBytes = 64;
    options.seed = 5;
    options.endTime = 1765000000;
    demo::DemoSummary summary;
    std::wstring error;
    if (!demo::GenerateDemoData(options, summary, error)) {
        fwprintf(stderr, L"demo data: %ls\n", error.c_str());
        return false;
    }
    SetEnvironmentVariableW(L"Yvo_Data", options.dataRoot.c_str());
    SetEnvironmentVariableW(L"Yvo_Files", options.filesRoot.c_str());
    SetLoginTokens(L"zhangwei", kUserId);
    HMODULE dll = LoadLibraryW((ExeFolder() + L"YvoEngine.dll").c_str());
    auto create = dll ? reinterpret_cast<PFN_YvoCreateInterface>(
                            reinterpret_cast<void*>(GetProcAddress(dll, "YvoCreateInterface")))
                      : nullptr;
    I_YVOEngine* engine = nullptr;
    // Without the DLL, its export or a created engine, the demo archive fails.
    if (!create || create(YVO_IID_ENGINE, reinterpret_cast<void**>(&engine)) != YVO_OK) {
        fwprintf(stderr, L"engine not available\n");
        return false;
    }
    engine->SetAttributeInt(L"$(LoginId)", static_cast<int>(kUserId));
    C_EngineArchiveSource::Services services;
    services.contacts = Query<I_YVOContacts>(engine, YVO_IID_ENGINE_CONTACTS);
    services.msgMgr = Query<I_YVOMsgMgr>(engine, YVO_IID_ENGINE_MSGMGR);
    services.sessionMgr = Query<I_YVOSessionMgr>(engine, YVO_IID_ENGINE_SESSIONMGR);
    services.fileMgr = Query<I_YVOFileMgr>(engine, YVO_IID_ENGINE_FILEMGR);
    services.smsMgr = Query<I_YVOSmsMgr>(engine, YVO_IID_ENGINE_SMSMGR);
    // All five engine services are needed for the engine source.
    if (!services.contacts || !services.msgMgr || !services.sessionMgr || !services.fileMgr || !services.smsMgr)
        return false;
    services.contacts->Initialize(1);

    // This Emoticon folder with its "smile" image is also the emoticon folder of the hostile
    // archive. wmain runs DemoArchive first, so the hostile messages' "smile" emoticon can be
    // found there.
    CreateDirectoryW((out + L"Emoticon").c_str(), nullptr);
    WriteBytes(out + L"Emoticon\\smile.png", TinyPng());

    HtmlArchiveOptions archive;
    archive.folder = out + L"demo\\";
    archive.kinds = {0, 1, 2, 3, 4, 5, 6, 7};
    archive.filesFolder = options.filesRoot + std::to_wstring(kUserId) + L"\\";
    archive.trustedFolders = {options.filesRoot, options.receivedRoot, options.sentFolder};
    archive.emoticonFolder = out + L"Emoticon";
    // The 400 demo messages spread over 6 sessions, so the larger sessions take more than one page
    // of 100.
    archive.messagesPerPage = 100;
    archive.ownUserId = kUserId;
    C_EngineArchiveSource source(services, kUserId);
    C_HtmlArchiveProgress progress;
    const HtmlArchiveResult result = WriteHtmlArchive(source, archive, progress);
    Report(L"demo", result);

    // The largest session's messages in order, and which page set holds them.
    SessionInfo info{};
    services.sessionMgr->GetSessionInfo(summary.largestSession, &info);
    // Groups and discussions give page set 1 and every other session kind gives 0. The first
    // expect line, "pages kind/session", names which page set holds the session.
    const int kind = info.sessionKind == kSessionKindGroup || info.sessionKind == kSessionKindDiscussion ? 1 : 0;
    std::string expect = "pages " + std::to_string(kind) + "/" + std::to_string(summary.largestSession) + "\n";
    // Then one hex line is added per message of the largest session, in the order the message
    // service calls back.
    services.msgMgr->GetSessionMessageTexts(summary.largestSession, CollectText, &expect);
    WriteBytes(out + L"demo-expect.txt", expect);

    // The services are released in reverse order of their query, and the engine goes last.
    services.smsMgr->Release();
    services.fileMgr->Release();
    services.sessionMgr->Release();
    services.msgMgr->Release();
    services.contacts->Release();
    engine->Release();
    return result.written;
}

// The browser test compares the page's first text of each stored message against its `shown` text,
// in table order.
struct HostileCase {
    std::string fragment;  // the stored message
    std::string shown;     // its first text as the page must show it
};

// Three real files are written, and one conversation (kind 0, id 42) with a hostile title and
// member list is built from the cases. The expect file is written, then the archive is made with
// only the hostile-files folder trusted. Success needs exactly 3 attachments: the three files the
// database ties to the "good files" message.
bool HostileArchive(const std::wstring& out) {
    const std::wstring files = out + L"hostile-files\\";
    CreateDirectoryW(files.c_str(), nullptr);
    WriteBytes(files + L"plain.txt", "reserved name");
    WriteBytes(files + L"报告 #1 %20.txt", "odd name");
    WriteBytes(files + L"photo.png", TinyPng());
    // The folder as UTF-8, escaped with Xml so it can be spliced into FilePath attributes.
    const std::string filesUtf8 = Xml(tovel::ToUtf8(files));
    const std::string pwn = "document.body.setAttribute('data-pwned','1')";
    // 50000 'A' bytes followed by 50000 three-byte characters make a 200000-byte text.
    std::string longText(50000, 'A');
    for (int i = 0; i < 50000; ++i) longText += "\xE4\xB8\xAD";  // 中

    // The last case never closes its elements, so its expected text is "" and its expect line is
    // "-".
    std::vector<HostileCase> cases = {
        {TextMsg("Ann", 1700000000, "<script>" + pwn + "</script>"), "<script>" + pwn + "</script>"},
        {TextMsg("Ann", 1700000060, "<img src=x onerror=\"" + pwn + "\">"), "<img src=x onerror=\"" + pwn + "\">"},
        {TextMsg("Ann", 1700000120, "<a href=\"javascript:" + pwn + "\">click</a> <a href=file:///C:/>f</a>"),
         "<a href=\"javascript:" + pwn + "\">click</a> <a href=file:///C:/>f</a>"},
        {TextMsg("Ann", 1700000180, "</div><style>body{display:none;background:url(http://127.0.0.1:9/x)}</style>"),
         "</div><style>body{display:none;background:url(http://127.0.0.1:9/x)}</style>"},
        {TextMsg("Ann", 1700000240, "x' onmouseover='" + pwn + "' y=\"z"), "x' onmouseover='" + pwn + "' y=\"z"},
        {TextMsg("Ann", 1700000300, "broken \xC3\x28 utf-8 \xFF end"), "broken \xEF\xBF\xBD( utf-8 \xEF\xBF\xBD end"},
        {TextMsg("Ann", 1700000360, longText), longText},
        {TextMsg("Ann", 1700000420, "line one\n  line two\ttab\n\n   spaced"),
         "line one\n  line two\ttab\n\n   spaced"},
        {TextMsg("Ann", 1700000480, "中文 and English mixed 混合"), "中文 and English mixed 混合"},
        {TextMsg(
             "Ann", 1700000540,
             "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85 abc"),
         "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85 abc"},
        {TextMsg("Ann", 1700000600, "emoji \xF0\x9F\x98\x80\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"),
         "emoji \xF0\x9F\x98\x80\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"},
        // Hostile sender names, emoticon names and file paths: no markup, no link.
        {Msg("\"><script>" + pwn + "</script><b x=\"", 1700000660,
             "<MsgText>from a hostile name</MsgText><MsgEmot Name=\"../../x&quot; onerror=&quot;" + Xml(pwn) +
                 "\"/>"
                 "<MsgEmot Name=\"smile\"/>"),
         "from a hostile name"},
        {Msg("Bob", 1700000720,
             "<MsgText>links</MsgText>"
             "<MsgAnnex Name=\"javascript:alert(1)\" FilePath=\"javascript:alert(1)\"/>"
             "<MsgAnnex Name=\"win.ini\" FilePath=\"file:///C:/windows/win.ini\"/>"
             "<MsgAnnex Name=\"sys\" FilePath=\"C:\\windows\\win.ini\"/>"
             "<MsgAnnex Name=\"up\" FilePath=\"" +
                 filesUtf8 +
                 "..\\..\\secret.txt\"/>"
                 "<MsgAnnex Name=\"unc\" FilePath=\"\\\\server\\share\\a.txt\"/>"
                 "<MsgImage Name=\"remote.png\" FilePath=\"http://127.0.0.1:9/x.png\"/>"),
         "links"},
        {Msg("Bob", 1700000780,
             "<MsgText>good files</MsgText>"
             "<MsgAnnex Name=\"CON.txt\" FilePath=\"" +
                 filesUtf8 +
                 "plain.txt\" Size=\"13\"/>"
                 "<MsgAnnex Name=\"odd\" FilePath=\"" +
                 filesUtf8 + Xml("报告 #1 %20.txt") +
                 "\"/>"
                 "<MsgImage Name=\"photo.png\" FilePath=\"" +
                 filesUtf8 + "photo.png\"/>"),
         "good files"},
        {"<MsgUI SenderName=\"x\"><Message><MsgText>not closed", ""},
    };
    C_TableSource source;
    TableConversation talk;
    talk.conversation.kind = 0;
    talk.conversation.id = 42;
    talk.conversation.title = tovel::FromUtf8("<img src=x onerror=\"" + pwn + "\">");
    talk.conversation.members = L"</td><script>alert(1)</script>";
    // The header "hostile 0/42" names the conversation's kind and id. One hex line per case
    // follows, in the order the messages are added with ids 1, 2, 3 and so on.
    std::string expect = "hostile 0/42\n";
    uint64_t id = 0;
    for (const HostileCase& c : cases) {
        talk.messages.push_back(TableMessage(c.fragment, ++id, 7));
        expect += Hex(c.shown) + "\n";
    }
    // The database ties these files to the message that names them; the
    // others are claims of the message alone.
    for (TableMessage& m : talk.messages)
        if (m.xml.find("good files") != std::string::npos)
            m.files = {{files + L"plain.txt", L"plain.txt", false},
                       {files + tovel::FromUtf8("报告 #1 %20.txt"), L"", false},
                       {files + L"photo.png", L"photo.png", false}};
    source.table.push_back(talk);
    WriteBytes(out + L"hostile-expect.txt", expect);

    HtmlArchiveOptions archive;
    archive.folder = out + L"hostile\\";
    archive.kinds = {0};
    archive.trustedFolders = {files};
    // The files folder is set to a path under OUT that nothing here creates.
    archive.filesFolder = out + L"nowhere\\Yvo_Files\\1\\";
    archive.emoticonFolder = out + L"Emoticon";
    archive.account = L"<b>帐号</b>";
    C_HtmlArchiveProgress progress;
    const HtmlArchiveResult result = WriteHtmlArchive(source, archive, progress);
    Report(L"hostile", result);
    // 3 attachments is the count of the "good files" message, which is the only message given
    // database-tied files.
    return result.written && result.attachments == 3;
}

// An archive exported, then updated after the client deleted messages (and
// a whole conversation) and new ones came: OUT\update\, with what its
// conversation's pages must show in OUT\update-expect.txt.
bool UpdatedArchive(const std::wstring& out) {
    // The first export holds conversation 77 (six messages, two pages at four a page) and
    // conversation 78. Conversation 77 then loses its two oldest messages and its newest one and
    // gains three, 78 is dropped and group 79 is added. The second export goes into the same
    // folder and must report an update.
    C_TableSource source;
    TableConversation talk, gone, added;
    talk.conversation = {0, 77, L"更新的会话", L""};
    for (int i = 0; i < 6; ++i)
        talk.messages.push_back(TextMsg("Ann", 1700000000 + i * 60, "kept " + std::to_string(i)));
    gone.conversation = {0, 78, L"已删除的会话", L""};
    gone.messages = {TextMsg("Bob", 1690000000, "only in the archive")};
    source.table = {talk, gone};
    HtmlArchiveOptions archive;
    archive.folder = out + L"update\\";
    archive.kinds = {0, 1};
    archive.messagesPerPage = 4;
    C_HtmlArchiveProgress first;
    const HtmlArchiveResult exported = WriteHtmlArchive(source, archive, first);
    Report(L"update (first export)", exported);

    // The client deleted the two oldest, the newest and a whole conversation; three came.
    std::string expect = "update 0/77\n";
    // The expect lines are taken before the deletions, so all six original messages are listed and
    // the three new ones follow. The updated pages are expected to still show the deleted
    // messages.
    for (const TableMessage& m : talk.messages) expect += Hex(FirstText(m.xml)) + "\n";
    talk.messages.erase(talk.messages.begin(), talk.messages.begin() + 2);
    talk.messages.pop_back();
    for (int i = 0; i < 3; ++i) {
        talk.messages.push_back(TextMsg("Ann", 1700001000 + i * 60, "new " + std::to_string(i)));
        expect += Hex(FirstText(talk.messages.back().xml)) + "\n";
    }
    added.conversation = {1, 79, L"新的群", L""};
    added.messages = {TextMsg("Cy", 1700002000, "a new group")};
    source.table = {talk, added};
    WriteBytes(out + L"update-expect.txt", expect);
    C_HtmlArchiveProgress second;
    const HtmlArchiveResult updated = WriteHtmlArchive(source, archive, second);
    Report(L"update", updated);
    // 4 matches the three new messages of conversation 77 plus the one message of the new group.
    return exported.written && updated.written && updated.updated && updated.messages == 4;
}

}  // namespace

// Needs the output folder as its argument and returns 2 without it. A backslash is appended so the
// plain concatenations below form paths. All three archives are attempted even when an earlier one
// fails, and any failure makes the exit code 1.
int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    std::wstring out = argv[1];
    if (out.back() != L'\\') out += L'\\';
    CreateDirectoryW(out.c_str(), nullptr);
    const bool demoOk = DemoArchive(out);
    const bool hostileOk = HostileArchive(out);
    const bool updateOk = UpdatedArchive(out);
    return demoOk && hostileOk && updateOk ? 0 : 1;
}
