#include <gtest/gtest.h>

#include <windows.h>

#include <tinyxml.h>

#include "BackupTestSupport.h"
#include "backup/Attachments.h"
#include "backup/RecvPath.h"
#include "backup/FetchSetup.h"
#include "demo/DemoData.h"
#include "host/Convert.h"
#include "host/PathTokens.h"
#include "host/UserDataContext.h"

using namespace backup_test;

namespace {


bool VariableSet(const wchar_t* name) { return GetEnvironmentVariableW(name, nullptr, 0) != 0; }

// Demo client data below a scratch folder, backed up into the tool's folder
// the way the backup window does it: live context, then the worker.
class FetchOnDemoData : public ::testing::Test {
protected:
    // Users no other test backs up into the tool's folder, one per case (cases run in parallel).
    virtual unsigned long UserId() const { return 77001; }
    void SetUp() override {
        kUserId = UserId();
        demo::DemoOptions options;
        demo::PlaceBelowRoot(options, scratch / L"");
        options.userId = kUserId;
        options.messages = 400;
        options.files = 25;
        options.seed = 7;
        demo::DemoSummary summary;
        std::wstring error;
        ASSERT_TRUE(demo::GenerateDemoData(options, summary, error)) << error;

        SetLoginTokens(L"zhangwei", kUserId);
        SetEnvironmentVariableW(L"Yvo_Data", options.dataRoot.c_str());
        SetEnvironmentVariableW(L"Yvo_Files", options.filesRoot.c_str());
        ASSERT_TRUE(live.Load());
        SelectDataSource(true);
        // The demo's client configuration names its received-files folder.
        ASSERT_EQ(live.receivedFilesFolder, options.receivedRoot + L"Yvo_Files\\" + std::to_wstring(kUserId) + L"\\");
        tool = tovel::GetPath(L"Exe");
        Clean();
    }
    void TearDown() override { Clean(); }
    void Clean() {
        RemoveTree(tool + L"Yvo_Data\\" + std::to_wstring(kUserId));
        RemoveTree(tool + L"Yvo_Files\\" + std::to_wstring(kUserId));
        for (const std::wstring& name : ListTree(tool + L"Yvo_Data\\"))
            if (name.rfind(std::to_wstring(kUserId) + L"@", 0) == 0) DeleteFileW((tool + L"Yvo_Data\\" + name).c_str());
    }
    std::vector<std::wstring> Archives() {
        std::vector<std::wstring> found;
        for (const std::wstring& name : ListTree(tool + L"Yvo_Data\\"))
            if (name.rfind(std::to_wstring(kUserId) + L"@", 0) == 0) found.push_back(name);
        return found;
    }

    unsigned long kUserId = 0;
    ScratchFolder scratch;
    UserDataContext live;
    std::wstring tool;
    RecordingCallback callback;
};

TEST_F(FetchOnDemoData, BacksUpEverythingThroughTheToolsOwnServices) {
    C_FetchJob job(callback, FetchServices::FromToolFolder(), kKey, SyncIdentity{kUserId, L"zhangwei", L"张伟", 1},
                   ResolveBackupFolders);
    ASSERT_TRUE(job.Start(SourcePlan(live)));
    ASSERT_TRUE(job.Wait(120000));
    EXPECT_FALSE(VariableSet(L"Yvo_Data"));
    EXPECT_FALSE(VariableSet(L"Yvo_Files"));
    ASSERT_EQ(callback.calls, 1);
    for (const FetchFailure& f : callback.last.failures) ADD_FAILURE() << f.path << ": " << f.reason;
    EXPECT_TRUE(callback.last.archiveWritten);
    EXPECT_EQ(Archives().size(), 1u);

    const std::wstring copyData = tool + L"Yvo_Data\\" + std::to_wstring(kUserId) + L"\\";
    const std::wstring copyFiles = tool + L"Yvo_Files\\" + std::to_wstring(kUserId) + L"\\";
    for (const wchar_t* db : {L"msg.db", L"Contacts.db", L"Cache.db"}) EXPECT_FALSE(ReadBytes(copyData + db).empty()) << db;
    const char* count = "SELECT count(*) FROM t_session_records";
    EXPECT_EQ(QueryColumn(copyData + L"msg.db", count), QueryColumn(live.messageDbPath, count));
    EXPECT_EQ(QueryColumn(copyData + L"Contacts.db", "SELECT name FROM t_emp WHERE eid_=" + std::to_string(kUserId)),
              std::vector<std::string>{"张伟"});
    // Every received file of both live folders is in the copy (the files folder wins a name clash).
    for (const std::wstring& relative : ListTree(live.userFilesFolder))
        EXPECT_EQ(ReadBytes(copyFiles + relative), ReadBytes(live.userFilesFolder + relative)) << relative;
    for (const std::wstring& relative : ListTree(live.receivedFilesFolder)) EXPECT_TRUE(Exists(copyFiles + relative));
    // Every message that names an existing live file leads to a file of the
    // copy with the same bytes: an unchanged message through the mapping the
    // viewer applies, a rewritten one (the demo's folders share names, so
    // some files took numbered names) directly.
    const std::string fileMessages =
        "SELECT msgid_ || ' ' || msg FROM t_session_records WHERE msg LIKE '%FilePath=%' ORDER BY msgid_";
    const std::vector<std::string> before = QueryColumn(live.messageDbPath, fileMessages);
    const std::vector<std::string> after = QueryColumn(copyData + L"msg.db", fileMessages);
    ASSERT_EQ(before.size(), after.size());
    auto filePath = [](const std::string& row) {
        TiXmlDocument document;
        document.Parse(row.c_str() + row.find(' ') + 1, nullptr, TIXML_ENCODING_UTF8);
        TiXmlElement* file = FindFileElement(document.FirstChildElement());
        return tovel::FromUtf8(file && file->Attribute("FilePath") ? file->Attribute("FilePath") : "");
    };
    size_t present = 0, renamed = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        const std::wstring livePath = filePath(before[i]), rewritten = filePath(after[i]);
        if (!Exists(livePath)) continue;
        ++present;
        renamed += rewritten != livePath;
        const std::wstring copyPath = rewritten == livePath ? MapRecvPath(livePath, copyFiles) : rewritten;
        EXPECT_EQ(copyPath.compare(0, copyFiles.size(), copyFiles), 0) << copyPath;
        EXPECT_EQ(ReadBytes(copyPath), ReadBytes(livePath)) << before[i] << "\n" << after[i];
    }
    EXPECT_GT(present, 0u);
    EXPECT_GT(renamed, 0u);
}

class FetchOnDemoDataCancel : public FetchOnDemoData {
protected:
    unsigned long UserId() const override { return 77002; }
};

TEST_F(FetchOnDemoDataCancel, CancelRightAfterStartStillClearsTheVariables) {
    std::unique_ptr<C_FetchJob> job = std::make_unique<C_FetchJob>(
        callback, FetchServices::FromToolFolder(), kKey, SyncIdentity{}, ResolveBackupFolders);
    ASSERT_TRUE(job->Start(SourcePlan(live)));
    job->Cancel();
    // The copy stays selected until the worker has ended; then it is cleared.
    ASSERT_TRUE(job->Wait(120000));
    EXPECT_TRUE(callback.last.cancelled);
    EXPECT_FALSE(VariableSet(L"Yvo_Data"));
    EXPECT_FALSE(VariableSet(L"Yvo_Files"));
}

}  // namespace
