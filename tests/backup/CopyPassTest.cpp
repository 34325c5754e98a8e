#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>

#include "tests/support/BackupTestSupport.h"
#include "backup/CopyPass.h"
#include "backup/SafeCopy.h"
#include "backup/SyncUser.h"

using namespace backup_test;

namespace {

class CopyPassTest : public ::testing::Test {
protected:
    ScratchFolder scratch;
    FetchProgress progress;
    FetchContext context{progress, TestServices(), kKey};
    std::wstring source = scratch / L"src\\";
    std::wstring destination = scratch / L"dst\\";
};

TEST_F(CopyPassTest, FindFilesGoesOnlyAsDeepAsAsked) {
    WriteBytes(source + L"top.db", "1");
    WriteBytes(source + L"A\\one.txt", "2");
    WriteBytes(source + L"A\\B\\two.txt", "3");
    CopyTask task{source, destination, {}};
    EXPECT_EQ(FindFiles(task, 0, L""), 1u);
    EXPECT_EQ(task.files, std::vector<std::wstring>{L"top.db"});

    CopyTask deeper{source, destination, {}};
    EXPECT_EQ(FindFiles(deeper, 1, L""), 2u);
    std::sort(deeper.files.begin(), deeper.files.end());
    EXPECT_EQ(deeper.files, (std::vector<std::wstring>{L"A\\one.txt", L"top.db"}));

    CopyTask missing{scratch / L"nothing\\", destination, {}};
    EXPECT_EQ(FindFiles(missing, 1, L""), 0u);
}

TEST_F(CopyPassTest, OverwritingPassReplacesKeepingPassKeepsOnlyUnchangedCopies) {
    WriteBytes(source + L"msg.db", "new database");
    WriteBytes(source + L"A\\photo.jpg", "new photo");
    WriteBytes(source + L"A\\same.jpg", "same size");
    WriteBytes(source + L"A\\touched.jpg", "same size");
    WriteBytes(destination + L"msg.db", "old");
    WriteBytes(destination + L"A\\photo.jpg", "old");
    // Same size and last-write time as the source: taken as unchanged, so the
    // bytes are not even read (which these different ones show).
    WriteBytes(destination + L"A\\same.jpg", "SAME SIZE");
    WriteBytes(destination + L"A\\touched.jpg", "SAME SIZE");
    auto lastWrite = [](const std::wstring& path) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
        return data.ftLastWriteTime;
    };
    auto setLastWrite = [](const std::wstring& path, FILETIME time) {
        HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        SetFileTime(h, nullptr, nullptr, &time);
        CloseHandle(h);
    };
    setLastWrite(destination + L"A\\same.jpg", lastWrite(source + L"A\\same.jpg"));
    FILETIME other = lastWrite(source + L"A\\touched.jpg");
    other.dwLowDateTime ^= 0x100000;
    setLastWrite(destination + L"A\\touched.jpg", other);

    CopyTask databases{source, destination, {}};
    FindFiles(databases, 0, L"");
    ASSERT_TRUE(CopyFiles(databases, false, context));
    EXPECT_EQ(ReadBytes(destination + L"msg.db"), "new database");

    CopyTask files{source, destination, {}};
    FindFiles(files, 1, L"");
    ASSERT_TRUE(CopyFiles(files, true, context));
    EXPECT_EQ(ReadBytes(destination + L"A\\photo.jpg"), "new photo");    // other size: replaced
    EXPECT_EQ(ReadBytes(destination + L"A\\touched.jpg"), "same size");  // other time: replaced
    EXPECT_EQ(ReadBytes(destination + L"A\\same.jpg"), "SAME SIZE");     // unchanged: kept
    EXPECT_EQ(context.Result().filesUnchanged, 1u);
    // Copies keep the source's time, so the next pass finds them unchanged.
    const FILETIME copied = lastWrite(destination + L"A\\photo.jpg"), original = lastWrite(source + L"A\\photo.jpg");
    EXPECT_EQ(CompareFileTime(&copied, &original), 0);
    EXPECT_EQ(progress.Snapshot().percent, 100);
    EXPECT_TRUE(context.Result().failures.empty());
    EXPECT_EQ(ListTree(destination),
              (std::vector<std::wstring>{L"A\\photo.jpg", L"A\\same.jpg", L"A\\touched.jpg", L"msg.db"}));
}

TEST_F(CopyPassTest, EmptySourceCopiesNothingAndStillSynchronises) {
    CreateClientDatabases(destination);
    ExecSql(destination + L"Cache.db", "INSERT INTO t_enterpriseuser_a(id,usercode,realName) VALUES(7,'u7','Seven');");
    CopyTask task{scratch / L"empty\\", destination, {}};
    FindFiles(task, 0, L"");
    ASSERT_TRUE(CopyFiles(task, false, context));
    EXPECT_EQ(progress.Snapshot().percent, 0);
    EXPECT_EQ(QueryColumn(destination + L"Contacts.db", "SELECT name FROM t_emp WHERE eid_=7;"),
              std::vector<std::string>{"Seven"});
}

TEST_F(CopyPassTest, UnreadableFilesAreCountedAndTheRestCopied) {
    WriteBytes(source + L"a.txt", "a");
    WriteBytes(source + L"locked.db", "l");
    WriteBytes(source + L"z.txt", "z");
    HANDLE lock = CreateFileW((source + L"locked.db").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    CopyTask task{source, destination, {}};
    FindFiles(task, 0, L"");
    ASSERT_TRUE(CopyFiles(task, false, context));
    CloseHandle(lock);
    ASSERT_EQ(context.Result().failures.size(), 1u);
    EXPECT_EQ(context.Result().failures[0].path, source + L"locked.db");
    EXPECT_FALSE(context.Result().failures[0].reason.empty());
    EXPECT_EQ(ListTree(destination), (std::vector<std::wstring>{L"a.txt", L"z.txt"}));

    // A keeping pass that finds a folder where a file should go counts the file.
    WriteBytes(source + L"B\\taken.txt", "t");
    WriteBytes(destination + L"B\\taken.txt\\inside.txt", "i");
    CopyTask keep{source, destination, {}};
    FindFiles(keep, 1, L"");
    ASSERT_TRUE(CopyFiles(keep, true, context));
    ASSERT_EQ(context.Result().failures.size(), 2u);  // the unlocked file is copied this time
    EXPECT_EQ(context.Result().failures[1].path, source + L"B\\taken.txt");
}

// The contact table of the copy that could not be filled is a failure the
// retry can run again (by copying the contact database anew); a pass with no
// databases in its destination has nothing to fill.
TEST_F(CopyPassTest, ContactSyncThatFailsOnTheDatabasesIsReported) {
    CreateClientDatabases(source);
    ASSERT_TRUE(CopyFiles(CopyTask{source, destination, {L"Contacts.db", L"Cache.db"}}, false, context));
    EXPECT_TRUE(context.Result().failures.empty());

    ExecSql(source + L"Cache.db", "DROP TABLE t_enterpriseuser_a;");
    ASSERT_TRUE(CopyFiles(CopyTask{source, destination, {L"Contacts.db", L"Cache.db"}}, false, context));
    ASSERT_EQ(context.Result().failures.size(), 1u);
    const FetchFailure& failure = context.Result().failures[0];
    EXPECT_EQ(failure.path, destination + L"Contacts.db");
    EXPECT_EQ(failure.reason, kSyncFailed);
    EXPECT_EQ(failure.item.relative, L"Contacts.db");
    EXPECT_EQ(failure.item.sourceRoot, source);

    WriteBytes(source + L"A\\photo.jpg", "p");
    ASSERT_TRUE(CopyFiles(CopyTask{source, scratch / L"files\\", {L"A\\photo.jpg"}}, true, context));
    EXPECT_EQ(context.Result().failures.size(), 1u);
}

// The journal an earlier copy left beside its database belongs to that copy
// until a new one has replaced it: a copy that fails leaves both as they were.
TEST_F(CopyPassTest, StaleJournalGoesOnlyWithTheCopyItBelongsTo) {
    WriteBytes(source + L"msg.db", "new database");
    WriteBytes(destination + L"msg.db", "old copy");
    WriteBytes(destination + L"msg.db-journal", "old journal");
    HANDLE lock = CreateFileW((source + L"msg.db").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CopyFiles(CopyTask{source, destination, {L"msg.db"}}, false, context));
    CloseHandle(lock);
    EXPECT_EQ(context.Result().failures.size(), 1u);
    EXPECT_EQ(ReadBytes(destination + L"msg.db"), "old copy");
    EXPECT_EQ(ReadBytes(destination + L"msg.db-journal"), "old journal");

    ASSERT_TRUE(CopyFiles(CopyTask{source, destination, {L"msg.db"}}, false, context));
    EXPECT_EQ(context.Result().failures.size(), 1u);
    EXPECT_EQ(ReadBytes(destination + L"msg.db"), "new database");
    EXPECT_EQ(ListTree(destination), std::vector<std::wstring>{L"msg.db"});
}

TEST_F(CopyPassTest, LongPathsAndOddNamesAreCopied) {
    std::wstring deep = std::wstring(120, L'd') + L"\\" + std::wstring(120, L'e') + L"\\";
    const std::wstring names[] = {deep + L"长路径文件 名.txt", L"收到的 文件.doc", L"trailing dot.", L"space at end "};
    for (const auto& name : names)
        WriteBytes(source + (name.find(L'\\') != std::wstring::npos ? L"" : L"A\\") + name, "x");
    ASSERT_GT((source + names[0]).size(), 260u);

    CopyTask task{source, destination, {}};
    FindFiles(task, 2, L"");
    ASSERT_EQ(task.files.size(), 4u);
    ASSERT_TRUE(CopyFiles(task, true, context));
    for (const auto& f : context.Result().failures) ADD_FAILURE() << f.path << ": " << f.reason;
    EXPECT_EQ(ListTree(destination), ListTree(source));
    for (const auto& relative : ListTree(source)) EXPECT_EQ(ReadBytes(destination + relative), "x");
}

TEST_F(CopyPassTest, StopBetweenChunksLeavesNoFileUnderEitherName) {
    std::string big(8 * 1024 * 1024, 'b');
    WriteBytes(source + L"msg.db", big);
    WriteBytes(destination + L"msg.db", "previous copy");
    // Stop after three of the eight chunks: the previous copy must survive intact.
    int checks = 0;
    bool partialSeen = false;
    DWORD error = 0;
    tovel::CopyOptions options;
    options.stopRequested = [&] {
        partialSeen = partialSeen || Exists(tovel::PartialCopyName(destination + L"msg.db"));
        return ++checks > 3;
    };
    tovel::CopyOutcome outcome = tovel::CopyFileSafely(source + L"msg.db", destination + L"msg.db", options, error);
    EXPECT_TRUE(partialSeen);
    EXPECT_EQ(outcome, tovel::CopyOutcome::Stopped);
    EXPECT_EQ(ReadBytes(destination + L"msg.db"), "previous copy");
    EXPECT_EQ(ListTree(destination), std::vector<std::wstring>{L"msg.db"});
}

// The received files are copied on several threads while the pass goes on:
// what the pass records must still be what copying one by one records.
TEST_F(CopyPassTest, ParallelKeepingPassListsEachFailureOnceAndCopiesTheRest) {
    const std::wstring tool = scratch / L"";
    context.Manifest().Begin(tool, 1001);
    CopyTask task{source, destination, {}};
    std::vector<std::string> contents;
    for (int i = 0; i < 24; ++i) {
        // Empty, small and over one chunk, so copies end out of their order.
        std::string bytes = i % 3 == 0 ? std::string() : std::string(i % 3 == 1 ? 100 : 1024 * 1024 + 7, 'a' + i);
        WriteBytes(source + L"A\\f" + std::to_wstring(i) + L".bin", bytes);
        contents.push_back(bytes);
    }
    const int locked[] = {4, 17};
    std::vector<HANDLE> locks;
    for (int i : locked)
        locks.push_back(CreateFileW((source + L"A\\f" + std::to_wstring(i) + L".bin").c_str(),
                                    GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    FindFiles(task, 1, L"");
    ASSERT_TRUE(CopyFiles(task, true, context));
    for (HANDLE lock : locks) CloseHandle(lock);

    // Each failure once, in the order of the listing.
    std::vector<std::wstring> expectedFailures;
    for (const std::wstring& relative : task.files)
        for (int i : locked)
            if (relative == L"A\\f" + std::to_wstring(i) + L".bin") expectedFailures.push_back(source + relative);
    std::vector<std::wstring> failures;
    for (const FetchFailure& failure : context.Result().failures) failures.push_back(failure.path);
    EXPECT_EQ(failures, expectedFailures);
    EXPECT_EQ(context.Result().filesCopied, 22u);
    for (int i = 0; i < 24; ++i) {
        const std::wstring copied = destination + L"A\\f" + std::to_wstring(i) + L".bin";
        const bool failed = i == locked[0] || i == locked[1];
        EXPECT_EQ(Exists(copied), !failed) << i;
        EXPECT_EQ(context.Manifest().Holds(copied), !failed) << i;
        if (!failed) {
            EXPECT_EQ(ReadBytes(copied), contents[i]) << i;
        }
    }
    for (const std::wstring& left : ListTree(destination))
        EXPECT_EQ(left.find(L".tovel-part"), std::wstring::npos) << left;
}

// A stop while copies run on the pool's threads: they end without leaving a
// partial file, and the list names only copies that were placed whole.
TEST_F(CopyPassTest, StopDuringAParallelPassLeavesNoPartialFileAndListsOnlyWholeCopies) {
    FetchServices services = TestServices();
    FetchContext* stopping = nullptr;
    // The first copy placed is handed to the flush queue: stop there.
    services.flushFile = [&stopping](const std::wstring&, unsigned long&) {
        stopping->RequestStop();
        return true;
    };
    FetchContext job{progress, services, kKey};
    stopping = &job;
    job.Manifest().Begin(scratch / L"", 1001);
    // Two chunks each, and far more files than copies in flight: the stop
    // comes long before the last is reached.
    const std::string big(1024 * 1024 + 1, 'x');
    for (int i = 0; i < 40; ++i) WriteBytes(source + L"A\\big" + std::to_wstring(i) + L".bin", big);
    CopyTask task{source, destination, {}};
    FindFiles(task, 1, L"");
    EXPECT_FALSE(CopyFiles(task, true, job));

    size_t whole = 0;
    for (const std::wstring& left : ListTree(destination)) {
        EXPECT_EQ(left.find(L".tovel-part"), std::wstring::npos) << left;
        EXPECT_EQ(ReadBytes(destination + left), big) << left;
        EXPECT_TRUE(job.Manifest().Holds(destination + left)) << left;
        ++whole;
    }
    EXPECT_EQ(job.Result().filesCopied, whole);
    EXPECT_LT(whole, 40u);
    for (int i = 0; i < 40; ++i) {
        const std::wstring copied = destination + L"A\\big" + std::to_wstring(i) + L".bin";
        if (!Exists(copied)) {
            EXPECT_FALSE(job.Manifest().Holds(copied)) << i;
        }
    }
}

// FILETIME counts 100 ns; a copy's time is compared at what its volume keeps.
TEST(SameWriteTime, ComparesAtTheDestinationVolumesGranularity) {
    constexpr uint64_t ms = 10000, s = 1000 * ms, hour = 3600 * s;
    const uint64_t t = 133000000000000000ull + 3 * ms;  // an NTFS source time, odd second and milliseconds
    struct Case {
        const wchar_t* fileSystem;
        uint64_t copy;
        bool same;
    } cases[] = {
        {L"NTFS", t, true},
        {L"NTFS", t + 1, false},
        {L"", t - 1, false},  // unknown: exact
        {L"exFAT", t - 3 * ms, true},  // cut to 10 ms
        {L"EXFAT", t + 9 * ms, true},
        {L"exFAT", t + 10 * ms, false},
        {L"exFAT", t + hour, false},  // exFAT keeps UTC: no daylight saving shift
        {L"FAT32", t + 2 * s - ms, true},  // rounded to 2 s
        {L"FAT32", t - 2 * s + ms, true},
        {L"FAT32", t + 2 * s, false},
        {L"FAT", t + 5 * s, false},
        {L"FAT32", t + hour, true},  // made on the other side of a daylight saving change
        {L"FAT32", t - hour + s, true},
        {L"fat16", t + hour + 2 * s, false},
        {L"FAT32", t + 2 * hour, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SameWriteTime(t, c.copy, c.fileSystem), c.same)
            << c.fileSystem << " " << static_cast<long long>(c.copy - t);
}

// A source written to while it is copied is read once more; one that keeps
// changing is not copied at all, and the earlier copy stays as it was.
TEST_F(CopyPassTest, SourceChangingDuringTheCopyIsReadAgainThenRefused) {
    const std::wstring file = source + L"incoming.bin";
    auto append = [&file] {
        HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD put = 0;
        WriteFile(h, "+", 1, &put, nullptr);
        CloseHandle(h);
    };
    struct Case {
        int appendEvery;  // the stop flag is asked before each 1 MB chunk: append at those calls
        tovel::CopyOutcome outcome;
    } cases[] = {{0, tovel::CopyOutcome::Copied}, {1000, tovel::CopyOutcome::Copied}, {4, tovel::CopyOutcome::Changed}};
    for (const Case& c : cases) {
        WriteBytes(file, std::string(3 * 1024 * 1024, 'i'));
        WriteBytes(destination + L"incoming.bin", "previous copy");
        int calls = 0;
        tovel::CopyOptions options;
        options.stopRequested = [&] {
            ++calls;
            if (c.appendEvery && calls % c.appendEvery == 2 % c.appendEvery) append();
            return false;
        };
        DWORD error = 0;
        EXPECT_EQ(tovel::CopyFileSafely(file, destination + L"incoming.bin", options, error), c.outcome)
            << c.appendEvery;
        if (c.outcome == tovel::CopyOutcome::Copied)
            EXPECT_EQ(ReadBytes(destination + L"incoming.bin"), ReadBytes(file)) << c.appendEvery;
        else
            EXPECT_EQ(ReadBytes(destination + L"incoming.bin"), "previous copy");
        EXPECT_EQ(ListTree(destination), std::vector<std::wstring>{L"incoming.bin"});
    }
}

class SyncUserTest : public ::testing::Test {
protected:
    ScratchFolder scratch;
    std::wstring folder = scratch / L"data\\";
};

TEST_F(SyncUserTest, FillsTheEmployeeTableOfEncryptedDatabases) {
    CreateClientDatabases(folder);
    ExecSql(
        folder + L"Cache.db",
        "INSERT INTO t_enterpriseuser_b(id,usercode,realName,enName,basePinyin,sex) VALUES(5,'b5','乙','B','yi',2);"
        "INSERT INTO t_enterpriseuser_b(id,usercode,realName) VALUES(6,'b6','old name');"
        "INSERT INTO t_enterpriseuser_a(id,usercode,realName,enName,basePinyin,sex) VALUES(6,'a6','甲','A','jia',1);");
    SyncIdentity me{1001, L"o'brien", L"奥'布赖恩", 1};
    EXPECT_EQ(SyncUser(folder + L"Contacts.db", folder + L"Cache.db", TestServices(), kKey, me), 1);
    EXPECT_EQ(
        QueryColumn(folder + L"Contacts.db", "SELECT eid_||'|'||ucode||'|'||name||'|'||sex FROM t_emp ORDER BY eid_;"),
        (std::vector<std::string>{"5|b5|乙|2", "6|a6|甲|1", "1001|o'brien|奥'布赖恩|1"}));
    // The file really is encrypted: without the key it is not a database.
    EXPECT_EQ(ReadBytes(folder + L"Contacts.db").find("SQLite format 3"), std::string::npos);
}

TEST_F(SyncUserTest, FailsWithoutLeavingDatabaseFilesBehind) {
    struct Case {
        bool contacts, cache, wrongKey;
    } cases[] = {{false, false, false}, {true, false, false}, {false, true, false}, {true, true, true}};
    for (const Case& c : cases) {
        RemoveTree(folder);
        CreateClientDatabases(folder);
        if (!c.contacts) DeleteFileW((folder + L"Contacts.db").c_str());
        if (!c.cache) DeleteFileW((folder + L"Cache.db").c_str());
        EXPECT_EQ(SyncUser(folder + L"Contacts.db", folder + L"Cache.db", TestServices(),
                           c.wrongKey ? "ZZZZZZZZZZZZZZZ" : kKey, SyncIdentity{}),
                  0);
        EXPECT_EQ(Exists(folder + L"Contacts.db"), c.contacts);
        EXPECT_EQ(Exists(folder + L"Cache.db"), c.cache);
    }
}

}  // namespace

namespace {

TEST(ToLongPath, ResolvesDotSegmentsButKeepsOddNamesLiteral) {
    struct Case {
        const wchar_t* path;
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\a\\b\\c.txt", L"\\\\?\\C:\\a\\b\\c.txt"},
        {L"C:/a/./b/../c.txt", L"\\\\?\\C:\\a\\c.txt"},
        {L"C:\\a\\..\\..\\..\\x", L"\\\\?\\C:\\x"},  // never above the drive
        {L"C:\\a\\\\b\\", L"\\\\?\\C:\\a\\b\\"},
        {L"C:\\a\\name. ", L"\\\\?\\C:\\a\\name. "},  // trailing dot and space stay
        {L"\\\\srv\\share\\..\\x.txt", L"\\\\?\\UNC\\srv\\share\\x.txt"},
        {L"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b"},  // already long: untouched
        {L"relative\\x", L"relative\\x"},
    };
    for (const Case& c : cases) EXPECT_EQ(tovel::ToLongPath(c.path), c.expected) << c.path;
}

}  // namespace
