#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "base/FileSystem.h"
#include "tests/support/PrivateToolFolder.h"

namespace {

// Existence tests tell a file from a folder, and both work beyond 260
// characters, where the ordinary path rules give up.
TEST(FileSystem, FileAndFolderExistenceAlsoForLongPaths) {
    const std::wstring root = testsupport::PrivateToolFolder() + L"fs\\";
    std::wstring deep = root;
    while (deep.size() < 300) deep += L"a_rather_long_folder_name\\";
    ASSERT_TRUE(tovel::CreateFolderTree(deep));
    ASSERT_TRUE(tovel::CreateFolderTree(deep)) << "an existing folder is no failure";
    for (const std::wstring& file : {root + L"f.txt", deep + L"f.txt"}) {
        HANDLE h = CreateFileW(tovel::ToLongPath(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
    }
    // A file where the folder should be is no folder, however it is asked for.
    EXPECT_FALSE(tovel::CreateFolderTree(root + L"f.txt"));
    EXPECT_FALSE(tovel::CreateFolderTree(root + L"f.txt\\"));
    EXPECT_FALSE(tovel::CreateFolderTree(deep + L"f.txt\\sub"));

    struct Case {
        std::wstring path;
        bool file, folder;
    };
    const Case cases[] = {
        {root + L"f.txt", true, false},
        {deep + L"f.txt", true, false},
        {root, false, true},
        {root.substr(0, root.size() - 1), false, true},
        {deep, false, true},
        {root + L"missing", false, false},
        {deep + L"missing\\f.txt", false, false},
        {L"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tovel::FileExists(c.path), c.file) << c.path.size();
        EXPECT_EQ(tovel::FolderExists(c.path), c.folder) << c.path.size();
    }

    // A read-only file goes with its folder too.
    ASSERT_TRUE(SetFileAttributesW(tovel::ToLongPath(deep + L"f.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(tovel::RemoveTree(tovel::ToLongPath(root)));
    EXPECT_FALSE(tovel::FolderExists(root));
}

}  // namespace
