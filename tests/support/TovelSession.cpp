/*
 * Helps GUI tests run the real client. It finds the build folder, runs the demo data generator,
 * copies the program into a private tool folder, and starts it there with the demo sign-in values
 * in its environment. Start waits for the sign-in window's web view, presses Enter until that
 * window goes away, then waits for the main window; Stop closes or kills the process. The
 * destructor stops the process before it deletes a tool folder the session made, because a running
 * executable's files cannot be removed.
 */
#include "tests/support/TovelSession.h"

#include <shlobj.h>

#include <cwchar>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/gui/driver/Driver.h"
#include "base/FileSystem.h"

namespace tovel::gui {

namespace {

std::wstring WithSlash(std::wstring folder) {
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    return folder;
}

// The comparison ignores case, so "X.DLL" matches ".dll".
bool HasSuffix(const std::wstring& name, const wchar_t* suffix) {
    const size_t n = wcslen(suffix);
    return name.size() >= n && _wcsicmp(name.c_str() + name.size() - n, suffix) == 0;
}

// Windows of the process with that class, visible or not.
struct FindOf {
    // Zero, and unused, in a child search.
    DWORD pid;
    const wchar_t* className;
    HWND found;
};

// Returning FALSE stops the enumeration at the first window with that process and class. Class
// names are read into 64 characters.
BOOL CALLBACK MatchTop(HWND hwnd, LPARAM param) {
    auto* f = reinterpret_cast<FindOf*>(param);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    wchar_t className[64] = {};
    ::GetClassNameW(hwnd, className, 64);
    if (pid == f->pid && wcscmp(className, f->className) == 0) {
        f->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

HWND FindAnyTop(DWORD pid, const wchar_t* className) {
    FindOf f{pid, className, nullptr};
    ::EnumWindows(MatchTop, reinterpret_cast<LPARAM>(&f));
    return f.found;
}

// Same match without the process check. EnumChildWindows also visits descendants, so the class may
// sit at any depth.
BOOL CALLBACK MatchChild(HWND hwnd, LPARAM param) {
    auto* f = reinterpret_cast<FindOf*>(param);
    wchar_t className[64] = {};
    ::GetClassNameW(hwnd, className, 64);
    if (wcscmp(className, f->className) == 0) {
        f->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

HWND FindChildOfClass(HWND top, const wchar_t* className) {
    FindOf f{0, className, nullptr};
    ::EnumChildWindows(top, MatchChild, reinterpret_cast<LPARAM>(&f));
    return f.found;
}

}  // namespace

std::wstring BinFolder() {
    wchar_t buffer[MAX_PATH] = {};
    DWORD n = ::GetEnvironmentVariableW(L"TOVEL_BIN", buffer, MAX_PATH);
    std::wstring folder;
    if (n > 0 && n < MAX_PATH) {
        folder.assign(buffer, n);
        // The variable may hold a Unix path; Wine maps it through drive Z:.
        if (folder[0] == L'/') {
            for (wchar_t& c : folder)
                if (c == L'/') c = L'\\';
            folder = L"Z:" + folder;
        }
    } else {
        ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
        folder = buffer;
        folder.erase(folder.find_last_of(L'\\'));
    }
    return WithSlash(folder);
}

// CreateProcessW may modify the command line, hence the writable buffer. Returns -1 when the
// program cannot start, and also after a timeout, where the program is killed and its exit code
// stays unread.
int RunProgram(const std::wstring& exe, const std::wstring& arguments, DWORD timeoutMs) {
    std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &si, &pi))
        return -1;
    DWORD code = static_cast<DWORD>(-1);
    if (::WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0)
        ::GetExitCodeProcess(pi.hProcess, &code);
    else
        ::TerminateProcess(pi.hProcess, 1);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

// The seed and session count are fixed, and only exit code 0 from TovelDemo.exe counts as success.
bool MakeLiveData(const std::wstring& binFolder, unsigned long userId, const std::wstring& loginName, unsigned messages,
                  unsigned files) {
    const std::wstring arguments = L"--live --user-id " + std::to_wstring(userId) + L" --login-name \"" + loginName +
                                   L"\" --seed 11 --messages " + std::to_wstring(messages) + L" --sessions 6 --files " +
                                   std::to_wstring(files);
    return RunProgram(binFolder + L"TovelDemo.exe", arguments) == 0;
}

// For user 1001 this is <roaming AppData>\Yvo_Data\1001\. The result is empty when that folder
// cannot be found.
std::wstring LiveDataFolder(unsigned long userId) {
    wchar_t appData[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData))) return L"";
    return WithSlash(appData) + L"Yvo_Data\\" + std::to_wstring(userId) + L"\\";
}

// Each copy sits left of "&& ok" so it still runs after an earlier failure. The result is false if
// anything failed or if the source cannot be listed. CreateDirectoryW failing on an existing
// target is ignored.
bool CopyTree(const std::wstring& from, const std::wstring& to) {
    ::CreateDirectoryW(to.c_str(), nullptr);
    WIN32_FIND_DATAW data{};
    HANDLE find = ::FindFirstFileW((WithSlash(from) + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring source = WithSlash(from) + name;
        const std::wstring target = WithSlash(to) + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ok = CopyTree(source, target) && ok;
        else
            ok = ::CopyFileW(source.c_str(), target.c_str(), FALSE) && ok;
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    return ok;
}

bool RemoveTree(const std::wstring& folder) { return tovel::RemoveTree(folder); }

std::string ReadFileBytes(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Only a folder made by MakeToolFolder is removed.
TovelSession::~TovelSession() {
    Stop();
    if (m_ownFolder && !m_toolFolder.empty()) RemoveTree(m_toolFolder);
}

bool TovelSession::MakeToolFolder(const std::wstring& binFolder) {
    wchar_t temp[MAX_PATH] = {};
    if (!::GetTempPathW(MAX_PATH, temp)) return false;
    // The counter keeps several sessions in one process from sharing a folder.
    static unsigned s_count = 0;
    const std::wstring folder = WithSlash(temp) + L"tovel-gui-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                std::to_wstring(++s_count) + L"\\";
    RemoveTree(folder);
    if (!::CreateDirectoryW(folder.c_str(), nullptr)) return false;
    // Recorded before any copy, so after a later failure the destructor still removes the
    // half-filled folder.
    m_toolFolder = folder;
    m_ownFolder = true;
    // The program, its libraries, the client's configuration and the skins;
    // never the settings file or a backup of the build folder.
    WIN32_FIND_DATAW data{};
    HANDLE find = ::FindFirstFileW((binFolder + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    do {
        const std::wstring name = data.cFileName;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        // Only top-level files are copied: Tovel.exe, every .dll and every .config except
        // Tovel.config. So Skin.config is copied but Tovel.config is not.
        const bool wanted = _wcsicmp(name.c_str(), L"Tovel.exe") == 0 || HasSuffix(name, L".dll") ||
                            (HasSuffix(name, L".config") && _wcsicmp(name.c_str(), L"Tovel.config") != 0);
        if (wanted) ok = ::CopyFileW((binFolder + name).c_str(), (folder + name).c_str(), FALSE) && ok;
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    return ok && CopyTree(binFolder + L"Skin", folder + L"Skin") && FileExists(folder + L"Tovel.exe");
}

// Uses m_toolFolder as MakeToolFolder leaves it. The child inherits this process's environment, so
// the sign-in variables are set just before CreateProcessW.
bool TovelSession::Start(unsigned long userId, const std::wstring& loginName, const std::wstring& displayName) {
    // The sign-in page fills its form from these.
    ::SetEnvironmentVariableW(L"TOVEL_DEMO_USER_ID", std::to_wstring(userId).c_str());
    ::SetEnvironmentVariableW(L"TOVEL_DEMO_LOGIN", loginName.c_str());
    ::SetEnvironmentVariableW(L"TOVEL_DEMO_NAME", displayName.c_str());
    const std::wstring exe = m_toolFolder + L"Tovel.exe";
    std::wstring commandLine = L"\"" + exe + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    const BOOL started = ::CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                                          m_toolFolder.c_str(), &si, &m_process);
    // Cleared whether or not the start succeeded, so later processes of the test do not inherit
    // them.
    for (const wchar_t* name : {L"TOVEL_DEMO_USER_ID", L"TOVEL_DEMO_LOGIN", L"TOVEL_DEMO_NAME"})
        ::SetEnvironmentVariableW(name, nullptr);
    if (!started) return false;

    HWND login = nullptr;
    HWND view = nullptr;
    driver::WaitUntil(
        [&] {
            login = FindAnyTop(m_process.dwProcessId, L"Tovel_Login");
            view = login ? FindChildOfClass(login, L"WkeWebkit2") : nullptr;
            // Also ends the wait when the client has exited, rather than spending the whole
            // timeout.
            return view != nullptr || ::WaitForSingleObject(m_process.hProcess, 0) == WAIT_OBJECT_0;
        },
        30000, 50);
    // A process left running here is stopped by Stop or by the destructor.
    if (!view) return false;
    // Enter on the page submits the form once the page has loaded.
    driver::WaitUntil(
        [&] {
            // Enter is posted again on each poll, because one sent before the page loaded would be
            // lost. The wait ends once the sign-in window is gone.
            if (::IsWindow(login)) ::PostMessageW(view, WM_KEYDOWN, VK_RETURN, 1);
            return !::IsWindow(login);
        },
        30000, 300);
    m_main = driver::WaitTopWindow(L"Tovel_Main", 30000, m_process.dwProcessId);
    return m_main != nullptr;
}

// STILL_ACTIVE also comes back when there is no process, or when it is still running at the
// timeout.
DWORD TovelSession::WaitForExit(DWORD timeoutMs) {
    DWORD code = STILL_ACTIVE;
    if (m_process.hProcess && ::WaitForSingleObject(m_process.hProcess, timeoutMs) == WAIT_OBJECT_0)
        ::GetExitCodeProcess(m_process.hProcess, &code);
    return code;
}

void TovelSession::Stop() {
    if (!m_process.hProcess) return;
    // A running client first gets WM_CLOSE on its main window and ten seconds to exit. If it is
    // still running after that, it is terminated with code 99.
    if (::WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT) {
        if (::IsWindow(m_main)) ::PostMessageW(m_main, WM_CLOSE, 0, 0);
        if (::WaitForSingleObject(m_process.hProcess, 10000) != WAIT_OBJECT_0)
            ::TerminateProcess(m_process.hProcess, 99);
    }
    ::CloseHandle(m_process.hThread);
    ::CloseHandle(m_process.hProcess);
    // Resetting the handles makes a second Stop, such as the one from the destructor, return at
    // once.
    m_process = {};
    m_main = nullptr;
}

}  // namespace tovel::gui
