/*
 * Tests token expansion in paths, the data-root lookup behind it, folder creation, number parsing
 * and path splitting. The PathTokens fixture saves four environment variables, points both data
 * roots at a fresh temp folder and sets the login tokens. It then restores the variables and
 * deletes the folder, so each test starts alike. "$(Exe)" resolves to the private tool folder from
 * the test support code, so folders created during expansion stay out of shared places. Failure
 * paths are checked through LogCapture for the lines they log.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "base/Log.h"
#include "base/LogCapture.h"
#include "base/PathTokens.h"
#include "host/DataSource.h"
#include "tests/support/PrivateToolFolder.h"

namespace {

// True only for an existing directory. A missing path gives INVALID_FILE_ATTRIBUTES and counts as
// false.
bool IsFolder(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// "$(Exe)" of this test process: a folder of its own, never the bin folder
// that the other test processes share.
const std::wstring& ExeFolder() { return testsupport::PrivateToolFolder(); }

// Points both data roots and the login variables at a private temp folder
// and puts the process environment back afterwards.
class PathTokens : public ::testing::Test {
protected:
    // The login tokens are held as environment variables named after the tokens themselves, so
    // they are saved and restored along with the two data roots.
    static constexpr const wchar_t* kVars[] = {L"Yvo_Data", L"Yvo_Files", L"$(LoginId)", L"$(LoginName)"};

    void SetUp() override {
        for (const wchar_t* var : kVars) {
            wchar_t value[4096];
            // n is the value's length without its terminator. The third field records whether the
            // variable existed, so TearDown can remove it instead of setting it to an empty value.
            DWORD n = GetEnvironmentVariableW(var, value, 4096);
            m_saved.emplace_back(var, n ? std::wstring(value, n) : std::wstring(), n != 0);
        }
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // The process id and tick count make the folder name differ between parallel test
        // processes and between repeated runs.
        m_root = std::wstring(temp) + L"tovel_tokens_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                 std::to_wstring(GetTickCount()) + L"\\";
        // If the folder already exists or cannot be made, the assertion stops the test before any
        // variable points into it.
        ASSERT_TRUE(CreateDirectoryW(m_root.c_str(), nullptr));
        m_data = m_root + L"data";
        m_files = m_root + L"files";
        SetEnvironmentVariableW(L"Yvo_Data", m_data.c_str());
        SetEnvironmentVariableW(L"Yvo_Files", m_files.c_str());
        // The expected paths below rely on these values: "zhang" for $(LoginName) and "1234" for
        // the id folders.
        SetLoginTokens(L"zhang", 1234);
    }
    void TearDown() override {
        // Passing nullptr for a variable that was absent before SetUp deletes it again.
        for (const auto& [var, value, present] : m_saved)
            SetEnvironmentVariableW(var.c_str(), present ? value.c_str() : nullptr);
        // SHFileOperationW takes a list ended by two nulls. The trailing backslash is dropped, and
        // the added L'\0' sits before the string's own terminator.
        std::wstring from = m_root.substr(0, m_root.size() - 1) + L'\0';  // double-terminated
        SHFILEOPSTRUCTW op = {};
        op.wFunc = FO_DELETE;
        op.pFrom = from.c_str();
        // FOF_NO_UI deletes without confirmation, error or progress windows, so a failed cleanup
        // never blocks the run.
        op.fFlags = FOF_NO_UI;
        SHFileOperationW(&op);
    }

    std::vector<std::tuple<std::wstring, std::wstring, bool>> m_saved;
    std::wstring m_root, m_data, m_files;
};

// Each data root gets its own folder name appended, for example m_data + "\Yvo_Data\". Tokens
// based on "$(Exe)" add a named subfolder of the tool folder, and "$(Logs)" and the id tokens sit
// under the data or files root.
TEST_F(PathTokens, ExpandsOneFolderTokenAndOneLoginName) {
    const std::wstring exe = ExeFolder();
    const std::wstring data = m_data + L"\\Yvo_Data\\";
    const std::wstring files = m_files + L"\\Yvo_Files\\";
    struct Case {
        std::wstring in, out;
    } cases[] = {
        {L"$(Exe)App.config", exe + L"App.config"},
        {L"$(YvoData)msg.db", data + L"msg.db"},
        {L"$(YvoFiles)", files},
        {L"$(Plugins)p.dll", exe + L"Plugins\\p.dll"},
        {L"$(AppMan)", exe + L"AppMan\\"},
        {L"$(Emoticon)e.gif", exe + L"Emoticon\\e.gif"},
        {L"$(Skin)Tovel_Main.xml", exe + L"Skin\\Tovel_Main.xml"},
        {L"$(Logs)a.log", data + L"Logs\\a.log"},
        {L"$(LoginId)Contacts.db", data + L"1234\\Contacts.db"},
        {L"$(LoginIdDoc)recv", files + L"1234\\recv"},
        // Only the first token of the fixed order is expanded, at its first occurrence.
        {L"$(Exe)$(Skin)", exe + L"$(Skin)"},
        {L"$(Skin)x$(Exe)", L"$(Skin)x" + exe},
        {L"$(Exe)a$(Exe)", exe + L"a$(Exe)"},
        {L"$(LoginIdDoc)$(LoginId)", L"$(LoginIdDoc)" + data + L"1234\\"},
        {L"$(YvoData)$(LoginName)\\$(LoginName)", data + L"zhang\\$(LoginName)"},
        // Tokens are case-sensitive; a string without a token stays as it is.
        {L"$(exe)App.config", L"$(exe)App.config"},
        {L"name=$(LoginName)", L"name=zhang"},
    };
    for (const Case& c : cases) {
        std::wstring s = c.in;
        // The return is the length of the expanded string, so the case itself gives the expected
        // number.
        EXPECT_EQ(YvoReplaceToken(s), static_cast<int>(c.out.size())) << c.in;
        EXPECT_EQ(s, c.out) << c.in;
    }
    // Expanding "$(LoginId)" and "$(LoginIdDoc)" creates the id folder under each root.
    EXPECT_TRUE(IsFolder(data + L"1234")) << "the id folder is created on expansion";
    EXPECT_TRUE(IsFolder(files + L"1234"));
}

// The root's name already contains "YVO_DATA" (case ignored), so the lookup adds only the trailing
// backslash.
TEST_F(PathTokens, RootThatAlreadyNamesItselfGetsNothingAppended) {
    const std::wstring root = m_root + L"Old_YVO_DATA_copy";
    SetEnvironmentVariableW(L"Yvo_Data", root.c_str());
    EXPECT_EQ(tovel::GetPath(L"Yvo_Data"), root + L"\\");
    // The result spells the folder "Logs", whatever case was asked for.
    EXPECT_EQ(tovel::GetPath(L"logs"), root + L"\\Logs\\") << "folder names are case-insensitive";
}

// With both variables removed, the data root falls back to the roaming application-data folder and
// the files root to Documents. "$(LoginId)" still adds the id folder "1234".
TEST_F(PathTokens, UnsetRootsFallBackToTheShellFolders) {
    SetEnvironmentVariableW(L"Yvo_Data", nullptr);
    SetEnvironmentVariableW(L"Yvo_Files", nullptr);
    wchar_t appData[MAX_PATH], documents[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, appData), S_OK);
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, documents), S_OK);
    EXPECT_EQ(tovel::ExpandTokens(L"$(LoginId)Contacts.db"), std::wstring(appData) + L"\\Yvo_Data\\1234\\Contacts.db");
    EXPECT_EQ(tovel::GetPath(L"Yvo_Files"), std::wstring(documents) + L"\\Yvo_Files\\");
}

TEST_F(PathTokens, FailuresClearTheStringAndSayWhy) {
    // Removing both login variables puts the process in the state before sign-in.
    SetEnvironmentVariableW(L"$(LoginId)", nullptr);
    SetEnvironmentVariableW(L"$(LoginName)", nullptr);
    {
        tovel::LogCapture cap;
        std::wstring s = L"$(LoginIdDoc)x";
        // A failed expansion returns 0 and empties the string. The log shows the lookup's label,
        // the reason and the original input.
        EXPECT_EQ(YvoReplaceToken(s), 0);
        EXPECT_EQ(s, L"");
        EXPECT_TRUE(cap.Has(L"[YvoGetPath L")) << "label of the lookup";
        EXPECT_TRUE(cap.Has(L"] ***Can not call the token function with \"$(LoginId)\" that without logined\n"));
        EXPECT_TRUE(cap.Has(L"] Replace token failed \"$(LoginIdDoc)x\"\n"));
    }
    {
        // Before sign-in the login name quietly becomes empty.
        std::wstring s = L"$(Exe)$(LoginName)";
        // ExpandTokens returns the result instead of changing its argument. With no login name,
        // only the tool folder is left.
        EXPECT_EQ(s = tovel::ExpandTokens(s), ExeFolder());
    }
    {
        tovel::LogCapture cap;
        std::wstring s = L"no tokens here";
        // 14 is the length of the untouched input. Finding no token is logged but still counts as
        // success.
        EXPECT_EQ(YvoReplaceToken(s), 14);
        EXPECT_EQ(s, L"no tokens here");
        EXPECT_TRUE(cap.Has(L"[YvoReplaceToken L"));
        EXPECT_TRUE(cap.Has(L"] No token with \"no tokens here\"\n"));
    }
    {
        tovel::LogCapture cap;
        std::wstring s;
        // Empty input is a failure: 0 and a "Replace token failed" line.
        EXPECT_EQ(YvoReplaceToken(s), 0);
        EXPECT_EQ(s, L"");
        EXPECT_TRUE(cap.Has(L"] Replace token failed \"\"\n"));
    }
    {
        // A root that cannot be created: a file sits where a parent folder should be.
        const std::wstring blocker = m_root + L"blocker";
        HANDLE h = CreateFileW(blocker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
        // The root sits under a plain file, so creating the Yvo_Data folder fails, and the system
        // error code is logged in hex.
        SetEnvironmentVariableW(L"Yvo_Data", (blocker + L"\\sub").c_str());
        tovel::LogCapture cap;
        std::wstring s = L"$(YvoData)msg.db";
        EXPECT_EQ(YvoReplaceToken(s), 0);
        EXPECT_EQ(s, L"");
        EXPECT_TRUE(cap.Has(L"] YvoGetPath failed, error:0x"));
        // The root that is itself a file is no folder either.
        SetEnvironmentVariableW(L"Yvo_Data", m_root.c_str());
        // The root is m_root, so its Yvo_Data entry is exactly this file.
        const std::wstring fileRoot = m_root + L"Yvo_Data";
        h = CreateFileW(fileRoot.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        CloseHandle(h);
        EXPECT_EQ(tovel::GetPath(L"Yvo_Data"), L"");
    }
    {
        // A buffer too small for the folder fails instead of writing past it.
        wchar_t small[8] = {};
        // Eight characters cannot hold the tool folder's path. The call returns 0 and leaves the
        // buffer holding an empty string.
        EXPECT_EQ(YvoGetPath(L"Exe", small, 8), 0);
        EXPECT_EQ(small[0], 0);
    }
}

TEST_F(PathTokens, DataSourceSwitchesBetweenCopyAndLiveFolders) {
    // false selects the copy: both roots point into the tool folder. true then removes both
    // variables, which is how the live data is selected.
    SelectDataSource(false);
    EXPECT_EQ(tovel::ExpandTokens(L"$(YvoData)"), ExeFolder() + L"Yvo_Data\\");
    EXPECT_EQ(tovel::ExpandTokens(L"$(YvoFiles)"), ExeFolder() + L"Yvo_Files\\");
    SelectDataSource(true);
    wchar_t value[16];
    EXPECT_EQ(GetEnvironmentVariableW(L"Yvo_Data", value, 16), 0u);
    EXPECT_EQ(GetEnvironmentVariableW(L"Yvo_Files", value, 16), 0u);
}

// Without a tool folder given by a test, "$(Exe)" is the executable's own
// folder (which exists, so nothing is created in it).
TEST_F(PathTokens, ExeIsTheExecutablesFolderUnlessATestGivesItsOwn) {
    wchar_t self[MAX_PATH];
    // n is the path's length. The expected folder is everything through the last backslash.
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring path(self, n);
    // An empty tool folder makes "$(Exe)" the executable's own folder. The private folder is set
    // back at once so later tests keep it.
    tovel::SetToolFolder(L"");
    const std::wstring exe = tovel::ExpandTokens(L"$(Exe)");
    tovel::SetToolFolder(ExeFolder());
    EXPECT_EQ(exe, path.substr(0, path.find_last_of(L'\\') + 1));
    EXPECT_EQ(tovel::ExpandTokens(L"$(Exe)"), ExeFolder());
}

// YvoMakeDir creates the folder part of a path with all its parents. A trailing separator makes
// the whole path a folder. Otherwise the last part is taken as a file name and is not created, and
// forward slashes work as separators. A folder that already exists still returns 1.
TEST_F(PathTokens, MakeDirCreatesTheFolderPartWithAllParents) {
    struct Case {
        std::wstring path, created, notCreated;
    } cases[] = {
        {m_root + L"a\\b\\c\\", m_root + L"a\\b\\c", L""},
        {m_root + L"d\\e\\file.txt", m_root + L"d\\e", m_root + L"d\\e\\file.txt"},
        {m_root + L"f/g/h.db", m_root + L"f\\g", m_root + L"f\\g\\h.db"},
        {m_root + L"a\\b\\c\\", m_root + L"a\\b\\c", L""},  // already there
    };
    for (const Case& c : cases) {
        EXPECT_EQ(YvoMakeDir(c.path.c_str()), 1) << c.path;
        EXPECT_TRUE(IsFolder(c.created)) << c.path;
        if (!c.notCreated.empty()) {
            EXPECT_EQ(GetFileAttributesW(c.notCreated.c_str()), INVALID_FILE_ATTRIBUTES) << c.path;
        }
    }
    const std::wstring blocker = m_root + L"plain.txt";
    HANDLE h = CreateFileW(blocker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    CloseHandle(h);
    tovel::LogCapture cap;
    // Both calls fail and return 0: one because a file stands where a folder should be, the other
    // for a 5000-character name. Each logs its label and the error code.
    EXPECT_EQ(YvoMakeDir((blocker + L"\\x\\y.db").c_str()), 0);
    const std::wstring tooLong = m_root + std::wstring(5000, L'z') + L"\\f.db";
    EXPECT_EQ(YvoMakeDir(tooLong.c_str()), 0);
    EXPECT_TRUE(cap.Has(L"[YvoMakeDir L"));
    EXPECT_TRUE(cap.Has(L"] Path is invalid or not have the write privilege, error: 0x"));
}

// A "0x", "0X" or "#" prefix reads hex, otherwise decimal, and reading stops at the first invalid
// digit: "12abc" is 12 and "0x1g" is 1. "010" is decimal 10, and null, empty or a bare prefix
// gives 0.
TEST(ParseNumberText, ReadsDecimalAndBothHexForms) {
    struct Case {
        const wchar_t* text;
        unsigned long value;
    } cases[] = {
        {L"0xff", 255}, {L"0XFF", 255}, {L"#ff", 255}, {L"12abc", 12}, {L"0", 0},
        {L"", 0},       {nullptr, 0},   {L"#", 0},     {L"0x", 0},     {L"4294967295", 4294967295ul},
        {L"0x1g", 1},   {L"010", 10},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseNumberText(c.text), c.value) << (c.text ? c.text : L"(null)");
}

TEST(PathHelpers, AppendAndSplit) {
    std::wstring p = L"C:\\a";
    // The return is the new length: "C:\a" plus a backslash plus "b.db" makes 9 characters.
    EXPECT_EQ(tovel::AppendPath(p, L"b.db"), 9u);
    EXPECT_EQ(p, L"C:\\a\\b.db");
    p = L"C:\\a\\";
    // No second separator is added when the path already ends in one.
    tovel::AppendPath(p, L"b");
    EXPECT_EQ(p, L"C:\\a\\b");
    std::wstring tooLong(5000, L'x');
    p = L"C:\\a";
    // A failed append returns 0.
    EXPECT_EQ(tovel::AppendPath(p, tooLong.c_str()), 0u);
    EXPECT_EQ(p, L"C:\\a") << "a failed append leaves the path alone";

    // SplitPath cuts at the last slash of either kind and keeps neither side's separator.
    // SplitExtension cuts at the last dot, so "y.tar.gz" gives "y.tar" and "gz". Without a
    // separator or a dot, the folder or extension is empty.
    struct Case {
        std::wstring path, folder, file, name, ext;
    } cases[] = {
        {L"C:\\x\\y.tar.gz", L"C:\\x", L"y.tar.gz", L"y.tar", L"gz"},
        {L"C:/x/y", L"C:/x", L"y", L"y", L""},
        {L"a/b\\c.txt", L"a/b", L"c.txt", L"c", L"txt"},
        {L"plain", L"", L"plain", L"plain", L""},
    };
    for (const Case& c : cases) {
        std::wstring folder, file, name, ext;
        tovel::SplitPath(c.path, folder, file);
        tovel::SplitExtension(file, name, ext);
        EXPECT_EQ(folder, c.folder) << c.path;
        EXPECT_EQ(file, c.file) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(ext, c.ext) << c.path;
    }
}

}  // namespace
