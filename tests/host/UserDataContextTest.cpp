/*
 * Tests UserDataContext::Load and the data-file helpers. The fixture saves four environment
 * variables, signs user 1001 ("zhang") in through SetLoginTokens, and restores the variables after
 * each test. Load builds the per-user folders and database paths under the root of the data source
 * chosen with SelectDataSource: false picks the copy in the test executable's folder, true the
 * live shell folders. Tests that switch to the copy switch back to live at their end. The
 * received-files folder is read from App.config in the data root.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "base/PathTokens.h"
#include "host/DataSource.h"
#include "host/UserDataContext.h"
#include "tests/support/ConfigTestSupport.h"

using testsupport::WriteBytes;

namespace {

std::wstring ShellFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    // CSIDL_FLAG_CREATE makes the shell folder if it is missing; the buffer is zeroed, so a failed
    // call returns an empty string.
    SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, 0, path);
    return path;
}

bool IsFolder(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, including the directory bit, so it must be ruled
    // out first.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Signs user 1001 in and puts the process environment back afterwards.
class UserData : public ::testing::Test {
protected:
    static constexpr const wchar_t* kVars[] = {L"Yvo_Data", L"Yvo_Files", L"$(LoginId)", L"$(LoginName)"};
    void SetUp() override {
        for (const wchar_t* var : kVars) {
            wchar_t value[4096];
            // A result of 0 means the variable is unset; a result of 4096 or more means the value
            // did not fit, and no value is stored.
            DWORD n = GetEnvironmentVariableW(var, value, 4096);
            m_saved.push_back({var, std::wstring(value, n < 4096 ? n : 0), n != 0});
        }
        SetLoginTokens(L"zhang", 1001);
    }
    void TearDown() override {
        // A null value removes the variable, so one that was unset before the test is unset again.
        for (const Saved& s : m_saved) SetEnvironmentVariableW(s.name, s.set ? s.value.c_str() : nullptr);
    }
    struct Saved {
        const wchar_t* name;
        std::wstring value;
        bool set;
    };
    std::vector<Saved> m_saved;
};

// Both data sources resolve the folders of their own root.
TEST_F(UserData, BothSourcesResolveTheirFolders) {
    struct Source {
        bool live;
        std::wstring dataRoot, filesRoot;
    } sources[] = {
        {true, ShellFolder(CSIDL_APPDATA) + L"\\Yvo_Data\\", ShellFolder(CSIDL_PERSONAL) + L"\\Yvo_Files\\"},
        {false, testsupport::ExeFolder() + L"Yvo_Data\\", testsupport::ExeFolder() + L"Yvo_Files\\"},
    };
    // Each source is checked in turn: for example, the live source must give
    // AppData\Yvo_Data\1001\msg.db, and the copy must give <exe folder>Yvo_Data\1001\msg.db.
    for (const Source& s : sources) {
        SelectDataSource(s.live);
        UserDataContext context;
        ASSERT_TRUE(context.Load()) << s.live;
        EXPECT_TRUE(context.hasLogin);
        EXPECT_EQ(context.loginId, L"1001");
        EXPECT_EQ(context.loginName, L"zhang");
        EXPECT_EQ(context.userDataFolder, s.dataRoot + L"1001\\");
        EXPECT_EQ(context.userFilesFolder, s.filesRoot + L"1001\\");
        EXPECT_EQ(context.contactsDbPath, s.dataRoot + L"1001\\Contacts.db");
        EXPECT_EQ(context.messageDbPath, s.dataRoot + L"1001\\msg.db");
        EXPECT_EQ(context.cacheDbPath, s.dataRoot + L"1001\\Cache.db");
        // Only the data folder is checked on disk, so Load must have created it.
        EXPECT_TRUE(IsFolder(context.userDataFolder));
    }
    // This puts back the live source that the other tests expect.
    SelectDataSource(true);
}

// The received-files folder comes from the data root's App.config (tried on
// the copy, whose root lies in this test process's own tool folder; the live
// root's App.config belongs to the prefix that every test shares).
TEST_F(UserData, ReceivedFilesFolderComesFromTheClientConfiguration) {
    SelectDataSource(false);
    const std::wstring config = testsupport::ExeFolder() + L"Yvo_Data\\App.config";
    // The tool folder is this process's for every test it runs: the next test
    // must find no App.config there.
    struct RemoveAtEnd {
        const std::wstring& path;
        ~RemoveAtEnd() { DeleteFileW(path.c_str()); }
    } removeAtEnd{config};
    UserDataContext unconfigured;
    ASSERT_TRUE(unconfigured.Load());
    EXPECT_TRUE(unconfigured.receivedFilesFolder.empty());

    WriteBytes(config, "<YvoApp><Setting><Basic File_Path=\"D:\\Files\"/></Setting></YvoApp>");
    UserDataContext configured;
    ASSERT_TRUE(configured.Load());
    // File_Path D:\Files gives D:\Files, then a separator, then Yvo_Files\, then the login id and
    // a trailing backslash.
    EXPECT_EQ(configured.receivedFilesFolder, L"D:\\Files\\Yvo_Files\\1001\\");
    const std::string written = testsupport::ReadBytes(config);
    EXPECT_EQ(written, "<YvoApp><Setting><Basic File_Path=\"D:\\Files\"/></Setting></YvoApp>");  // only read
    SelectDataSource(true);
}

TEST_F(UserData, FieldsAlreadySetAreKept) {
    SelectDataSource(false);  // the copy's root has no App.config
    UserDataContext context;
    context.messageDbPath = L"C:\\given\\msg.db";
    context.receivedFilesFolder = L"C:\\stale\\";
    // A database path that was already set survives Load, but the received-files folder is
    // recomputed, and it comes out empty here because the copy has no App.config.
    ASSERT_TRUE(context.Load());
    EXPECT_EQ(context.messageDbPath, L"C:\\given\\msg.db");
    EXPECT_TRUE(context.receivedFilesFolder.empty());
    SelectDataSource(true);
}

TEST_F(UserData, NotSignedInLeavesPathsEmpty) {
    // With both login variables removed, Load reports no login and leaves every path empty.
    SetEnvironmentVariableW(L"$(LoginId)", nullptr);
    SetEnvironmentVariableW(L"$(LoginName)", nullptr);
    UserDataContext context;
    EXPECT_FALSE(context.Load());
    EXPECT_FALSE(context.hasLogin);
    EXPECT_TRUE(context.contactsDbPath.empty());
    EXPECT_TRUE(context.userFilesFolder.empty());
    EXPECT_EQ(GetLoginIdNumber(), 0u);
    EXPECT_EQ(GetLoginName(), L"");

    SetEnvironmentVariableW(L"$(LoginId)", L"1001");
    SetEnvironmentVariableW(L"$(LoginName)", L"li");
    // The getters read the variables as they are now, without another Load, so the name is "li"
    // rather than the "zhang" set in SetUp.
    EXPECT_EQ(GetLoginIdNumber(), 1001u);
    EXPECT_EQ(GetLoginName(), L"li");
}

TEST_F(UserData, DataFilesMustHoldBytes) {
    testsupport::TempFolder dir;
    WriteBytes(dir / L"empty.db", "");
    WriteBytes(dir / L"one.db", "x");
    struct Case {
        std::wstring path;
        bool valid;
    } cases[] = {{L"", false},
                 {dir / L"missing.db", false},
                 {dir / L"empty.db", false},
                 {dir / L"one.db", true},
                 {dir.path, false}};
    // A data file is valid only if it exists, is not a folder and holds at least one byte; the
    // folder case and the zero-length file both fail.
    for (const Case& c : cases) EXPECT_EQ(IsValidDataFile(c.path), c.valid) << c.path;

    UserDataContext context;
    context.contactsDbPath = context.messageDbPath = context.cacheDbPath = dir / L"one.db";
    EXPECT_TRUE(HasValidDatabases(context));
    // Every one of the three databases must be valid; one empty cache file makes the whole set
    // invalid.
    context.cacheDbPath = dir / L"empty.db";
    EXPECT_FALSE(HasValidDatabases(context));
}

}  // namespace
