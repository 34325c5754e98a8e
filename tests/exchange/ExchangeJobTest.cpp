// Export package and import over demo data and the client's engine, and the
// import of crafted packages.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "demo/DemoData.h"
#include "exchange/ExchangeJobs.h"
#include "exchange/HtmlArchive.h"
#include "base/Convert.h"
#include "base/PathTokens.h"
#include "tests/support/RtfTestSupport.h"
#include "tests/support/ZipTestSupport.h"

using namespace exchangetest;

namespace {

// Login id of the demo user. It also names the user's data folder, so with the roots set in SetUp
// the databases live under Yvo_Data\88001\.
constexpr uint32_t kUserId = 88001;

// Holds one interface reference and gives it back on Reset or destruction.
template <class I>
struct Ref {
    I* p = nullptr;
    ~Ref() { Reset(); }
    void Reset() {
        if (p) p->Release();
        p = nullptr;
    }
    // Releases any pointer already held before handing out the slot, so a Ref can be refilled by a
    // factory or QueryInterface without keeping the old reference.
    void** out() {
        Reset();
        return reinterpret_cast<void**>(&p);
    }
    I* operator->() const { return p; }
};

// Reads TOVEL_BIN and falls back to "." when it is unset (length 0) or does not fit (the call then
// returns the size needed, which is at least MAX_PATH). A trailing separator is added only when
// missing: "C:\bin" becomes "C:\bin\", and an unset variable gives ".\".
std::wstring BinFolder() {
    wchar_t buffer[MAX_PATH] = {};
    DWORD length = GetEnvironmentVariableW(L"TOVEL_BIN", buffer, MAX_PATH);
    std::wstring folder = length > 0 && length < MAX_PATH ? buffer : L".";
    return folder.back() == L'\\' || folder.back() == L'/' ? folder : folder + L"\\";
}

// Message-text callback: appends each XML text to the vector passed as context and returns 1 on
// every call.
int Collect(const char* xml, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(xml);
    return 1;
}

// Keeps the number of job reports and the last outcome. The outcome starts as Nothing, which is
// also what the no-service import case expects to find.
struct Recorder : I_ExchangeJobCallback {
    int calls = 0;
    ExchangeOutcome outcome = ExchangeOutcome::Nothing;
    void OnJobFinished(ExchangeOutcome o, int) noexcept override {
        ++calls;
        outcome = o;
    }
};

// Counts what the job offers, answering `answer`.
struct FakeImport : I_YVOImportMsg {
    // One entry per offered database, in offer order, holding the path and the kind.
    std::vector<std::pair<std::wstring, int>> calls;
    int answer = 1;
    // The fake lives on the stack, so AddRef and Release only return 1 and never free it;
    // QueryInterface refuses every interface.
    YVORESULT QueryInterface(const wchar_t*, void**) override { return 0x80004001; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    // Records the offer before answering, so a refusal with answer 0 still counts as a call.
    int ImportDatabase(const wchar_t* path, int kind) override {
        calls.emplace_back(path, kind);
        return answer;
    }
};

class ExchangeOnDemoData : public ::testing::Test {
protected:
    // The engine library is loaded once for the whole suite; SetUp asserts it loaded before using
    // its factory.
    static void SetUpTestSuite() { s_engineDll = LoadLibraryW((BinFolder() + L"YvoEngine.dll").c_str()); }

    // Each test gets fresh demo data in a new folder. The environment variables and login tokens
    // are set before the engine is created and its managers are queried.
    void SetUp() override {
        m_root = MakeTestFolder(L"exchange");
        demo::DemoOptions options;
        options.dataRoot = m_root + L"Yvo_Data\\";
        options.filesRoot = m_root + L"Yvo_Files\\";
        options.receivedRoot = m_root + L"Received\\";
        options.sentFolder = m_root + L"Sent\\";
        options.userId = kUserId;
        // 300 messages over 8 sessions, with 2 files of 64 bytes. The web-archive test expects
        // exactly these 2 files to be tied to messages.
        options.messages = 300;
        options.sessions = 8;
        options.files = 2;
        options.fileBytes = 64;
        std::wstring error;
        ASSERT_TRUE(demo::GenerateDemoData(options, m_summary, error)) << error;
        SetEnvironmentVariableW(L"Yvo_Data", options.dataRoot.c_str());
        SetEnvironmentVariableW(L"Yvo_Files", options.filesRoot.c_str());
        SetLoginTokens(L"zhangwei", kUserId);
        m_userFolder = options.dataRoot + std::to_wstring(kUserId) + L"\\";
        // PackageFolder must resolve to the user folder's ExpImpDB, which holds only once Yvo_Data
        // and the login tokens above are in place.
        ASSERT_EQ(m_userFolder + L"ExpImpDB\\", PackageFolder());

        ASSERT_NE(nullptr, s_engineDll);
        auto create = reinterpret_cast<PFN_YvoCreateInterface>(
            reinterpret_cast<void*>(GetProcAddress(s_engineDll, "YvoCreateInterface")));
        ASSERT_NE(nullptr, create);
        ASSERT_EQ(YVO_OK, create(YVO_IID_ENGINE, m_engine.out()));
        ASSERT_EQ(YVO_OK, m_engine->SetAttributeInt(L"$(LoginId)", static_cast<int>(kUserId)));
        ASSERT_EQ(YVO_OK, m_engine->QueryInterface(YVO_IID_ENGINE_MSGMGR, m_messages.out()));
        ASSERT_EQ(YVO_OK, m_engine->QueryInterface(YVO_IID_ENGINE_SESSIONMGR, m_sessions.out()));
        ASSERT_EQ(YVO_OK, m_engine->QueryInterface(YVO_IID_ENGINE_IMPORTMSG, m_import.out()));
    }

    // Interfaces taken from the engine are released before the engine itself. The environment is
    // then cleared and the demo folder removed.
    void TearDown() override {
        m_import.Reset();
        m_sessions.Reset();
        m_messages.Reset();
        m_engine.Reset();
        SetEnvironmentVariableW(L"Yvo_Data", nullptr);
        SetEnvironmentVariableW(L"Yvo_Files", nullptr);
        RemoveFolder(m_root);
    }

    // The session's message texts in the order the manager reports them; empty when the session
    // has none.
    std::vector<std::string> Texts(uint64_t sessionId) {
        std::vector<std::string> texts;
        m_messages->GetSessionMessageTexts(sessionId, Collect, &texts);
        return texts;
    }
    // The record is zeroed first so that the memcmp in the round-trip test also compares padding
    // and any fields the engine leaves unset.
    SessionInfo Info(uint64_t sessionId) {
        SessionInfo info;
        memset(&info, 0, sizeof info);
        m_sessions->GetSessionInfo(sessionId, &info);
        return info;
    }
    // The user's databases as bytes, after the engine made them durable.
    std::string UserRecords() {
        (void)m_sessions->Flush();
        // Both databases are read as one byte string, which the tests compare with == to prove
        // that nothing changed on disk.
        return ReadFileBytes(m_userFolder + L"msg.db") + ReadFileBytes(m_userFolder + L"Contacts.db");
    }
    // Every path under the test root except the package folder and the hostile inputs. Comparing
    // it before and after an import shows that nothing was written anywhere else.
    std::vector<std::wstring> TreeOutsidePackage() {
        std::vector<std::wstring> all = ziptest::ListTree(m_root), kept;
        std::copy_if(all.begin(), all.end(), std::back_inserter(kept), [](const std::wstring& p) {
            return p.find(L"ExpImpDB\\") == std::wstring::npos && p.find(L"hostile") == std::wstring::npos;
        });
        return kept;
    }

    static HMODULE s_engineDll;
    std::wstring m_root, m_userFolder;
    demo::DemoSummary m_summary;
    Ref<I_YVOEngine> m_engine;
    Ref<I_YVOMsgMgr> m_messages;
    Ref<I_YVOSessionMgr> m_sessions;
    Ref<I_YVOImportMsg> m_import;
};

HMODULE ExchangeOnDemoData::s_engineDll = nullptr;

TEST_F(ExchangeOnDemoData, PackageRoundTripRestoresADeletedSession) {
    const uint64_t session = m_summary.largestSession;
    const std::vector<std::string> before = Texts(session);
    const SessionInfo infoBefore = Info(session);
    ASSERT_EQ(m_summary.largestSessionMessages, before.size());

    ExportRequest exportRequest;
    // A non-ASCII name with a space exercises wide-path handling in both jobs.
    exportRequest.path = m_root + L"导出 包.zip";
    exportRequest.pMsgMgr = m_messages.p;
    exportRequest.sessionId = session;
    exportRequest.pSessionMgr = m_sessions.p;
    exportRequest.mode = 0;
    Recorder exported;
    RunExportJob(exportRequest, &exported);
    ASSERT_EQ(ExchangeOutcome::PackageWritten, exported.outcome);
    std::vector<std::string> names;
    for (const auto& entry : ziptest::ListArchive(exportRequest.path)) names.push_back(entry.rawName);
    // The package holds exactly the two databases, as the archive lists them.
    EXPECT_EQ((std::vector<std::string>{"contacts.db", "msg.db"}), names);
    // A second export overwrites the copies in the package folder.
    RunExportJob(exportRequest, &exported);
    EXPECT_EQ(ExchangeOutcome::PackageWritten, exported.outcome);

    // Removes the session and its messages so the import has to bring both back.
    ASSERT_EQ(YVO_OK, m_sessions->DeleteSession(session));
    ASSERT_EQ(YVO_OK, m_messages->DeleteSessionMessages(session));
    ASSERT_TRUE(Texts(session).empty());

    ImportRequest importRequest{exportRequest.path, m_import.p};
    Recorder imported;
    RunImportJob(importRequest, &imported);
    ASSERT_EQ(ExchangeOutcome::Imported, imported.outcome);
    EXPECT_EQ(before, Texts(session));
    SessionInfo infoAfter = Info(session);
    // Compares the whole record byte for byte, which works because Info zeroes it before filling.
    EXPECT_EQ(0, memcmp(&infoBefore, &infoAfter, sizeof infoAfter));
    // The unpacked databases stay; nothing else is left in the package folder.
    EXPECT_EQ((std::vector<std::wstring>{L"contacts.db", L"msg.db"}), ziptest::ListTree(PackageFolder()));
}

TEST_F(ExchangeOnDemoData, RtfTranscriptOfADemoSession) {
    ExportRequest request;
    request.path = m_root + L"会话.rtf";
    request.pMsgMgr = m_messages.p;
    request.sessionId = m_summary.largestSession;
    request.mode = kExportModeRtf;
    Recorder recorder;
    RunExportJob(request, &recorder);
    EXPECT_EQ(ExchangeOutcome::RtfWritten, recorder.outcome);
    std::string rtf = ReadFileBytes(request.path);
    // The transcript must start with the RTF header at offset 0.
    EXPECT_EQ(0u, rtf.find(kRtfHeader));
    // "\cf0\par }" is 10 characters, so the last 10 bytes must be exactly this closing group.
    EXPECT_EQ("\\cf0\\par }", rtf.substr(rtf.size() - 10));
    // The transcript must contain no CR or LF anywhere.
    EXPECT_EQ(std::string::npos, rtf.find_first_of("\r\n"));
}

TEST_F(ExchangeOnDemoData, HostilePackagesChangeNothing) {
    const std::wstring hostile = m_root + L"hostile\\";
    CreateDirectoryW(hostile.c_str(), nullptr);
    // Snapshots of the records and the tree are taken before any hostile package is tried, and
    // each case is compared against them.
    const std::string records = UserRecords();
    const std::vector<std::wstring> tree = TreeOutsidePackage();
    // The real message database is used as entry content so that only the entry names make a case
    // hostile.
    const std::string db = ReadFileBytes(m_userFolder + L"msg.db");
    using Entries = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* name;
        Entries entries;
        bool reachesService;  // a well-formed pair: the engine itself must refuse it
    } kCases[] = {
        {"parent", {{"../../evil.txt", "x"}, {"contacts.db", db}, {"msg.db", db}}, false},
        {"absolute", {{"/evil.txt", "x"}, {"contacts.db", db}, {"msg.db", db}}, false},
        {"drive", {{"C:/evil.txt", "x"}, {"contacts.db", db}, {"msg.db", db}}, false},
        {"unc", {{"\\\\server\\share\\evil.txt", "x"}, {"msg.db", db}}, false},
        {"device", {{"CON", "x"}, {"contacts.db", db}, {"msg.db", db}}, false},
        {"backslash parent", {{"..\\evil.txt", "x"}, {"msg.db", db}}, false},
        {"only msg.db", {{"msg.db", db}}, false},
        {"databases in a sub-folder", {{"sub/contacts.db", db}, {"sub/msg.db", db}}, false},
        {"folder named like a database", {{"contacts.db/x", "x"}, {"msg.db", db}}, false},
        {"not databases", {{"contacts.db", "plain text"}, {"msg.db", "more text"}}, true},
        {"extra files beside", {{"contacts.db", "a"}, {"msg.db", "b"}, {"run.dll", "MZ"}}, true},
    };
    for (const auto& c : kCases) {
        std::wstring archive = hostile + tovel::FromUtf8(c.name) + L".zip";
        {
            ziptest::ArchiveBuilder builder(archive);
            for (const auto& entry : c.entries) builder.Add(entry.first, entry.second);
            builder.Close();
        }
        FakeImport counting;
        // Even a refusing fake must never be offered anything; calls stays empty in every case.
        counting.answer = 0;
        Recorder recorder;
        // Cases marked reachesService go to the real import service, since only the engine can
        // tell that their contents are not the client's databases.
        RunImportJob(ImportRequest{archive, c.reachesService ? m_import.p : &counting}, &recorder);
        EXPECT_EQ(ExchangeOutcome::ImportFailed, recorder.outcome) << c.name;
        EXPECT_TRUE(counting.calls.empty()) << c.name;
        EXPECT_EQ(tree, TreeOutsidePackage()) << c.name;
        // The package folder may keep only entries with the two database names.
        for (const std::wstring& left : ziptest::ListTree(PackageFolder()))
            EXPECT_TRUE(left == L"contacts.db" || left == L"msg.db") << c.name << ": left " << tovel::ToUtf8(left);
        EXPECT_TRUE(records == UserRecords()) << c.name;
    }

    // Not archives, and archives whose directory promises too much.
    const std::wstring notZip = hostile + L"transcript.zip";
    WriteFileBytes(notZip, std::string(kRtfHeader) + "\\cf0\\par }");
    const std::wstring bomb = hostile + L"bomb.zip";
    {
        ziptest::ArchiveBuilder builder(bomb);
        // One MiB of zeros deflates to a small entry. msg.db declares kMaxExpandedBytes, so the
        // declared sizes together exceed that limit by one MiB.
        std::string zeros(1 << 20, '\0');
        builder.AddRaw("contacts.db", ziptest::Deflate(zeros), 1 << 20, 0);
        builder.AddRaw("msg.db", ziptest::Deflate(zeros), kMaxExpandedBytes, 0);
        builder.Close();
    }
    // The inputs are an RTF file named .zip, the bomb, a path that does not exist, and a folder
    // instead of a file.
    for (const std::wstring& archive : {notZip, bomb, hostile + L"missing.zip", hostile}) {
        FakeImport counting;
        Recorder recorder;
        RunImportJob(ImportRequest{archive, &counting}, &recorder);
        EXPECT_EQ(ExchangeOutcome::ImportFailed, recorder.outcome) << tovel::ToUtf8(archive);
        EXPECT_TRUE(counting.calls.empty()) << tovel::ToUtf8(archive);
    }
    EXPECT_EQ(tree, TreeOutsidePackage());
    EXPECT_TRUE(records == UserRecords());
}

TEST_F(ExchangeOnDemoData, ImportOrderAndFailures) {
    // A valid package, offered to a fake service: contacts first, messages only after success.
    ExportRequest request;
    request.path = m_root + L"p.zip";
    request.mode = 0;
    // The package is written directly from the user's databases, without a message manager.
    ASSERT_TRUE(WritePackage(request));
    FakeImport fake;
    // Contacts are offered first, then messages, each from the package folder with its own kind.
    EXPECT_TRUE(ImportPackage(ImportRequest{request.path, &fake}));
    ASSERT_EQ(2u, fake.calls.size());
    EXPECT_EQ(PackageFolder() + L"contacts.db", fake.calls[0].first);
    EXPECT_EQ(kImportContacts, fake.calls[0].second);
    EXPECT_EQ(PackageFolder() + L"msg.db", fake.calls[1].first);
    EXPECT_EQ(kImportMessages, fake.calls[1].second);

    FakeImport refusing;
    refusing.answer = 0;
    // The fake refuses the contacts, so msg.db is never offered and only one call is recorded.
    EXPECT_FALSE(ImportPackage(ImportRequest{request.path, &refusing}));
    EXPECT_EQ(1u, refusing.calls.size());

    // No service: nothing happens and the window is left as it is.
    Recorder recorder;
    // With no import service the job reports Nothing, not ImportFailed.
    RunImportJob(ImportRequest{request.path, nullptr}, &recorder);
    EXPECT_EQ(ExchangeOutcome::Nothing, recorder.outcome);

    // A missing source database fails the export.
    ASSERT_TRUE(MoveFileW((m_userFolder + L"msg.db").c_str(), (m_userFolder + L"msg.db.away").c_str()));
    Recorder failed;
    RunExportJob(request, &failed);
    EXPECT_EQ(ExchangeOutcome::PackageFailed, failed.outcome);
    MoveFileW((m_userFolder + L"msg.db.away").c_str(), (m_userFolder + L"msg.db").c_str());
}

// A package is imported only when both its databases are the client's: the
// engine takes each in a transaction of its own, so a message database it
// refused after the contacts would leave the user's records half changed.
TEST_F(ExchangeOnDemoData, BothDatabasesAreCheckedBeforeEitherIsImported) {
    (void)UserRecords();  // the engine's writes on disk
    // These reads come after UserRecords has flushed the engine's writes.
    const std::string contacts = ReadFileBytes(m_userFolder + L"Contacts.db");
    const std::string messages = ReadFileBytes(m_userFolder + L"msg.db");
    ASSERT_FALSE(contacts.empty());
    ASSERT_FALSE(messages.empty());
    const struct {
        const char* name;
        // The contacts bytes are held by reference; the message bytes are held by value because
        // some cases give a literal.
        const std::string& contactsDb;
        std::string messagesDb;
        const char* key;
        size_t offered;  // databases handed to the import service
    } kCases[] = {
        {"the client's pair", contacts, messages, tovel::kDefaultDatabaseKey, 2},
        {"message database of text", contacts, "plain text", tovel::kDefaultDatabaseKey, 0},
        {"message database without messages", contacts, contacts, tovel::kDefaultDatabaseKey, 0},
        {"contact database without contacts", messages, messages, tovel::kDefaultDatabaseKey, 0},
        {"another key", contacts, messages, "not the key", 0},
    };
    for (const auto& c : kCases) {
        const std::wstring archive = m_root + tovel::FromUtf8(c.name) + L".zip";
        {
            ziptest::ArchiveBuilder builder(archive);
            builder.Add("contacts.db", c.contactsDb);
            builder.Add("msg.db", c.messagesDb);
            builder.Close();
        }
        FakeImport fake;
        // The third request field is the key used to check both databases.
        EXPECT_EQ(c.offered == 2, ImportPackage(ImportRequest{archive, &fake, c.key})) << c.name;
        EXPECT_EQ(c.offered, fake.calls.size()) << c.name;
    }
}

// The web archive's reader over the engine: every stored message of a
// session in the stored order (or those from a send time on), each with the
// database's sender named as the contacts name it, and the files of the file
// records tied to their message.
TEST_F(ExchangeOnDemoData, WebArchiveReadsSendersAndFilesFromTheRecords) {
    Ref<I_YVOContacts> contacts;
    Ref<I_YVOFileMgr> files;
    Ref<I_YVOSmsMgr> sms;
    ASSERT_EQ(YVO_OK, m_engine->QueryInterface(YVO_IID_ENGINE_CONTACTS, contacts.out()));
    ASSERT_EQ(YVO_OK, m_engine->QueryInterface(YVO_IID_ENGINE_FILEMGR, files.out()));
    ASSERT_EQ(YVO_OK, m_engine->QueryInterface(YVO_IID_ENGINE_SMSMGR, sms.out()));
    // Contacts are initialised before the source looks up senders through them.
    contacts->Initialize(1);
    C_EngineArchiveSource source({contacts.p, m_messages.p, m_sessions.p, files.p, sms.p}, kUserId);

    std::vector<HtmlConversation> conversations;
    // Conversations of kinds 0 and 1 are appended to one list, in that order.
    source.ListConversations(0, conversations);
    source.ListConversations(1, conversations);
    ASSERT_FALSE(conversations.empty());
    // An update's list: the same conversations in the same order, named on demand.
    std::vector<HtmlConversation> unnamed;
    // Built the same way as the named list, so index i must name the same conversation once Name
    // fills it in.
    source.ListUnnamedConversations(0, unnamed);
    source.ListUnnamedConversations(1, unnamed);
    ASSERT_EQ(conversations.size(), unnamed.size());
    for (size_t i = 0; i < unnamed.size(); ++i) {
        EXPECT_FALSE(unnamed[i].named);
        source.Name(unnamed[i]);
        EXPECT_TRUE(unnamed[i].named);
        EXPECT_EQ(conversations[i].kind, unnamed[i].kind);
        EXPECT_EQ(conversations[i].id, unnamed[i].id);
        EXPECT_EQ(conversations[i].title, unnamed[i].title);
        EXPECT_EQ(conversations[i].members, unnamed[i].members);
    }
    size_t withFiles = 0, named = 0;
    // firstOfFront is set only by the first message read overall, which belongs to the front
    // conversation. firstId keeps it to use as a foreign id later.
    uint64_t firstId = 0, firstOfFront = 0;  // a message of the first conversation
    for (const HtmlConversation& c : conversations) {
        std::vector<std::string> read;
        std::vector<uint64_t> readIds;
        ASSERT_TRUE(source.ReadMessages(c, [&](const HtmlSourceMessage& m) {
            if (!firstOfFront) firstOfFront = m.id;
            read.push_back(m.xml);
            readIds.push_back(m.id);
            EXPECT_NE(0u, m.id);
            EXPECT_TRUE(m.senderKnown);
            // Senders missing from the contacts are skipped; only found users have their name and
            // code compared.
            if (const ContactRecord* user = contacts->FindUser(m.senderId)) {
                EXPECT_EQ(std::wstring(contacts->GetUserName(user)), m.senderName);
                EXPECT_EQ(std::wstring(user->code), m.senderCode);
                named += !m.senderName.empty();
            }
            // A file message names the one file its record ties to it.
            const std::string xml = m.xml;
            const size_t at = xml.find("FilePath=\"");
            if (at != std::string::npos) {
                // 10 is the length of FilePath=" so the path runs from there up to the next quote.
                const size_t from = at + 10, to = xml.find('"', from);
                EXPECT_EQ(1u, m.files.size());
                if (!m.files.empty()) {
                    EXPECT_EQ(tovel::ToUtf8(m.files[0].path), xml.substr(from, to - from));
                }
                withFiles += m.files.size();
            } else {
                EXPECT_TRUE(m.files.empty());
            }
            return true;
        }));
        // The reader must return the same texts, in the same order, as the message manager.
        EXPECT_EQ(Texts(c.id), read) << c.id;
        if (&c == &conversations.front()) firstId = firstOfFront;
        // Every id of the conversation, whatever the order.
        std::vector<uint64_t> all;
        ASSERT_TRUE(source.MessageIds(c, all));
        std::sort(all.begin(), all.end());
        std::sort(readIds.begin(), readIds.end());
        EXPECT_EQ(readIds, all) << c.id;

        // From a send time on (an update): that second's messages and the later ones, in order, with their records.
        if (read.size() < 2) continue;
        auto sendTime = [](const std::string& xml) {
            const size_t at = xml.find(" SendTime=\"");
            // 11 is the length of " SendTime=\"". A message without the attribute reads as 0.
            return at == std::string::npos ? 0u : static_cast<uint32_t>(strtoul(xml.c_str() + at + 11, nullptr, 10));
        };
        // The middle message's send time: with 5 messages read, the time of index 2.
        const uint32_t since = sendTime(read[read.size() / 2]);
        ASSERT_NE(0u, since);
        std::vector<std::string> expected, later;
        // The expected list keeps read order and every message at or after that second.
        for (const std::string& xml : read)
            if (sendTime(xml) >= since) expected.push_back(xml);
        ASSERT_TRUE(source.ReadMessagesSince(c, since, [&](const HtmlSourceMessage& m) {
            later.push_back(m.xml);
            EXPECT_NE(0u, m.id);
            return true;
        }));
        EXPECT_EQ(expected, later) << c.id;
        // The ones before it by their ids; an id of another conversation is passed over.
        std::vector<uint64_t> ids;
        // Ids of the messages before the send time.
        ASSERT_TRUE(source.MessageIdsBefore(c, since, ids));
        std::vector<std::string> earlier;
        std::vector<uint64_t> asked = ids;
        // Adds an id from the front conversation, which the read by id must pass over.
        if (&c != &conversations.front()) asked.push_back(firstId);
        ASSERT_TRUE(source.ReadMessagesById(c, asked, [&](const HtmlSourceMessage& m) {
            earlier.push_back(m.xml);
            return true;
        }));
        // The earlier messages must be exactly the head of the full list, minus the tail already
        // read since the send time.
        EXPECT_EQ(std::vector<std::string>(read.begin(), read.end() - later.size()), earlier) << c.id;
    }
    // The two demo files, each tied to one message.
    EXPECT_EQ(2u, withFiles);
    EXPECT_GT(named, 0u);
}

}  // namespace
