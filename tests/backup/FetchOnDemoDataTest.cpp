#include <gtest/gtest.h>

#include <map>

#include <windows.h>

#include <tinyxml.h>

#include "tests/support/BackupTestSupport.h"
#include "backup/Attachments.h"
#include "records/RecvPath.h"
#include "backup/FetchSetup.h"
#include "demo/DemoData.h"
#include "base/Convert.h"
#include "base/PathTokens.h"
#include "host/UserDataContext.h"
#include "records/FileElement.h"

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
    for (const wchar_t* db : {L"msg.db", L"Contacts.db", L"Cache.db"})
        EXPECT_FALSE(ReadBytes(copyData + db).empty()) << db;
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
    std::unique_ptr<C_FetchJob> job = std::make_unique<C_FetchJob>(callback, FetchServices::FromToolFolder(), kKey,
                                                                   SyncIdentity{}, ResolveBackupFolders);
    ASSERT_TRUE(job->Start(SourcePlan(live)));
    job->Cancel();
    // The copy stays selected until the worker has ended; then it is cleared.
    ASSERT_TRUE(job->Wait(120000));
    EXPECT_TRUE(callback.last.cancelled);
    EXPECT_FALSE(VariableSet(L"Yvo_Data"));
    EXPECT_FALSE(VariableSet(L"Yvo_Files"));
}

class FetchOnDemoDataAgain : public FetchOnDemoData {
protected:
    unsigned long UserId() const override { return 77003; }
    FetchResult Backup() {
        RecordingCallback done;
        C_FetchJob job(done, FetchServices::FromToolFolder(), kKey, SyncIdentity{kUserId, L"zhangwei", L"张伟", 1},
                       ResolveBackupFolders);
        EXPECT_TRUE(job.Start(SourcePlan(live)));
        EXPECT_TRUE(job.Wait(120000));
        for (const FetchFailure& f : done.last.failures) ADD_FAILURE() << f.path << ": " << f.reason;
        return done.last;
    }
    // What a user finds in the copy: every received file's bytes, every file
    // of the data folder, the databases by their rows (their pages are
    // enciphered afresh by each write, so their bytes differ run to run).
    std::map<std::wstring, std::string> Copy() {
        std::map<std::wstring, std::string> copy;
        const std::wstring files = tool + L"Yvo_Files\\" + std::to_wstring(kUserId) + L"\\";
        const std::wstring data = tool + L"Yvo_Data\\" + std::to_wstring(kUserId) + L"\\";
        for (const std::wstring& relative : ListTree(files)) copy[L"files\\" + relative] = ReadBytes(files + relative);
        for (const std::wstring& relative : ListTree(data)) {
            const bool database = relative.size() > 3 && relative.compare(relative.size() - 3, 3, L".db") == 0;
            copy[L"data\\" + relative] = database ? std::string() : ReadBytes(data + relative);
        }
        auto rows = [](const std::wstring& db, const char* sql) {
            std::string all;
            for (const std::string& row : QueryColumn(db, sql)) all += row + "\n";
            return all;
        };
        copy[L"rows msg"] =
            rows(data + L"msg.db", "SELECT msgid_ || ' ' || msg FROM t_session_records ORDER BY msgid_");
        copy[L"rows t_emp"] =
            rows(data + L"Contacts.db", "SELECT eid_ || ' ' || ucode || ' ' || name FROM t_emp ORDER BY eid_");
        return copy;
    }
};

// A backup over an earlier copy, after files changed, leaves the copy a full
// backup into an empty folder leaves, while copying only what changed.
TEST_F(FetchOnDemoDataAgain, BackupOverAnEarlierCopyEqualsAFullOne) {
    const FetchResult first = Backup();
    const FetchResult unchanged = Backup();
    const size_t received = ListTree(live.userFilesFolder).size() + ListTree(live.receivedFilesFolder).size();
    EXPECT_GT(unchanged.filesUnchanged, 0u);
    EXPECT_LE(unchanged.filesUnchanged, received);
    EXPECT_LT(unchanged.filesCopied, first.filesCopied);

    // Changes between the backups: bigger, same size with another time, new.
    const std::vector<std::wstring> files = ListTree(live.userFilesFolder);
    ASSERT_GE(files.size(), 3u);
    WriteBytes(live.userFilesFolder + files[0], ReadBytes(live.userFilesFolder + files[0]) + "grown");
    std::string same = ReadBytes(live.userFilesFolder + files[1]);
    ASSERT_FALSE(same.empty());
    same[0] = static_cast<char>(same[0] ^ 0x55);
    WriteBytes(live.userFilesFolder + files[1], same);
    WriteBytes(live.receivedFilesFolder + L"FileRecv\\arrived later.txt", "new");

    const FetchResult incremental = Backup();
    EXPECT_EQ(incremental.filesUnchanged, unchanged.filesUnchanged - 2);
    EXPECT_TRUE(incremental.manifestWritten);
    const std::map<std::wstring, std::string> overEarlier = Copy();

    Clean();
    const FetchResult full = Backup();
    EXPECT_EQ(full.filesUnchanged, 0u);
    const std::map<std::wstring, std::string> fresh = Copy();
    ASSERT_EQ(overEarlier.size(), fresh.size());
    for (const auto& item : fresh) {
        auto other = overEarlier.find(item.first);
        if (other == overEarlier.end()) {
            ADD_FAILURE() << "missing after the backup over the earlier copy: " << item.first;
            continue;
        }
        EXPECT_TRUE(other->second == item.second) << item.first;
    }
}

}  // namespace
