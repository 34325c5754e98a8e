#include "tests/support/PrivateToolFolder.h"

#include <windows.h>

#include "base/FileSystem.h"
#include "base/PathTokens.h"

namespace testsupport {

namespace {

class OwnToolFolder {
public:
    OwnToolFolder() {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        // The tick count keeps a reused process id from meeting a folder left
        // behind by a killed run.
        m_folder = std::wstring(temp) + L"tovel_tool_" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
                   std::to_wstring(::GetTickCount()) + L"\\";
        tovel::RemoveTree(m_folder);
        ::CreateDirectoryW(m_folder.c_str(), nullptr);
        tovel::SetToolFolder(m_folder);
    }
    ~OwnToolFolder() {
        tovel::SetToolFolder(L"");
        tovel::RemoveTree(m_folder);
    }
    OwnToolFolder(const OwnToolFolder&) = delete;
    OwnToolFolder& operator=(const OwnToolFolder&) = delete;

    const std::wstring& Folder() const { return m_folder; }

private:
    std::wstring m_folder;
};

OwnToolFolder& Instance() {
    static OwnToolFolder s_folder;
    return s_folder;
}

// Set before any test runs, whether or not a test asks for the folder.
[[maybe_unused]] const bool s_madeAtStart = (Instance(), true);

}  // namespace

const std::wstring& PrivateToolFolder() { return Instance().Folder(); }

}  // namespace testsupport
