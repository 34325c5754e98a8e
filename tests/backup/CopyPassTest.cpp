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
