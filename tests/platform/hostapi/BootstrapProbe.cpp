// Runs the engine bootstrap in a process of its own, from a folder a test has
// laid out (App.config, the client's libraries or not), and prints what it
// sees, one fact per line, for the test to check.
//
//   BootstrapProbe cycles   start and stop twice, querying each service id
//   BootstrapProbe start    start once, report the objects and loaded modules
//   BootstrapProbe noexit   start and leave the engine running at exit
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <string>

#include "host/Convert.h"
#include "host/EngineBootstrap.h"
#include "host/HostApi.h"
#include "host/PathTokens.h"

namespace {

void Out(const wchar_t* format, ...) {
    wchar_t line[4096];
    va_list args;
    va_start(args, format);
    _vsnwprintf(line, 4094, format, args);
    va_end(args);
    line[4094] = 0;
    std::string utf8 = tovel::ToUtf8(std::wstring(line) + L"\n");
    fwrite(utf8.data(), 1, utf8.size(), stdout);
    fflush(stdout);
}

void RecordBox(const wchar_t* text, const wchar_t* caption) { Out(L"box %s|%s", caption, text); }

const wchar_t* const kIds[] = {YVO_IID_LOGGER, YVO_IID_EVENTMGR, YVO_IID_ENGINE, YVO_IID_PLUGINMGR,
                               L"No.Such.Interface"};

void QueryAll() {
    for (const wchar_t* id : kIds) {
        void* pv = nullptr;
        YVORESULT hr = YvoQueryInterface(id, &pv);
        Out(L"qi %s 0x%08X", id, static_cast<unsigned>(hr));
        if (hr >= 0 && pv) static_cast<I_YVOUnknown*>(pv)->Release();
    }
}

bool VariableSet(const wchar_t* name) { return GetEnvironmentVariableW(name, nullptr, 0) > 0; }

void ReportState() {
    Out(L"objects logger=%d pluginmgr=%d eventmgr=%d engine=%d", tovel::ServiceLogger() != nullptr,
        tovel::ServicePluginMgr() != nullptr, tovel::ServiceEventMgr() != nullptr, tovel::ServiceEngine() != nullptr);
    Out(L"modules logger=%d pluginmgr=%d engine=%d", GetModuleHandleW(L"YvoLogger.dll") != nullptr,
        GetModuleHandleW(L"YvoPluginMgr.dll") != nullptr, GetModuleHandleW(L"YvoEngine.dll") != nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    tovel::SetFatalErrorBox(&RecordBox);
    std::wstring scenario = argc > 1 ? argv[1] : L"";
    SetLoginTokens(L"probe", 1001);

    if (scenario == L"cycles") {
        for (int i = 0; i < 2; ++i) {
            SelectDataSource(false);
            Out(L"init %d", InitPlugin() ? 1 : 0);
            QueryAll();
            UninitPlugin();
            Out(L"stopped vars=%d", VariableSet(L"Yvo_Data") || VariableSet(L"Yvo_Files"));
            ReportState();
        }
        return 0;
    }
    if (scenario == L"start" || scenario == L"noexit") {
        Out(L"init %d", InitPlugin() ? 1 : 0);
        ReportState();
        if (scenario == L"start") UninitPlugin();
        return 0;
    }
    Out(L"unknown scenario");
    return 2;
}
