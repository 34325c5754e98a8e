#include <gtest/gtest.h>

#include <algorithm>

#include <windows.h>

#include <map>

#include "tests/support/BackupTestSupport.h"
#include "backup/FetchJob.h"
#include "backup/Manifest.h"
#include "backup/SafeCopy.h"
#include "backup/Sha256.h"
#include "backup/VerifyJob.h"
#include "base/Convert.h"

using namespace backup_test;

namespace {

std::string DigestOf(const std::wstring& path) {
    tovel::C_Sha256 hasher;
    std::string hex;
    DWORD error = 0;
    return tovel::HashFile(hasher, path, hex, error) ? hex : "unreadable";
}

FILETIME LastWrite(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

void SetLastWrite(const std::wstring& path, FILETIME time) {
    HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    SetFileTime(h, nullptr, nullptr, &time);
    CloseHandle(h);
}

// Live data of user 1001 and a tool folder in a scratch folder; each backup
// runs the whole job over them.
class BackupManifestTest : public ::testing::Test {
protected:
    void SetUp() override {
        CreateClientDatabases(liveData);
        WriteBytes(liveFiles + L"FileRecv\\a.txt", "aaaa");
        WriteBytes(liveFiles + L"FileRecv\\报告 一.docx", "report");
        WriteBytes(liveFiles + L"Image\\p.png", std::string(3000, 'p'));
        WriteBytes(configured + L"FileRecv\\b.txt", "bbbbbb");
        WriteBytes(configured + L"FileRecv\\a.txt", "configured, loses to the files folder");
        WriteBytes(outside + L"elsewhere.txt", "attached from elsewhere");
        AddMessage(liveData + L"msg.db", 1, FileMessageXml(outside + L"elsewhere.txt", "23"));
        plan = FetchPlan{liveData, liveFiles, configured, L"", L"", L""};
    }

    FetchResult Backup(std::function<bool(const std::wstring&, uint64_t&)> freeSpace = {}, bool clean = true,
                       const std::vector<FetchFailure>* retry = nullptr) {
        RecordingCallback callback;
        FetchServices services = TestServices(&zip);
        services.freeSpace = std::move(freeSpace);
        auto resolve = [this](FetchPlan& p) {
            const std::wstring id = std::to_wstring(user);
            p.backupDataFolder = tool + L"Yvo_Data\\" + id + L"\\";
            p.backupFilesFolder = tool + L"Yvo_Files\\" + id + L"\\";
            p.backupMessageDb = p.backupDataFolder + L"msg.db";
            return true;
        };
        C_FetchJob job(callback, services, kKey, SyncIdentity{user, L"me", L"我", 1}, resolve);
        EXPECT_TRUE(retry ? job.StartRetry(plan, *retry) : job.Start(plan));
        EXPECT_TRUE(job.Wait(60000));
        EXPECT_EQ(callback.calls, 1);
        if (clean)
            for (const FetchFailure& f : callback.last.failures) ADD_FAILURE() << f.path << ": " << f.reason;
        lastStatus = job.Progress().Snapshot();
        return callback.last;
    }

    std::map<std::string, std::string> Manifest() {
        std::vector<tovel::ManifestEntry> entries;
        std::vector<tovel::ManifestLineError> errors;
        unsigned long error = 0;
        EXPECT_TRUE(tovel::ReadManifestFile(tool + tovel::UserManifestPath(user), entries, errors, error));
        EXPECT_TRUE(errors.empty());
        std::map<std::string, std::string> byPath;
        for (const auto& e : entries) byPath[e.path] = e.sha256;
        return byPath;
    }

    // What the list should hold: every file below the tool's folder but the
    // two lists, with the digest of its bytes as they are now.
    std::map<std::string, std::string> ExpectedManifest() {
        std::map<std::string, std::string> expected;
        for (const std::wstring& relative : ListTree(tool)) {
            if (relative == tovel::UserManifestPath(user) || relative == tovel::UserBackupInfoPath(user)) continue;
            std::string path;
            EXPECT_TRUE(tovel::ManifestPath(tool, tool + relative, path));
            expected[path] = DigestOf(tool + relative);
        }
        return expected;
    }

    VerifyResult Check() {
        FetchProgress progress;
        std::atomic<bool> stop{false};
        return Verify(VerifyPlan{tool, user, kKey}, progress, stop, TestServices());
    }

    static std::string Issues(const VerifyResult& result) {
        std::string found;
        for (const VerifyIssue& issue : result.issues)
            found += std::to_string(static_cast<int>(issue.problem)) + " " + tovel::ToUtf8(issue.path) + " " +
                     tovel::ToUtf8(issue.detail) + "\n";
        return found;
    }

    uint32_t user = 1001;
    ScratchFolder scratch;
    std::wstring liveData = scratch / L"AppData\\Yvo_Data\\1001\\";
    std::wstring liveFiles = scratch / L"Documents\\Yvo_Files\\1001\\";
    std::wstring configured = scratch / L"D\\Yvo_Files\\1001\\";
    std::wstring outside = scratch / L"Desktop\\";
    std::wstring tool = scratch / L"tool\\";
    FetchPlan plan;
    RecordingZip zip;
    FetchProgressValues lastStatus;
};

TEST_F(BackupManifestTest, ListsEveryFileOfTheCopyWithItsDigest) {
    const FetchResult result = Backup();
    EXPECT_TRUE(result.manifestWritten);
    // Everything below the tool's folder is listed, the databases with their
    // digest after SyncUser and the attachment pass changed them.
    const std::map<std::string, std::string> expected = ExpectedManifest();
    EXPECT_EQ(Manifest(), expected);
    EXPECT_EQ(expected.count("Yvo_Files/1001/FileRecv/elsewhere.txt"), 1u);  // copied by the attachment pass
    EXPECT_EQ(expected.count("Yvo_Files/1001/FileRecv/\xE6\x8A\xA5\xE5\x91\x8A \xE4\xB8\x80.docx"), 1u);
    ASSERT_EQ(zip.calls.size(), 1u);
    std::string archive;
    ASSERT_TRUE(tovel::ManifestPath(tool, zip.calls[0].archive, archive));
    EXPECT_EQ(expected.count(archive), 1u);

    tovel::BackupInfo info;
    std::vector<tovel::ManifestLineError> errors;
    ASSERT_TRUE(tovel::ParseBackupInfo(ReadBytes(tool + tovel::UserBackupInfoPath(user)), info, errors));
    EXPECT_EQ(info.files, expected.size());
    EXPECT_EQ(info.unchanged, 0u);
    EXPECT_EQ(info.failed, 0u);
    EXPECT_EQ(info.time.size(), 15u);
    EXPECT_FALSE(info.version.empty());
    uint64_t bytes = 0;
    for (const std::wstring& relative : ListTree(tool))
        if (relative.rfind(L"Yvo_Data\\backup-", 0) != 0) bytes += ReadBytes(tool + relative).size();
    EXPECT_EQ(info.bytes, bytes);
}

TEST_F(BackupManifestTest, SecondBackupCopiesOnlyWhatChangedAndKeepsTheListTrue) {
    Backup();
    const std::map<std::string, std::string> first = Manifest();
    const std::wstring copyFiles = tool + L"Yvo_Files\\1001\\";

    // Nothing changed: every received file is skipped, the databases are copied.
    FetchResult again = Backup();
    EXPECT_EQ(again.filesUnchanged, 4u);  // a.txt, 报告 一.docx, p.png, b.txt (elsewhere.txt is the attachment pass's)
    EXPECT_EQ(again.filesCopied, 3u);     // msg.db, Contacts.db, Cache.db
    EXPECT_NE(lastStatus.statusText.find(L"已完成"), std::wstring::npos);

    // A changed size, a changed time with the same size, a new file; and a
    // copy damaged in place with its size and time put back, which the
    // backup cannot see and the list must still not vouch for.
    WriteBytes(liveFiles + L"FileRecv\\a.txt", "aaaaaaaa");
    const FILETIME pngTime = LastWrite(liveFiles + L"Image\\p.png");
    WriteBytes(liveFiles + L"Image\\p.png", std::string(3000, 'q'));
    FILETIME later = pngTime;
    later.dwLowDateTime += 20000000;  // two seconds
    if (later.dwLowDateTime < pngTime.dwLowDateTime) ++later.dwHighDateTime;
    SetLastWrite(liveFiles + L"Image\\p.png", later);
    WriteBytes(configured + L"FileRecv\\new.txt", "new");
    const FILETIME bTime = LastWrite(copyFiles + L"FileRecv\\b.txt");
    WriteBytes(copyFiles + L"FileRecv\\b.txt", "BBBBBB");
    SetLastWrite(copyFiles + L"FileRecv\\b.txt", bTime);

    FetchResult third = Backup();
    EXPECT_EQ(third.filesUnchanged, 1u);  // 报告 一.docx
    EXPECT_EQ(third.filesCopied, 3u + 4u);
    for (const wchar_t* relative : {L"FileRecv\\a.txt", L"Image\\p.png"})
        EXPECT_EQ(ReadBytes(copyFiles + relative), ReadBytes(liveFiles + relative)) << relative;
    EXPECT_EQ(ReadBytes(copyFiles + L"FileRecv\\new.txt"), "new");
    const std::map<std::string, std::string> now = Manifest();
    EXPECT_EQ(now.at("Yvo_Files/1001/FileRecv/a.txt"), DigestOf(copyFiles + L"FileRecv\\a.txt"));
    EXPECT_EQ(now.at("Yvo_Files/1001/Image/p.png"), DigestOf(copyFiles + L"Image\\p.png"));
    EXPECT_EQ(now.at("Yvo_Files/1001/FileRecv/new.txt"), DigestOf(copyFiles + L"FileRecv\\new.txt"));
    // The copy damaged in place was written since the list: its bytes no
    // longer match the list, so it is copied again, never vouched for as it is.
    EXPECT_EQ(ReadBytes(copyFiles + L"FileRecv\\b.txt"), "bbbbbb");
    EXPECT_EQ(now.at("Yvo_Files/1001/FileRecv/b.txt"), first.at("Yvo_Files/1001/FileRecv/b.txt"));
    EXPECT_EQ(now.at("Yvo_Files/1001/FileRecv/b.txt"), DigestOf(copyFiles + L"FileRecv\\b.txt"));
    EXPECT_TRUE(Check().Whole()) << Issues(Check());
    // The files folder still wins over the configured folder.
    EXPECT_EQ(ReadBytes(copyFiles + L"FileRecv\\a.txt"), "aaaaaaaa");
}

// The tool's folder holds the copies of several users: each backup lists its
// own user's copy, and Verify of one user never reads another's list.
TEST_F(BackupManifestTest, EachUserHasAListOfTheirOwn) {
    Backup();
    const std::map<std::string, std::string> first = Manifest();
    user = 1002;
    liveData = scratch / L"AppData\\Yvo_Data\\1002\\";
    liveFiles = scratch / L"Documents\\Yvo_Files\\1002\\";
    CreateClientDatabases(liveData);
    WriteBytes(liveFiles + L"FileRecv\\other.txt", "other user");
    plan = FetchPlan{liveData, liveFiles, L"", L"", L"", L""};
    Backup();
    EXPECT_TRUE(Check().Whole()) << Issues(Check());
    for (const auto& entry : Manifest()) EXPECT_TRUE(tovel::InUserCopy(entry.first, 1002)) << entry.first;

    // User 1001's list is still there and still finds damage in 1001's copy.
    user = 1001;
    EXPECT_EQ(Manifest(), first);
    const std::wstring damaged = tool + L"Yvo_Files\\1001\\FileRecv\\a.txt";
    WriteBytes(damaged, "AAAA");
    const VerifyResult result = Check();
    ASSERT_EQ(result.issues.size(), 1u) << Issues(result);
    EXPECT_EQ(result.issues[0].problem, VerifyProblem::Changed);
    EXPECT_EQ(result.issues[0].path, L"Yvo_Files\\1001\\FileRecv\\a.txt");
}

// A tool folder from an earlier version holds one list for whoever backed up
// last: it counts for that user only, and that user's next backup replaces it.
TEST_F(BackupManifestTest, EarlierSingleListCountsOnlyForItsUser) {
    Backup();
    for (const auto& [from, to] : {std::pair{tovel::UserManifestPath(1001), L"Yvo_Data\\backup.sha256"},
                                   std::pair{tovel::UserBackupInfoPath(1001), L"Yvo_Data\\backup.info"}})
        ASSERT_TRUE(MoveFileW((tool + from).c_str(), (tool + to).c_str()));
    EXPECT_TRUE(Check().Whole()) << Issues(Check());

    user = 1002;
    const VerifyResult other = Check();
    EXPECT_FALSE(other.manifestFound) << "another user's list taken";
    EXPECT_FALSE(other.Whole());

    user = 1001;
    FetchResult again = Backup();
    EXPECT_EQ(again.filesUnchanged, 4u);
    EXPECT_FALSE(Exists(tool + L"Yvo_Data\\backup.sha256"));
    EXPECT_FALSE(Exists(tool + L"Yvo_Data\\backup.info"));
    EXPECT_EQ(Manifest(), ExpectedManifest());
    EXPECT_TRUE(Check().Whole()) << Issues(Check());
}

// Verify reports damage the backup's own size-and-time test cannot see;
// the new backup it offers copies exactly those files again: a received file
// and a file a message attached from elsewhere.
TEST_F(BackupManifestTest, BackupAfterVerifyCopiesAgainWhatVerifyFound) {
    Backup();
    std::wstring attached;
    for (const std::wstring& relative : ListTree(tool))
        if (relative.size() > 13 && relative.compare(relative.size() - 13, 13, L"elsewhere.txt") == 0) attached = relative;
    ASSERT_FALSE(attached.empty()) << "the attached file is not in the copy";
    const struct {
        std::wstring relative;
        std::string bytes;
    } damaged[] = {{L"Yvo_Files\\1001\\Image\\p.png", std::string(3000, 'p')},
                   {attached, "attached from elsewhere"}};
    // A stick that lost a write: same size, same time, other bytes, and the
    // copy's change time not touched (written below the file system).
    // Here the damage is written, then the list is written again over the
    // damaged copy with the earlier digests, as if nothing had happened since.
    const std::string list = ReadBytes(tool + tovel::UserManifestPath(1001));
    const std::string info = ReadBytes(tool + tovel::UserBackupInfoPath(1001));
    for (const auto& file : damaged) {
        const FILETIME time = LastWrite(tool + file.relative);
        WriteBytes(tool + file.relative, std::string(file.bytes.size(), 'X'));
        SetLastWrite(tool + file.relative, time);
    }
    Sleep(2100);  // the coarsest file time step
    WriteBytes(tool + tovel::UserManifestPath(1001), list);
    WriteBytes(tool + tovel::UserBackupInfoPath(1001), info);

    const VerifyResult found = Check();
    std::vector<std::wstring> again = found.FilesToCopyAgain();
    std::sort(again.begin(), again.end());
    std::vector<std::wstring> expected{damaged[0].relative, damaged[1].relative};
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(again, expected) << Issues(found);
    plan.recopy = found.FilesToCopyAgain();
    const FetchResult result = Backup();
    EXPECT_EQ(result.filesUnchanged, 3u);           // the other received files are left alone
    EXPECT_EQ(result.filesCopied, 3u + 1u + 1u);    // the databases, p.png and the attached file
    for (const auto& file : damaged) EXPECT_EQ(ReadBytes(tool + file.relative), file.bytes) << tovel::ToUtf8(file.relative);
    EXPECT_TRUE(Check().Whole()) << Issues(Check());
}

// A copy written since the list (a backup ended after renaming a new copy
// into place, its source's time kept) is hashed, not taken from the list.
TEST_F(BackupManifestTest, DigestOfACopyWrittenSinceTheListIsNotReused) {
    const std::wstring copy = tool + L"Yvo_Files\\1001\\FileRecv\\b.txt";
    const std::wstring source = configured + L"FileRecv\\b.txt";
    // A source written a day ago, as most are: the last-write time its copies
    // carry is far older than any list, so it cannot tell a copy placed since.
    FILETIME time = LastWrite(source);
    ULARGE_INTEGER dayEarlier{{time.dwLowDateTime, time.dwHighDateTime}};
    dayEarlier.QuadPart -= 24ull * 3600 * 10000000;
    time = FILETIME{dayEarlier.LowPart, dayEarlier.HighPart};
    SetLastWrite(source, time);
    Backup();
    Sleep(2100);  // past the coarsest file time step
    WriteBytes(source, "BBBBBB");
    SetLastWrite(source, time);
    WriteBytes(scratch / L"placed.tmp", "BBBBBB");
    SetLastWrite(scratch / L"placed.tmp", time);
    ASSERT_TRUE(MoveFileExW((scratch / L"placed.tmp").c_str(), copy.c_str(), MOVEFILE_REPLACE_EXISTING));

    const FetchResult again = Backup();
    // Its bytes are not those the list vouched for: copied again, not listed
    // with the earlier digest.
    EXPECT_EQ(again.filesUnchanged, 3u);
    EXPECT_EQ(Manifest().at("Yvo_Files/1001/FileRecv/b.txt"), DigestOf(copy));
    EXPECT_TRUE(Check().Whole()) << Issues(Check());
}

TEST_F(BackupManifestTest, CopyThatDoesNotFitStartsNothing) {
    std::wstring askedFor;
    FetchResult result = Backup([&askedFor](const std::wstring& folder, uint64_t& freeBytes) {
        askedFor = folder;
        freeBytes = 1000;
        return true;
    });
    EXPECT_TRUE(result.notEnoughSpace);
    EXPECT_EQ(askedFor, tool);
    EXPECT_EQ(result.bytesFree, 1000u);
    EXPECT_GT(result.bytesNeeded, static_cast<uint64_t>(ReadBytes(liveData + L"msg.db").size()));
    EXPECT_FALSE(Exists(tool));  // nothing written, not even a folder
    EXPECT_TRUE(zip.calls.empty());
    EXPECT_EQ(lastStatus.statusText, NotEnoughSpaceText(result.bytesNeeded, 1000));
    EXPECT_NE(lastStatus.statusText.find(L"需要"), std::wstring::npos);
    EXPECT_NE(lastStatus.statusText.find(L"可用 1000 字节"), std::wstring::npos);

    // The estimate leaves out the received files the copy already holds.
    Backup();
    FetchResult second = Backup([](const std::wstring&, uint64_t& freeBytes) {
        freeBytes = 0;
        return true;
    });
    EXPECT_TRUE(second.notEnoughSpace);
    const uint64_t receivedBytes = 4 + 6 + 3000 + 6;  // a.txt, 报告 一.docx, p.png, b.txt
    EXPECT_GE(result.bytesNeeded - second.bytesNeeded, receivedBytes);
    EXPECT_LE(result.bytesNeeded - second.bytesNeeded, receivedBytes + receivedBytes / 20 + 1);
}

TEST_F(BackupManifestTest, RetryRunsOnlyTheFailedItemsAndCompletesTheList) {
    auto lock = [](const std::wstring& path) {
        return CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    };
    HANDLE received = lock(liveFiles + L"FileRecv\\a.txt");
    HANDLE attached = lock(outside + L"elsewhere.txt");
    ASSERT_NE(received, INVALID_HANDLE_VALUE);
    ASSERT_NE(attached, INVALID_HANDLE_VALUE);
    const FetchResult first = Backup({}, false);
    CloseHandle(received);
    CloseHandle(attached);
    ASSERT_EQ(first.failures.size(), 2u);
    EXPECT_EQ(first.failures[0].item.relative, L"FileRecv\\a.txt");
    EXPECT_TRUE(first.failures[0].item.keepExisting);
    EXPECT_EQ(first.failures[1].item.msgId, 1);
    EXPECT_TRUE(first.manifestWritten);
    EXPECT_EQ(Manifest().count("Yvo_Files/1001/FileRecv/elsewhere.txt"), 0u);

    const FetchResult retried = Backup({}, true, &first.failures);
    EXPECT_TRUE(retried.manifestWritten);
    EXPECT_EQ(retried.filesCopied, 2u);  // nothing else copied again
    EXPECT_EQ(zip.calls.size(), 1u);     // nor packed
    const std::wstring copyFiles = tool + L"Yvo_Files\\1001\\";
    EXPECT_EQ(ReadBytes(copyFiles + L"FileRecv\\a.txt"), "aaaa");  // the files folder's, as in a whole backup
    EXPECT_EQ(ReadBytes(copyFiles + L"FileRecv\\elsewhere.txt"), "attached from elsewhere");
    EXPECT_EQ(Manifest(), ExpectedManifest());
    tovel::BackupInfo info;
    std::vector<tovel::ManifestLineError> errors;
    ASSERT_TRUE(tovel::ParseBackupInfo(ReadBytes(tool + tovel::UserBackupInfoPath(user)), info, errors));
    EXPECT_EQ(info.failed, 0u);
    EXPECT_EQ(info.files, ExpectedManifest().size());
}

// An attachment pass killed inside its transaction leaves the copy's msg.db
// half written with its rollback journal beside it. The next backup copies a
// new msg.db; a journal still lying there would be taken as hot and rolled
// back into the new file, cutting it to the old length.
TEST_F(BackupManifestTest, StaleJournalOfAnInterruptedWriteIsRemovedBeforeTheNewCopy) {
    Backup();
    const std::wstring copyDb = tool + L"Yvo_Data\\1001\\msg.db";
    {
        tovel::ComPtr<I_YVODatabase> db = TestServices().createDatabase();
        ASSERT_TRUE(db);
        ASSERT_EQ(db->Open(tovel::ToUtf8(copyDb).c_str(), kSqliteOpenFlags), 0);
        ASSERT_EQ(db->Key(kKey, 15), 0);
        // A one-page cache makes the transaction write into the file, with the
        // original pages in the journal, as a long rewrite does.
        ASSERT_EQ(db->Exec("PRAGMA cache_size=1;", nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(db->Exec("BEGIN;", nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(db->Exec("WITH RECURSIVE n(i) AS (SELECT 1000 UNION ALL SELECT i+1 FROM n WHERE i<1300) "
                           "INSERT INTO t_session_records(msgid_,msg) SELECT i, printf('%.900c', 'x') FROM n;",
                           nullptr, nullptr, nullptr),
                  0);
        // The process dies here: what is on disk now is what stays.
        ASSERT_TRUE(Exists(copyDb + L"-journal"));
        ASSERT_TRUE(CopyFileW(copyDb.c_str(), (scratch / L"killed.db").c_str(), FALSE));
        ASSERT_TRUE(CopyFileW((copyDb + L"-journal").c_str(), (scratch / L"killed.db-journal").c_str(), FALSE));
    }
    ASSERT_TRUE(CopyFileW((scratch / L"killed.db").c_str(), copyDb.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((scratch / L"killed.db-journal").c_str(), (copyDb + L"-journal").c_str(), FALSE));
    WriteBytes(copyDb + L"-wal", "stale");
    WriteBytes(copyDb + L"-shm", "stale");

    // The live database has grown since the first backup.
    ExecSql(liveData + L"msg.db",
            "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i+1 FROM n WHERE i<600) "
            "INSERT INTO t_session_records(msgid_,msg) SELECT i, printf('%.700c', 'y') FROM n;");
    Backup();
    for (const wchar_t* suffix : {L"-journal", L"-wal", L"-shm"}) EXPECT_FALSE(Exists(copyDb + suffix)) << suffix;
    EXPECT_EQ(QueryColumn(copyDb, "PRAGMA integrity_check;"), std::vector<std::string>{"ok"});
    const char* count = "SELECT count(*) FROM t_session_records;";
    EXPECT_EQ(QueryColumn(copyDb, count), QueryColumn(liveData + L"msg.db", count));
    EXPECT_EQ(Manifest().at("Yvo_Data/1001/msg.db"), DigestOf(copyDb));
}

}  // namespace
