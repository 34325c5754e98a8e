#include "app/Startup.h"

#include <ole2.h>
#include <tlhelp32.h>

#include <cwchar>
#include <string>

#include "app/StartupSeams.h"
#include "base/Handles.h"
#include "base/Log.h"

namespace {

constexpr wchar_t kCaption[] = L"提示";
constexpr wchar_t kOldClientRunning[] = L"系统检测到您当前正在运行旧版Tamvi，请关闭后使用！";
constexpr wchar_t kAlreadyOpen[] = L"旧版Tamvi数据备份工具已经打开！";
constexpr wchar_t kInstanceMutex[] = L"Global\\Tovel";
constexpr wchar_t kOldClientImage[] = L"Yvo.exe";

// The snapshot usually holds bare names; a folder, where one is given, never counts.
const wchar_t* ImageFileName(const wchar_t* image) {
    const wchar_t* name = image;
    for (const wchar_t* p = image; *p; ++p)
        if (*p == L'\\' || *p == L'/') name = p + 1;
    return name;
}

}  // namespace

bool IsOldClientRunning() {
    tovel::UniqueFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return false;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more; more = ::Process32NextW(snapshot.Get(), &entry)) {
        if (_wcsicmp(ImageFileName(entry.szExeFile), kOldClientImage) == 0) return true;
    }
    return false;
}

int RunTovel(HINSTANCE instance) {
    using namespace tovel::startup;

    if (IsOldClientRunning()) {
        ::MessageBoxW(nullptr, kOldClientRunning, kCaption, MB_OK);
        return -1;
    }

    // Held from here to the last step of shut-down: a second start is refused
    // for the whole life of this process.
    tovel::UniqueKernelHandle instanceMutex(::CreateMutexW(nullptr, TRUE, kInstanceMutex));
    const DWORD mutexError = ::GetLastError();
    // A mutex created by another user cannot be opened at all; it is taken as
    // another running instance too.
    if (mutexError == ERROR_ALREADY_EXISTS || (!instanceMutex && mutexError == ERROR_ACCESS_DENIED)) {
        instanceMutex.Reset();
        ::MessageBoxW(nullptr, kAlreadyOpen, kCaption, MB_OK);
        return -1;
    }
    if (!instanceMutex) YVO_LOG_AT("wWinMain", L"Create mutex failed, error:0x%08X", mutexError);

    InitToolkit(instance);
    const bool oleReady = SUCCEEDED(::OleInitialize(nullptr));
    const bool webEngine = LoadWebEngine();
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        instanceMutex.Reset();
        return -1;
    }

    const std::wstring loginUrl = ReadLoginUrl();
    if (RunLoginWindow(loginUrl) == 1) RunMainWindow(instance);

    TermToolkit();
    StopEngine();
    if (webEngine) ShutdownWebEngine();
    if (oleReady) ::OleUninitialize();
    ::CoUninitialize();
    instanceMutex.Reset();
    return 0;
}
