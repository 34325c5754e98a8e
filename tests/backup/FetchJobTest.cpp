#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include "tests/support/BackupTestSupport.h"
#include "backup/FetchJob.h"
#include "base/FlushQueue.h"
#include "backup/SafeCopy.h"
#include "base/Convert.h"
#include "host/DataSource.h"
#include "base/PathTokens.h"

using namespace backup_test;

namespace {

bool VariableSet(const wchar_t* name) { return GetEnvironmentVariableW(name, nullptr, 0) != 0; }

std::wstring Variable(const wchar_t* name) {
    wchar_t value[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH);
    return n > 0 && n < MAX_PATH ? value : L"";
}

// Live data of user 1001 and the tool's folder, with a job over them.
class FetchJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        CreateClientDatabases(liveData);
        ExecSql(liveData + L"Cache.db", "INSERT INTO t_enterpriseuser_a(id,usercode,realName) VALUES(1,'u1','One');");
        WriteBytes(liveData + L"Logs\\old.log", "not copied: below the top level");
        WriteBytes(liveFiles + L"FileRecv\\a.txt", "aaaa");
        WriteBytes(liveFiles + L"FileRecv\\deeper\\no.txt", "not copied: two levels down");
        WriteBytes(configured + L"FileRecv\\clash.txt", "configured");
        WriteBytes(liveFiles + L"FileRecv\\clash.txt", "from the files folder");
        AddMessage(liveData + L"msg.db", 1, FileMessageXml(configured + L"FileRecv\\clash.txt", "10"));
        plan = FetchPlan{liveData, liveFiles, configured, L"", L"", L""};
    }

    std::unique_ptr<C_FetchJob> MakeJob() {
        auto resolve = [this](FetchPlan& p) {
            // The worker has pointed the data roots at the tool's folder.
            wchar_t value[MAX_PATH] = {};
            GetEnvironmentVariableW(L"Yvo_Data", value, MAX_PATH);
            dataRootSeen = value;
            p.backupDataFolder = toolData;
            p.backupFilesFolder = toolFiles;
            p.backupMessageDb = toolData + L"msg.db";
            return true;
        };
        return std::make_unique<C_FetchJob>(callback, TestServices(&zip), kKey, SyncIdentity{1001, L"me", L"我", 1},
                                            resolve);
    }

    ScratchFolder scratch;
    std::wstring liveData = scratch / L"AppData\\Yvo_Data\\1001\\";
    std::wstring liveFiles = scratch / L"Documents\\Yvo_Files\\1001\\";
    std::wstring configured = scratch / L"D\\Yvo_Files\\1001\\";
    std::wstring toolData = scratch / L"tool\\Yvo_Data\\1001\\";
    std::wstring toolFiles = scratch / L"tool\\Yvo_Files\\1001\\";
    FetchPlan plan;
    RecordingZip zip;
    RecordingCallback callback;
    std::wstring dataRootSeen;
};

TEST_F(FetchJobTest, WholeBackupCopiesPacksRepairsAndReportsOnce) {
    std::vector<FetchProgressValues> duringPacking;
    std::unique_ptr<C_FetchJob> job = MakeJob();
    zip.afterEntry = [&](const ZipState&) { duringPacking.push_back(job->Progress().Snapshot()); };
    ASSERT_TRUE(job->Start(plan));
    EXPECT_TRUE(job->Start(plan));  // a second start while it runs changes nothing
    ASSERT_TRUE(job->Wait(60000));

    EXPECT_EQ(callback.calls, 1);
    EXPECT_FALSE(callback.last.cancelled);
    EXPECT_TRUE(callback.last.failures.empty());
    EXPECT_TRUE(callback.last.archiveWritten);
    FetchProgressValues end = job->Progress().Snapshot();
    EXPECT_EQ(end.percent, 100);
    EXPECT_EQ(end.stageLabel + end.statusText, L"状态: 已完成");
    EXPECT_NE(dataRootSeen.find(L"Yvo_Data"), std::wstring::npos);
    EXPECT_FALSE(VariableSet(L"Yvo_Data"));
    EXPECT_FALSE(VariableSet(L"Yvo_Files"));

    EXPECT_EQ(ListTree(toolData), (std::vector<std::wstring>{L"Cache.db", L"Contacts.db", L"msg.db"}));
    EXPECT_EQ(ListTree(toolFiles),
              (std::vector<std::wstring>{L"FileRecv\\a.txt", L"FileRecv\\clash(1).txt", L"FileRecv\\clash.txt"}));
    EXPECT_EQ(ReadBytes(toolFiles + L"FileRecv\\clash(1).txt"), "configured");
    EXPECT_EQ(QueryColumn(toolData + L"Contacts.db", "SELECT name FROM t_emp WHERE eid_=1"),
              std::vector<std::string>{"One"});

    // The archive: one call for the trimmed data folder, named id@stamp.zip beside it.
    ASSERT_EQ(zip.calls.size(), 1u);
    const RecordingZip::Call& call = zip.calls[0];
    EXPECT_EQ(call.source, toolData.substr(0, toolData.size() - 1));
    EXPECT_TRUE(std::regex_match(
        tovel::ToUtf8(call.archive),
        std::regex(std::regex_replace(tovel::ToUtf8(call.source), std::regex(R"([\\.^$()\[\]])"), R"(\$&)") +
                   R"(@\d{8}_\d{6}\.zip)")))
        << call.archive;
    EXPECT_EQ(call.sourceKind, 0);
    EXPECT_EQ(call.mode, 1);
    EXPECT_TRUE(call.reservedNull && call.hasProgress);
    EXPECT_TRUE(Exists(call.archive));
    // While packing the label stays "数据库: " and the status names each entry.
    ASSERT_EQ(duringPacking.size(), 3u);
    EXPECT_EQ(duringPacking[0].stageLabel + duringPacking[0].statusText, L"数据库: Cache.db");
    EXPECT_EQ(duringPacking[2].stageLabel + duringPacking[2].statusText, L"数据库: msg.db");
    EXPECT_EQ(duringPacking[2].percent, 66);
}

TEST_F(FetchJobTest, FailuresReachTheResultAndTheJobStillCompletes) {
    zip.result = 5;
    WriteBytes(liveFiles + L"FileRecv\\busy.txt", "b");
    HANDLE lock = CreateFileW((liveFiles + L"FileRecv\\busy.txt").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    std::unique_ptr<C_FetchJob> job = MakeJob();
    ASSERT_TRUE(job->Start(plan));
    ASSERT_TRUE(job->Wait(60000));
    CloseHandle(lock);
    EXPECT_EQ(job->Progress().Snapshot().statusText, L"已完成");
    EXPECT_FALSE(callback.last.archiveWritten);
    ASSERT_EQ(callback.last.failures.size(), 2u);
    EXPECT_NE(callback.last.failures[0].path.find(L"@"), std::wstring::npos);  // the archive
    EXPECT_EQ(callback.last.failures[1].path, liveFiles + L"FileRecv\\busy.txt");
}

TEST_F(FetchJobTest, CancelAtRandomPointsLeavesNoTruncatedFileAndARerunCompletes) {
    // Enough data that the stop lands in every pass: databases, chunks of a big file, many small files.
    WriteBytes(liveData + L"big.db", std::string(6 * 1024 * 1024, 'D'));
    for (int i = 0; i < 60; ++i)
        WriteBytes(liveFiles + L"F" + std::to_wstring(i % 3) + L"\\file" + std::to_wstring(i) + L".bin",
                   std::string(20000 + i * 997, static_cast<char>('a' + i % 26)));
    std::mt19937 random(20261216);
    for (int round = 0; round < 8; ++round) {
        std::unique_ptr<C_FetchJob> job = MakeJob();
        ASSERT_TRUE(job->Start(plan));
        Sleep(std::uniform_int_distribution<int>(0, 120)(random));
        job->Cancel();
        ASSERT_TRUE(job->Wait(60000));
        EXPECT_FALSE(VariableSet(L"Yvo_Data"));
        EXPECT_FALSE(VariableSet(L"Yvo_Files"));
        ASSERT_EQ(callback.calls, round + 1);
        // Every file under its final name is a complete copy; no temporary is left.
        for (int folder = 0; folder < 3; ++folder)
            EXPECT_FALSE(Exists(toolFiles + L"F" + std::to_wstring(folder) + L"\\.tovel-part"));
        for (const std::wstring& root : {toolData, toolFiles}) {
            for (const std::wstring& relative : ListTree(root)) {
                EXPECT_EQ(relative.find(L".tovel-part"), std::wstring::npos) << relative;
                if (relative.find(L"big.db") != std::wstring::npos || relative.find(L"file") != std::wstring::npos) {
                    EXPECT_EQ(ReadBytes(root + relative),
                              ReadBytes((root == toolData ? liveData : liveFiles) + relative))
                        << relative;
                }
            }
        }
    }
    std::unique_ptr<C_FetchJob> job = MakeJob();
    ASSERT_TRUE(job->Start(plan));
    ASSERT_TRUE(job->Wait(60000));
    EXPECT_FALSE(callback.last.cancelled);
    EXPECT_TRUE(callback.last.failures.empty());
    EXPECT_EQ(ReadBytes(toolData + L"big.db"), ReadBytes(liveData + L"big.db"));
    EXPECT_EQ(ListTree(toolFiles).size(), 63u);
}

// Cancel during packing: the packing stops at the next entry, and the job
// keeps the copy selected until its worker has ended. A viewer cannot take
// the live data meanwhile, and one that asks for the copy gets it once the
// worker has ended and keeps it: the ended job does not switch to the live data.
TEST_F(FetchJobTest, CancelledJobStopsPackingAndHoldsTheCopyUntilItsWorkerEnds) {
    const std::wstring copyRoot = tovel::GetPath(L"Exe") + L"Yvo_Data";
    HANDLE packing = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE resume = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    zip.afterEntry = [&](const ZipState& state) {
        if (state.current != 0) return;
        SetEvent(packing);
        WaitForSingleObject(resume, 60000);
    };
    std::unique_ptr<C_FetchJob> job = MakeJob();
    ASSERT_TRUE(job->Start(plan));
    ASSERT_EQ(WaitForSingleObject(packing, 60000), WAIT_OBJECT_0);
    job->Cancel();

    EXPECT_EQ(Variable(L"Yvo_Data"), copyRoot) << "the cancel switched the data source under the running worker";
    EXPECT_FALSE(tovel::AcquireDataSource(tovel::DataSet::Live, L"viewer"));
    EXPECT_FALSE(tovel::AcquireDataSource(tovel::DataSet::Copy, L"second backup", true));
    tovel::DataSourceLease viewer;
    std::thread view([&] { viewer = tovel::AcquireDataSource(tovel::DataSet::Copy, L"viewer", false, 60000); });
    SetEvent(resume);
    view.join();
    ASSERT_TRUE(job->Wait(60000));
    CloseHandle(packing);
    CloseHandle(resume);

    ASSERT_TRUE(viewer);
    EXPECT_EQ(Variable(L"Yvo_Data"), copyRoot) << "the ended job took the copy from the viewer";
    EXPECT_TRUE(callback.last.cancelled);
    EXPECT_EQ(zip.stoppedAt, 1) << "the packing went on after the cancel";
    ASSERT_EQ(zip.calls.size(), 1u);
    EXPECT_FALSE(Exists(zip.calls[0].archive));
    EXPECT_TRUE(callback.last.failures.empty()) << "a cancelled packing is reported as a failure";
    viewer.Release();
    EXPECT_FALSE(VariableSet(L"Yvo_Data"));
}

// A source folder that cannot be listed is not an empty one: the configured
// received-files folder on a drive that is not connected must not let the
// backup end without a word. The default received-files folder of a user who
// never received a file may simply be absent.
TEST_F(FetchJobTest, UnlistableSourceFoldersAreFailuresNotEmptyLists) {
    ExecSql(liveData + L"msg.db", "DELETE FROM t_session_records;");  // no attachments to look for
    const std::wstring unplugged = scratch / L"X\\Yvo_Files\\1001\\";  // never created
    const std::wstring notAFolder = scratch / L"file-not-folder\\";
    WriteBytes(scratch / L"file-not-folder", "a file where the folder should be");
    const std::wstring missing = fetch_text::kFolderMissing, unlisted = fetch_text::kFolderUnlisted;
    struct Case {
        std::wstring files, configured;
        std::vector<std::wstring> failures;  // folder and the start of the reason
    } cases[] = {
        {liveFiles, unplugged, {unplugged + missing}},
        {scratch / L"no files yet\\", L"", {}},
        {scratch / L"no files yet\\", notAFolder, {notAFolder + unlisted}},
    };
    for (const Case& c : cases) {
        RemoveTree(scratch / L"tool\\");
        FetchProgress progress;
        FetchContext context{progress, TestServices(&zip), kKey};
        const FetchPlan p{liveData, c.files, c.configured, toolData, toolFiles, toolData + L"msg.db"};
        ASSERT_TRUE(Fetch(p, context));
        std::vector<std::wstring> failures;
        for (size_t i = 0; i < context.Result().failures.size(); ++i) {
            const FetchFailure& f = context.Result().failures[i];
            const size_t expected = i < c.failures.size() ? c.failures[i].size() - f.path.size() : 0;
            failures.push_back(f.path + f.reason.substr(0, expected));
        }
        EXPECT_EQ(failures, c.failures) << c.configured;
        EXPECT_TRUE(Exists(toolData + L"msg.db"));  // the rest of the backup still ran
    }
}

// Received files are written without write-through, and the zip service
// gives no word on its archive; they reach the disk before the list of
// checksums that vouches for them is written, however long the flushes take.
TEST_F(FetchJobTest, WrittenFilesAreFlushedBeforeTheChecksumListIsWritten) {
    auto checksumLists = [this] {
        size_t n = 0;
        for (const std::wstring& file : ListTree(scratch / L"tool\\"))
            n += file.size() > 7 && file.compare(file.size() - 7, 7, L".sha256") == 0;
        return n;
    };
    std::vector<std::wstring> flushed;
    size_t listsWhenFlushed = 0;
    std::mutex lock;  // files are flushed from several threads
    FetchServices services = TestServices(&zip);
    services.flushFile = [&](const std::wstring& path, unsigned long& error) {
        // A slow disk: the flushes run while the backup goes on, and a list
        // written before they end would be seen here.
        Sleep(200);
        const bool done = tovel::FlushFileToDisk(path, error);
        std::lock_guard<std::mutex> hold(lock);
        flushed.push_back(path);
        listsWhenFlushed += checksumLists();
        return done;
    };
    FetchProgress progress;
    FetchContext context{progress, services, kKey};
    ASSERT_TRUE(Fetch(FetchPlan{liveData, liveFiles, configured, toolData, toolFiles, toolData + L"msg.db"}, context));
    EXPECT_TRUE(context.Result().failures.empty());
    EXPECT_TRUE(context.Result().manifestWritten);
    EXPECT_GT(checksumLists(), 0u);
    EXPECT_EQ(listsWhenFlushed, 0u);
    ASSERT_EQ(zip.calls.size(), 1u);
    std::vector<std::wstring> expected{toolFiles + L"FileRecv\\a.txt", toolFiles + L"FileRecv\\clash(1).txt",
                                       toolFiles + L"FileRecv\\clash.txt", zip.calls[0].archive};
    std::sort(flushed.begin(), flushed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(flushed, expected);
}

// The flushes run on threads of their own while the backup goes on: waiting
// for them returns once every file added is flushed, with those that failed;
// a stop ends the wait at once, and what is then abandoned is never flushed.
TEST(FlushQueue, WaitsForEveryFileAndReportsFailuresAndStops) {
    std::mutex lock;
    std::vector<std::wstring> flushed;
    HANDLE release = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    tovel::C_FlushQueue queue([&](const std::wstring& path, unsigned long& error) {
        WaitForSingleObject(release, INFINITE);
        Sleep(2);
        std::lock_guard<std::mutex> hold(lock);
        flushed.push_back(path);
        error = path.compare(0, 3, L"bad") == 0 ? ERROR_ACCESS_DENIED : 0;
        return error == 0;
    });
    std::vector<std::wstring> added;
    for (int i = 0; i < 40; ++i) {
        added.push_back((i % 10 == 3 ? L"bad" : L"file") + std::to_wstring(i));
        queue.Add(added.back());
    }
    std::vector<tovel::C_FlushQueue::Failure> failed;
    ASSERT_TRUE(queue.WaitAll({}, failed));
    {
        std::lock_guard<std::mutex> hold(lock);
        std::sort(flushed.begin(), flushed.end());
        std::sort(added.begin(), added.end());
        EXPECT_EQ(flushed, added);
    }
    std::vector<std::wstring> failedPaths;
    for (const auto& f : failed) {
        EXPECT_EQ(f.error, static_cast<unsigned long>(ERROR_ACCESS_DENIED)) << f.path;
        failedPaths.push_back(f.path);
    }
    std::sort(failedPaths.begin(), failedPaths.end());
    EXPECT_EQ(failedPaths, (std::vector<std::wstring>{L"bad13", L"bad23", L"bad3", L"bad33"}));

    // Stopped: the wait ends though flushes hang; abandoned files stay unflushed.
    ResetEvent(release);
    flushed.clear();
    for (int i = 0; i < 20; ++i) queue.Add(L"late" + std::to_wstring(i));
    failed.clear();
    EXPECT_FALSE(queue.WaitAll([] { return true; }, failed));
    std::thread abandon([&] { queue.Abandon(); });
    Sleep(20);
    SetEvent(release);
    abandon.join();
    std::vector<tovel::C_FlushQueue::Failure> none;
    EXPECT_TRUE(queue.WaitAll({}, none));
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_LE(flushed.size(), 4u);  // at most the one each thread had begun
    CloseHandle(release);
}

// The client was killed inside a write: its message database holds half the
// write and a hot journal the pages to put back. The copy is rolled back to
// the last committed state, keeps no journal, and every backup of it ends
// without a failure (the journal is not listed, then found gone).
TEST_F(FetchJobTest, HotJournalOfAKilledClientIsRolledBackInTheCopy) {
    AddMessage(liveData + L"msg.db", 2, "<MsgUI>committed</MsgUI>");
    MakeHotJournal(liveData + L"msg.db",
                   "UPDATE t_session_records SET msg='torn'; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
                   "WHERE i<3000) INSERT INTO t_session_records(msg) SELECT hex(randomblob(300)) FROM n;");
    // A journal an earlier copy left behind goes too.
    WriteBytes(toolData + L"msg.db-wal", "stale log");
    for (int backup = 0; backup < 2; ++backup) {
        FetchProgress progress;
        FetchContext context{progress, TestServices(&zip), kKey};
        ASSERT_TRUE(
            Fetch(FetchPlan{liveData, liveFiles, configured, toolData, toolFiles, toolData + L"msg.db"}, context));
        for (const FetchFailure& f : context.Result().failures) ADD_FAILURE() << f.path << ": " << f.reason;
        EXPECT_TRUE(context.Result().manifestWritten);
        EXPECT_EQ(ListTree(toolData), (std::vector<std::wstring>{L"Cache.db", L"Contacts.db", L"msg.db"}));
        EXPECT_EQ(QueryColumn(toolData + L"msg.db", "SELECT count(*) FROM t_session_records WHERE msg='torn';"),
                  std::vector<std::string>{"0"});
        EXPECT_EQ(QueryColumn(toolData + L"msg.db", "SELECT count(*) FROM t_session_records;"),
                  std::vector<std::string>{"2"});
    }
    EXPECT_TRUE(Exists(liveData + L"msg.db-journal"));  // the live data is never touched
}

TEST(FetchProgress, ReadsWhileTheWorkerWritesAreNeverTorn) {
    FetchProgress progress;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            std::wstring n = std::to_wstring(i);
            progress.SetAll(i % 101, L"stage" + n + std::wstring(i % 50, L'.'),
                            L"status" + n + std::wstring(i % 70, L'x'));
        }
        done = true;
    });
    int checked = 0;
    while (!done || checked == 0) {
        FetchProgressValues v = progress.Snapshot();
        if (v.stageLabel.empty()) continue;
        int i = std::stoi(v.stageLabel.substr(5));
        std::wstring n = std::to_wstring(i);
        ASSERT_EQ(v.stageLabel, L"stage" + n + std::wstring(i % 50, L'.'));
        ASSERT_EQ(v.statusText, L"status" + n + std::wstring(i % 70, L'x'));
        ASSERT_EQ(v.percent, i % 101);
        ++checked;
    }
    writer.join();
    EXPECT_GT(checked, 0);
}

}  // namespace
