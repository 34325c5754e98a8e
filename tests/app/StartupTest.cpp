#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "base/Handles.h"

namespace {

constexpr wchar_t kOldClientText[] = L"系统检测到您当前正在运行旧版Tamvi，请关闭后使用！";
constexpr wchar_t kAlreadyOpenText[] = L"旧版Tamvi数据备份工具已经打开！";
constexpr DWORD kRefused = static_cast<DWORD>(-1);
constexpr DWORD kWaitMs = 20000;

std::wstring BinFolder() {
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

// A child process this test started; ended and closed when it goes out of scope.
class Child {
public:
    Child() = default;
    // `folder` is the working folder (empty: this process's).
    Child(const std::wstring& exe, DWORD flags = 0, const std::wstring& folder = std::wstring()) {
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        std::wstring commandLine = L"\"" + exe + L"\"";
        if (CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, flags, nullptr,
                           folder.empty() ? nullptr : folder.c_str(), &si, &m_pi)) {
            CloseHandle(m_pi.hThread);
            m_pi.hThread = nullptr;
        } else {
            m_error = GetLastError();
        }
    }
    ~Child() {
        if (m_pi.hProcess) {
            if (WaitForSingleObject(m_pi.hProcess, 0) == WAIT_TIMEOUT) {
                TerminateProcess(m_pi.hProcess, 1);
                WaitForSingleObject(m_pi.hProcess, 5000);
            }
            CloseHandle(m_pi.hProcess);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return m_pi.hProcess != nullptr; }
    DWORD Error() const { return m_error; }
    DWORD Pid() const { return m_pi.dwProcessId; }
    HANDLE Process() const { return m_pi.hProcess; }
    bool Running() const { return WaitForSingleObject(m_pi.hProcess, 0) == WAIT_TIMEOUT; }
    // Exit code, or STILL_ACTIVE when it did not end in time.
    DWORD WaitExit(DWORD ms = kWaitMs) const {
        DWORD code = STILL_ACTIVE;
        if (WaitForSingleObject(m_pi.hProcess, ms) == WAIT_OBJECT_0) GetExitCodeProcess(m_pi.hProcess, &code);
        return code;
    }

private:
    PROCESS_INFORMATION m_pi = {};
    DWORD m_error = 0;
};

struct MessageBoxSeen {
    std::wstring caption, text;
};

// Visible top-level windows of process `pid`.
std::vector<HWND> VisibleWindows(DWORD pid) {
    struct Search {
        DWORD pid;
        std::vector<HWND> found;
    } search = {pid, {}};
    EnumWindows(
        [](HWND hwnd, LPARAM param) CALLBACK -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            if (owner == s->pid && IsWindowVisible(hwnd)) s->found.push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool IsMessageBox(HWND hwnd) {
    wchar_t cls[64] = {};
    GetClassNameW(hwnd, cls, 64);
    return wcscmp(cls, L"#32770") == 0;
}

// Reads a message box's caption and text, then presses OK.
void ReadAndConfirm(HWND box, MessageBoxSeen& seen) {
    wchar_t caption[256] = {};
    GetWindowTextW(box, caption, 256);
    seen.caption = caption;
    // The message is the box's static text that is not empty.
    EnumChildWindows(
        box,
        [](HWND hwnd, LPARAM param) CALLBACK -> BOOL {
            wchar_t cls[64] = {}, text[512] = {};
            GetClassNameW(hwnd, cls, 64);
            GetWindowTextW(hwnd, text, 512);
            if (_wcsicmp(cls, L"Static") == 0 && text[0]) {
                *reinterpret_cast<std::wstring*>(param) = text;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&seen.text));
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
}

// Waits for a message box of the child, reads it and presses OK. False when
// the process ended (or the time ran out) without showing one.
bool AnswerMessageBox(const Child& child, MessageBoxSeen& seen) {
    for (DWORD waited = 0; waited < kWaitMs; waited += 50) {
        for (HWND hwnd : VisibleWindows(child.Pid())) {
            if (IsMessageBox(hwnd)) {
                ReadAndConfirm(hwnd, seen);
                return true;
            }
        }
        if (!child.Running()) return false;
        Sleep(50);
    }
    return false;
}

// Closes whatever window the tool shows (the login window, when there is
// one) without signing in, as a user who changed their mind would. A message
// box on the way is read into `seen` and confirmed.
void CloseWithoutSigningIn(DWORD pid, MessageBoxSeen& seen) {
    for (HWND hwnd : VisibleWindows(pid)) {
        if (IsMessageBox(hwnd))
            ReadAndConfirm(hwnd, seen);
        else
            PostMessageW(hwnd, WM_CLOSE, 0, 0);
    }
}

// The child's visible login window, once it shows (null when the process
// ended or the time ran out first).
HWND WaitLoginWindow(const Child& child) {
    for (DWORD waited = 0; waited < kWaitMs && child.Running(); waited += 50) {
        for (HWND hwnd : VisibleWindows(child.Pid())) {
            wchar_t cls[64] = {};
            GetClassNameW(hwnd, cls, 64);
            if (wcscmp(cls, L"Tovel_Login") == 0) return hwnd;
        }
        Sleep(50);
    }
    return nullptr;
}

// True when the window holds a child of that class.
bool HasChildOfClass(HWND parent, const wchar_t* className) {
    struct Search {
        const wchar_t* className;
        bool found;
    } search = {className, false};
    EnumChildWindows(
        parent,
        [](HWND hwnd, LPARAM param) CALLBACK -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            wchar_t cls[64] = {};
            GetClassNameW(hwnd, cls, 64);
            s->found = wcscmp(cls, s->className) == 0;
            return s->found ? FALSE : TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Exit code of a tool run that is not signed in (STILL_ACTIVE when it hangs).
DWORD RunWithoutSigningIn(const Child& child, MessageBoxSeen& seen) {
    for (DWORD waited = 0; waited < kWaitMs && child.Running(); waited += 100) {
        CloseWithoutSigningIn(child.Pid(), seen);
        Sleep(100);
    }
    return child.WaitExit(0);
}

bool InstanceMutexExists() {
    tovel::UniqueKernelHandle h(OpenMutexW(SYNCHRONIZE, FALSE, L"Global\\Tovel"));
    return static_cast<bool>(h);
}

// A private folder for renamed copies of the sleeper and for a copy of the
// tool's folder, removed afterwards.
class TovelStartup : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        m_root = std::wstring(temp) + L"tovel_startup_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
        CreateDirectoryW(m_root.c_str(), nullptr);
        ASSERT_FALSE(InstanceMutexExists()) << "another Tovel.exe is running";
    }
    void TearDown() override {
        std::wstring from = m_root.substr(0, m_root.size() - 1) + L'\0';
        SHFILEOPSTRUCTW op = {};
        op.wFunc = FO_DELETE;
        op.pFrom = from.c_str();
        op.fFlags = FOF_NO_UI;
        SHFileOperationW(&op);
    }
    // Copies the sleeper to `relative` below the private folder, creating folders.
    std::wstring PlaceSleeper(const std::wstring& relative) {
        std::wstring target = m_root + relative;
        for (size_t at = m_root.size(); (at = target.find(L'\\', at)) != std::wstring::npos; ++at)
            CreateDirectoryW(target.substr(0, at).c_str(), nullptr);
        EXPECT_TRUE(CopyFileW((BinFolder() + L"tovel_test_sleeper.exe").c_str(), target.c_str(), FALSE));
        return target;
    }
    std::wstring Tovel() const { return BinFolder() + L"Tovel.exe"; }
    // A tool folder holding only the executable and its skins.
    std::wstring CopyToolWithoutWebEngine() {
        const std::wstring folder = m_root + L"tool\\";
        CreateDirectoryW(folder.c_str(), nullptr);
        EXPECT_TRUE(CopyFileW(Tovel().c_str(), (folder + L"Tovel.exe").c_str(), FALSE));
        const std::wstring skins = BinFolder() + L"Skin";
        if (GetFileAttributesW(skins.c_str()) != INVALID_FILE_ATTRIBUTES) {
            std::wstring from = skins + L'\0', to = folder + L"Skin" + L'\0';
            SHFILEOPSTRUCTW op = {};
            op.wFunc = FO_COPY;
            op.pFrom = from.c_str();
            op.pTo = to.c_str();
            op.fFlags = FOF_NO_UI;
            EXPECT_EQ(SHFileOperationW(&op), 0);
        }
        return folder + L"Tovel.exe";
    }

    std::wstring m_root;
};

TEST_F(TovelStartup, RunningOldClientBlocksWhateverTheLetterCase) {
    for (const wchar_t* name : {L"Yvo.exe", L"YVO.EXE"}) {
        Child client(PlaceSleeper(std::wstring(L"client_") + (name[1] == L'v' ? L"a" : L"b") + L"\\" + name));
        ASSERT_TRUE(client.Started()) << client.Error();
        Child tovel(Tovel());
        ASSERT_TRUE(tovel.Started()) << tovel.Error();
        MessageBoxSeen box;
        ASSERT_TRUE(AnswerMessageBox(tovel, box)) << name;
        EXPECT_EQ(box.caption, L"提示");
        EXPECT_EQ(box.text, kOldClientText);
        EXPECT_EQ(tovel.WaitExit(), kRefused) << name;
        EXPECT_TRUE(client.Running()) << "the client is left alone";
    }
}

TEST_F(TovelStartup, FolderNamedLikeTheClientDoesNotBlock) {
    Child other(PlaceSleeper(L"Yvo.exe\\helper.exe"));
    ASSERT_TRUE(other.Started()) << other.Error();
    Child tovel(Tovel());
    ASSERT_TRUE(tovel.Started()) << tovel.Error();
    EXPECT_NE(WaitLoginWindow(tovel), nullptr) << "start-up did not go on to the login window";
    MessageBoxSeen box;
    EXPECT_EQ(RunWithoutSigningIn(tovel, box), 0u);
    EXPECT_TRUE(box.text.empty()) << "unexpected message box";
    EXPECT_FALSE(InstanceMutexExists()) << "the mutex is released at exit";
}

TEST_F(TovelStartup, MissingWebEngineStillShowsTheLoginWindowAndEndsNormally) {
    // Started in its own folder too, so that no engine is found in the working folder.
    Child tovel(CopyToolWithoutWebEngine(), 0, m_root + L"tool");
    ASSERT_TRUE(tovel.Started()) << tovel.Error();
    HWND login = WaitLoginWindow(tovel);
    ASSERT_NE(login, nullptr) << "start-up did not go on to the login window";
    EXPECT_FALSE(HasChildOfClass(login, L"WkeWebkit2")) << "a web view without the web engine";
    MessageBoxSeen box;
    EXPECT_EQ(RunWithoutSigningIn(tovel, box), 0u);
    EXPECT_TRUE(box.text.empty()) << "unexpected message box";
}

TEST_F(TovelStartup, HeldInstanceMutexBlocksAndStaysWithItsHolder) {
    tovel::UniqueKernelHandle held(CreateMutexW(nullptr, TRUE, L"Global\\Tovel"));
    ASSERT_TRUE(held);
    Child tovel(Tovel());
    ASSERT_TRUE(tovel.Started()) << tovel.Error();
    MessageBoxSeen box;
    ASSERT_TRUE(AnswerMessageBox(tovel, box));
    EXPECT_EQ(box.caption, L"提示");
    EXPECT_EQ(box.text, kAlreadyOpenText);
    EXPECT_EQ(tovel.WaitExit(), kRefused);
    // Still ours: waiting on an owned mutex returns at once, not as abandoned.
    EXPECT_EQ(WaitForSingleObject(held.Get(), 0), WAIT_OBJECT_0);
    ReleaseMutex(held.Get());
}

TEST_F(TovelStartup, OldClientCheckComesFirstWhenBothApply) {
    tovel::UniqueKernelHandle held(CreateMutexW(nullptr, TRUE, L"Global\\Tovel"));
    Child client(PlaceSleeper(L"Yvo.exe"));
    ASSERT_TRUE(client.Started()) << client.Error();
    Child tovel(Tovel());
    MessageBoxSeen box;
    ASSERT_TRUE(AnswerMessageBox(tovel, box));
    EXPECT_EQ(box.text, kOldClientText);
    EXPECT_EQ(tovel.WaitExit(), kRefused) << "only one box is shown";
}

// Reads the text of a debug output event from the debuggee (narrow form).
std::string DebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
    const size_t units = info.nDebugStringLength;
    if (info.fUnicode) {
        std::wstring text(units, L'\0');
        SIZE_T read = 0;
        ReadProcessMemory(process, info.lpDebugStringData, &text[0], units * sizeof(wchar_t), &read);
        text.resize(read / sizeof(wchar_t));
        std::string narrow;
        for (wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
        return narrow;
    }
    std::string text(units, '\0');
    SIZE_T read = 0;
    ReadProcessMemory(process, info.lpDebugStringData, &text[0], units, &read);
    text.resize(read);
    return text;
}

// The first Tovel.exe runs under this test as its debugger: it is held still at
// its first debug output after it took the mutex (or waits at its login
// window) while a second one is started beside it; then it is left to end.
TEST_F(TovelStartup, SecondToolIsRefusedWhileTheFirstRunsToItsNormalEnd) {
    Child first(Tovel(), DEBUG_ONLY_THIS_PROCESS);
    ASSERT_TRUE(first.Started()) << first.Error();
    bool secondTried = false;
    DWORD firstExit = STILL_ACTIVE;
    MessageBoxSeen box;
    DWORD secondExit = STILL_ACTIVE;
    std::string firstOutput;
    auto trySecond = [&] {
        secondTried = true;
        Child second(Tovel());
        EXPECT_TRUE(AnswerMessageBox(second, box));
        secondExit = second.WaitExit();
    };
    DEBUG_EVENT ev = {};
    MessageBoxSeen firstBox;
    for (DWORD idle = 0; firstExit == STILL_ACTIVE && idle < kWaitMs;) {
        if (!WaitForDebugEvent(&ev, 100)) {
            // Running on its own, e.g. waiting for a sign-in.
            if (!secondTried && InstanceMutexExists())
                trySecond();
            else if (secondTried)
                CloseWithoutSigningIn(first.Pid(), firstBox);
            idle += 100;
            continue;
        }
        DWORD next = DBG_CONTINUE;
        switch (ev.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            if (ev.u.CreateProcessInfo.hFile) CloseHandle(ev.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (ev.u.LoadDll.hFile) CloseHandle(ev.u.LoadDll.hFile);
            break;
        case EXCEPTION_DEBUG_EVENT:
            if (ev.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) next = DBG_EXCEPTION_NOT_HANDLED;
            break;
        case OUTPUT_DEBUG_STRING_EVENT:
            firstOutput += DebugString(first.Process(), ev.u.DebugString);
            if (!secondTried && InstanceMutexExists()) trySecond();
            break;
        case EXIT_PROCESS_DEBUG_EVENT: firstExit = ev.u.ExitProcess.dwExitCode; break;
        }
        ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, next);
    }
    ASSERT_TRUE(secondTried) << "the first tool never held the mutex";
    EXPECT_EQ(box.text, kAlreadyOpenText);
    EXPECT_EQ(secondExit, kRefused);
    EXPECT_EQ(firstExit, 0u) << "the first tool goes on undisturbed";
    EXPECT_TRUE(firstBox.text.empty()) << "unexpected message box in the first tool";
    // Not signed in: still the whole shut-down, which stops the (never started) engine.
    EXPECT_NE(firstOutput.find("] Parameter s_pIEngine is NULL"), std::string::npos) << firstOutput;
}

}  // namespace

namespace {

// What Windows reads from the file before the program runs: elevation, the
// visual style and DPI awareness from the manifest, the icon and the version.
TEST(TovelExe, ResourcesCarryManifestIconAndVersion) {
    const std::wstring exe = BinFolder() + L"Tovel.exe";
    HMODULE image = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr);
    HRSRC manifest = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(manifest, nullptr);
    std::string text(static_cast<const char*>(LockResource(LoadResource(image, manifest))),
                     SizeofResource(image, manifest));
    for (const char* part : {"level=\"requireAdministrator\"", "name=\"Microsoft.Windows.Common-Controls\"",
                             "version=\"6.0.0.0\"", ">true/pm<", ">permonitorv2"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    EXPECT_NE(FindResourceW(image, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14)), nullptr) << "icon 101";
    FreeLibrary(image);

    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
    auto value = [&](const wchar_t* name) {
        wchar_t* text = nullptr;
        UINT length = 0;
        std::wstring key = std::wstring(L"\\StringFileInfo\\080404B0\\") + name;
        return VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&text), &length) && text
                   ? std::wstring(text)
                   : std::wstring();
    };
    EXPECT_EQ(value(L"ProductName"), L"Tovel");
    EXPECT_EQ(value(L"FileVersion"), L"1.0.0.0");
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
}

}  // namespace
