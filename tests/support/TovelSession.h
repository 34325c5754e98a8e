#pragma once
// Runs the real Tovel.exe as a user does: sign in on the engine's sign-in
// page as a given user, then reach the main window. Used by the GUI tests and
// by the walk-through.
//
//   TovelSession tool;
//   tool.MakeToolFolder(bin);                 // a private copy of the tool
//   MakeLiveData(bin, userId, login);         // demo client data of the user
//   tool.Start(userId, login, L"张伟");       // signs in
//   HWND main = tool.Main();
#include <windows.h>

#include <string>

#include "base/FileSystem.h"

namespace tovel::gui {

// The folder of the built tool (TOVEL_BIN, else the running program's folder), with "\".
std::wstring BinFolder();
// Runs a program with arguments and waits; its exit code (or -1).
int RunProgram(const std::wstring& exe, const std::wstring& arguments, DWORD timeoutMs = 120000);
// Writes demo client data of the user below this prefix's live data folders.
bool MakeLiveData(const std::wstring& binFolder, unsigned long userId, const std::wstring& loginName,
                  unsigned messages = 300, unsigned files = 4);
// The client's live data folder of the user (application data\Yvo_Data\<id>\).
std::wstring LiveDataFolder(unsigned long userId);
// Copies a folder tree; true when every file was copied.
bool CopyTree(const std::wstring& from, const std::wstring& to);
bool RemoveTree(const std::wstring& folder);
using tovel::FileExists;
std::string ReadFileBytes(const std::wstring& path);

class TovelSession {
public:
    TovelSession() = default;
    ~TovelSession();
    TovelSession(const TovelSession&) = delete;
    TovelSession& operator=(const TovelSession&) = delete;

    // A fresh tool folder in the temp folder with the tool's program, its
    // libraries and skins from binFolder; removed again by the destructor.
    bool MakeToolFolder(const std::wstring& binFolder);
    // Uses an existing tool folder (the walk-through runs the built tool).
    void UseToolFolder(const std::wstring& toolFolder) {
        m_toolFolder = toolFolder;
        m_ownFolder = false;
    }
    const std::wstring& ToolFolder() const { return m_toolFolder; }

    // Starts Tovel.exe and signs in as the user; true once the main window shows.
    bool Start(unsigned long userId, const std::wstring& loginName, const std::wstring& displayName);
    HWND Main() const { return m_main; }
    DWORD Pid() const { return m_process.dwProcessId; }
    HANDLE Process() const { return m_process.hProcess; }
    // Waits for the process to end; its exit code, or STILL_ACTIVE.
    DWORD WaitForExit(DWORD timeoutMs);
    // Closes the tool (ending it by force when it does not go).
    void Stop();

private:
    std::wstring m_toolFolder;
    bool m_ownFolder = false;
    PROCESS_INFORMATION m_process{};
    HWND m_main = nullptr;
};

}  // namespace tovel::gui
