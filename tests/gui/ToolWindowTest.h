#pragma once
// The fixture of the tests that drive the real Tovel.exe: a private tool
// folder laid out before each test, a user to sign in as, and the main window
// once signed in.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "tests/support/TovelSession.h"
#include "tests/gui/driver/Driver.h"

namespace tovel::gui {

class ToolWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_bin = BinFolder();
        ASSERT_TRUE(FileExists(m_bin + L"Tovel.exe"));
        ASSERT_TRUE(m_tool.MakeToolFolder(m_bin)) << "cannot lay out a tool folder";
    }

    // A user id of this test process: each test takes its own slot (0 to 7),
    // each test program its own base, so no two tests share live data.
    static unsigned long FreshUserId(unsigned long base, unsigned slot) {
        return base + (::GetCurrentProcessId() % 4000) * 8 + slot;
    }

    // Starts the tool and signs in as m_userId / m_login.
    void SignIn() {
        ASSERT_TRUE(m_tool.Start(m_userId, m_login, L"测试用户")) << "no main window after signing in";
        m_main = m_tool.Main();
    }

    // The user's folder in the tool's copy: Yvo_Data\<id>\ in the tool folder.
    std::wstring CopyFolder() const { return m_tool.ToolFolder() + L"Yvo_Data\\" + std::to_wstring(m_userId) + L"\\"; }
    // Creates that folder (an empty copy); true once it exists.
    bool MakeCopyFolder() const {
        ::CreateDirectoryW((m_tool.ToolFolder() + L"Yvo_Data").c_str(), nullptr);
        ::CreateDirectoryW(CopyFolder().c_str(), nullptr);
        const DWORD attributes = ::GetFileAttributesW(CopyFolder().c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    // A copy of the user's live data in that folder, as a backup leaves it.
    bool CopyLiveData() const { return MakeCopyFolder() && CopyTree(LiveDataFolder(m_userId), CopyFolder()); }

    std::wstring m_bin;
    TovelSession m_tool;
    unsigned long m_userId = 0;
    std::wstring m_login;
    HWND m_main = nullptr;
};

}  // namespace tovel::gui
