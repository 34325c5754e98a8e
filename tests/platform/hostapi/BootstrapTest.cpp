// The engine bootstrap end to end: each test lays out a tool folder of its
// own (probe executable, App.config, the client's libraries, a recording
// engine), runs the probe there as a separate process, and checks what it
// printed, what the engine received and what was written to disk.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/Convert.h"
#include "base/FileSystem.h"

namespace {

// Everything up to and including the last backslash of the running executable's path is kept, so a
// file name can be appended directly; for example C:\build\bin\Tests.exe gives C:\build\bin\.
std::wstring BinFolder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

void DeleteTree(const std::wstring& folder) { tovel::RemoveTree(folder); }

// Lines are compared whole, so a trailing carriage return is dropped and CRLF and LF text compare
// alike, and a leading U+FEFF is removed from any line. getline yields no empty last line after a
// final newline, and empty text gives an empty vector.
std::vector<std::wstring> SplitLines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    std::wstringstream in(text);
    std::wstring line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        if (!line.empty() && line[0] == 0xFEFF) line.erase(0, 1);
        lines.push_back(line);
    }
    return lines;
}

// Only an exact, whole-line match counts; a line that merely contains the text does not.
bool Contains(const std::vector<std::wstring>& lines, const std::wstring& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A tool folder with the probe as its executable.
class ToolFolder {
public:
    // None copies no engine library, so loading YvoEngine.dll fails. Recording copies
    // FakeYvoEngine.dll under the engine's name, so its calls land in engine-calls.txt. Client
    // copies the build's own YvoEngine.dll.
    enum class Engine { None, Recording, Client };
    // Each instance gets its own folder under the temp path, named by process id and a per-process
    // counter, so tests never share files. A leftover folder of the same name is removed first.
    // The probe and both host libraries are always copied; the engine depends on the argument.
    explicit ToolFolder(Engine engine = Engine::Recording) {
        // Shared by every instance in the process and incremented before use, so the first folder
        // ends in "-1".
        static int s_count = 0;
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        m_folder = std::wstring(temp) + L"tovel-boot-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                   std::to_wstring(++s_count) + L"\\";
        DeleteTree(m_folder);
        CreateDirectoryW(m_folder.c_str(), nullptr);
        Copy(L"BootstrapProbe.exe", L"BootstrapProbe.exe");
        Copy(L"YvoLogger.dll", L"YvoLogger.dll");
        Copy(L"YvoPluginMgr.dll", L"YvoPluginMgr.dll");
        // The recording library is copied under the engine's file name, so the bootstrap loads it
        // as the engine.
        if (engine == Engine::Recording) Copy(L"FakeYvoEngine.dll", L"YvoEngine.dll");
        if (engine == Engine::Client) Copy(L"YvoEngine.dll", L"YvoEngine.dll");
    }
    // Removes the folder with everything the probe wrote, logs and engine-calls.txt included.
    ~ToolFolder() { DeleteTree(m_folder); }

    const std::wstring& Path() const { return m_folder; }
    // Used for files that only some tests need, such as App.config or the libraries the client
    // engine loads.
    void CopyFromBin(const wchar_t* name) { Copy(name, name); }

    // Runs a program of the build's bin folder with the arguments; its exit code.
    static DWORD RunTool(const std::wstring& program, const std::wstring& arguments) {
        // The program runs from the bin folder, not the tool folder, with this process's working
        // directory and environment.
        std::wstring exe = BinFolder() + program;
        std::wstring command = L"\"" + exe + L"\" " + arguments;
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi = {};
        // 0xFFFFFFFF reports a start that failed, which differs from the 0 the tests expect.
        if (!CreateProcessW(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return 0xFFFFFFFF;
        // The demo generator gets up to 120 seconds; the exit code is read after the wait.
        WaitForSingleObject(pi.hProcess, 120000);
        DWORD code = 0xFFFFFFFF;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        return code;
    }

    // Binary mode writes the bytes unchanged, so UTF-8 text and its \n line ends reach the file as
    // given; an existing file is replaced.
    void WriteFile(const std::wstring& name, const std::string& utf8) {
        std::ofstream out(std::filesystem::path(m_folder + name), std::ios::binary);
        out << utf8;
    }
    // The file is decoded as UTF-8. A file that is not there reads as empty text, so EngineCalls
    // then returns no lines.
    std::wstring ReadFile(const std::wstring& name) const {
        std::ifstream in(std::filesystem::path(m_folder + name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return tovel::FromUtf8(text.str());
    }
    // The recording engine's lines in call order; empty when no recording engine was loaded.
    std::vector<std::wstring> EngineCalls() const { return SplitLines(ReadFile(L"engine-calls.txt")); }

    // Runs the probe with the data root inside this folder; its output lines.
    std::vector<std::wstring> Run(const wchar_t* scenario, DWORD* exitCode = nullptr,
                                  const std::wstring& dataRoot = std::wstring()) {
        // The child inherits this process's environment, because a null environment is passed to
        // CreateProcessW, so Yvo_Data is set here just for the start. By default it points to
        // Yvo_Data inside the tool folder, where the tests later look for the Logs folder.
        SetEnvironmentVariableW(L"Yvo_Data", (dataRoot.empty() ? m_folder + L"Yvo_Data" : dataRoot).c_str());
        // The last member is TRUE, so both pipe handles start inheritable and the child can
        // receive the write end.
        SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
        HANDLE readEnd = nullptr, writeEnd = nullptr;
        EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, &sa, 0));
        // The read end must not be inherited. If the child held a copy, ReadFile here would not
        // reach end of file after the child writes its last line.
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        // Standard output and standard error share one pipe, so everything the probe prints
        // arrives in one ordered stream.
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = writeEnd;
        si.hStdError = writeEnd;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        PROCESS_INFORMATION pi = {};
        std::wstring exe = m_folder + L"BootstrapProbe.exe";
        std::wstring command = L"\"" + exe + L"\" " + scenario;
        BOOL started =
            CreateProcessW(exe.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, m_folder.c_str(), &si, &pi);
        // The parent's write end is closed at once. Once the child, the only other holder, exits,
        // ReadFile fails and the read loop ends.
        CloseHandle(writeEnd);
        // The variable is deleted again so it does not leak into later starts, RunTool included.
        SetEnvironmentVariableW(L"Yvo_Data", nullptr);
        EXPECT_TRUE(started);
        std::string output;
        char buffer[4096];
        DWORD n = 0;
        while (started && ::ReadFile(readEnd, buffer, sizeof(buffer), &n, nullptr) && n > 0) output.append(buffer, n);
        CloseHandle(readEnd);
        DWORD code = 0xFFFFFFFF;
        if (started) {
            // The wait is bounded at 60 seconds, once the output has ended.
            WaitForSingleObject(pi.hProcess, 60000);
            GetExitCodeProcess(pi.hProcess, &code);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
        if (exitCode) *exitCode = code;
        // Decoded as UTF-8, which is how the probe's Out writes each line.
        return SplitLines(tovel::FromUtf8(output));
    }

private:
    void Copy(const wchar_t* from, const wchar_t* to) {
        // FALSE overwrites an existing target. The source name is streamed into the failure
        // message.
        ASSERT_TRUE(CopyFileW((BinFolder() + from).c_str(), (m_folder + to).c_str(), FALSE)) << from;
    }
    std::wstring m_folder;
};

// Engine attribute lines ("int name=value" / "str name=value") in order.
std::vector<std::wstring> AttributeCalls(const std::vector<std::wstring>& calls) {
    std::vector<std::wstring> out;
    for (const auto& c : calls)
        if (c.rfind(L"int ", 0) == 0 || c.rfind(L"str ", 0) == 0) out.push_back(c);
    return out;
}

// Value of "SetupTimestamp" handed to the engine, or -1.
long long SetupTimestamp(const std::vector<std::wstring>& calls) {
    for (const auto& c : calls)
        if (c.rfind(L"int SetupTimestamp=", 0) == 0) return std::stoll(c.substr(19));
    return -1;
}

// Every section the bootstrap reads appears here. SSOUrl carries non-ASCII UTF-8 bytes, to check
// that the engine receives the same characters as wide text. LogFlag is written in hex. Two Menu
// elements are given. The attribute spelled DownloadContactsDbDisbaleProxy is expected to arrive
// as DownloadContactsDbDisableProxy.
const char kFullConfig[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<YvoApp>\n"
    "  <Engine LogFile=\"tovel-test.log\" LogFlag=\"0x10\" DisableDeptUserShow=\"1\"\n"
    "          DownloadContactsDbDisbaleProxy=\"0\" SSOUrl=\"https://sso.example/\xE7\x99\xBB\xE5\xBD\x95\"/>\n"
    "  <App Database=\"2\"/>\n"
    "  <Function OnlineContactsUrl=\"https://contacts.example/\"/>\n"
    "  <iHelpr><Menu Url=\"https://menu.example/a\"/><Menu Url=\"https://menu.example/b\"/>"
    "<WebApp>apps-list</WebApp></iHelpr>\n"
    "</YvoApp>\n";

TEST(EngineBootstrap, HandsTheEngineItsConfigurationInOrder) {
    ToolFolder tool;
    tool.WriteFile(L"App.config", kFullConfig);
    // The timestamp the bootstrap hands over is taken while the probe runs. It is checked between
    // this moment and the end of the run, with 5 seconds of slack on each side.
    const long long before = static_cast<long long>(std::time(nullptr));
    auto out = tool.Run(L"start");
    ASSERT_TRUE(Contains(out, L"init 1")) << tool.ReadFile(L"engine-calls.txt");

    auto calls = tool.EngineCalls();
    const long long stamp = SetupTimestamp(calls);
    EXPECT_GE(stamp, before - 5);
    EXPECT_LE(stamp, static_cast<long long>(std::time(nullptr)) + 5);
    // The whole vector is compared, so order matters. LogFlag "0x10" arrives as 16, only the first
    // Menu Url becomes RobotMenuUrl, and the WebApp text is handed over under two names.
    const std::vector<std::wstring> expected = {
        L"int $(LoginId)=1001",
        L"str $(LoginName)=probe",
        L"int DisableDeptUserVisable=1",
        L"str LogFile=tovel-test.log",
        L"str SSOUrl=https://sso.example/\u767B\u5F55",
        L"str RobotMenuUrl=https://menu.example/a",
        L"str WebAppsDefault=apps-list",
        L"str WebApps=apps-list",
        L"int SSO_ParamsAppend=0",
        L"int LogLevel=3",
        L"int LogFlag=16",
        L"int Pinyin=0",
        L"int DownloadEmpsDelay=5",
        L"int FileTransferThreadNum=2",
        L"int SetupTimestamp=" + std::to_wstring(stamp),
        L"int DownloadContactsDb=1",
        L"int DownloadContactsFile=-1",
        L"int DownloadContactsDbDisableProxy=0",
        L"int SwitchFileServer=0",
        L"int ForceReload2Emps=0",
        L"int EnableSSO=0",
        L"int FastLoadContacts=0",
        L"int Database=2",
        L"str OnlineContactsUrl=https://contacts.example/",
        L"str DatabaseKey=KRVD@4719$HPQE#",  // the tool's setting, here its default
    };
    EXPECT_EQ(AttributeCalls(calls), expected);

    // The plug-in starts with the event manager, the two start-up events
    // follow the configuration, and the stop shuts the engine down.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), L"init eventmgr=1");
    // The last four recorded lines are the two events sent after the configuration, then the
    // shutdown and the final release.
    const std::vector<std::wstring> tail(calls.end() - 4, calls.end());
    EXPECT_EQ(tail, (std::vector<std::wstring>{L"event 578 0", L"event 572 32769", L"shutdown 3 1", L"released"}));

    // The first start is recorded in the configuration when it is saved.
    EXPECT_NE(tool.ReadFile(L"App.config").find(L"SetupTimestamp=\"" + std::to_wstring(stamp) + L"\""),
              std::wstring::npos);
    // The logger picked up the configured log file below the Logs folder.
    EXPECT_TRUE(GetFileAttributesW((tool.Path() + L"Yvo_Data\\Logs\\tovel-test.log").c_str()) !=
                INVALID_FILE_ATTRIBUTES);
}

// An empty LogFile or SSOHost is not handed to the engine. Absent numbers take their defaults,
// such as LogFlag 1881. A SetupTimestamp already in the file (12345) is passed instead of the
// current time.
TEST(EngineBootstrap, EmptyTextsAreNotPassedAndDefaultsApply) {
    ToolFolder tool;
    tool.WriteFile(L"App.config",
                   "<YvoApp><Engine LogFile=\"\" SSOHost=\"\"/><App SetupTimestamp=\"12345\"/></YvoApp>");
    ASSERT_TRUE(Contains(tool.Run(L"start"), L"init 1"));
    auto attributes = AttributeCalls(tool.EngineCalls());
    for (const auto& a : attributes) {
        EXPECT_EQ(a.rfind(L"str LogFile=", 0), std::wstring::npos);
        EXPECT_EQ(a.rfind(L"str SSOHost=", 0), std::wstring::npos);
    }
    EXPECT_TRUE(Contains(attributes, L"int LogFlag=1881"));
    EXPECT_TRUE(Contains(attributes, L"int SetupTimestamp=12345"));
    EXPECT_TRUE(Contains(attributes, L"str $(LoginName)=probe"));  // passed even when read from nothing else
    // The full configuration yields 25 attributes. This one yields only the 17 numbers, the login
    // name and the database key.
    EXPECT_EQ(attributes.size(), 19u);  // the 17 numbers, the login name and the database key
}

// The printed lines of one start-and-stop cycle must repeat exactly, so the second start sees the
// same state as the first.
TEST(EngineBootstrap, StartsAndStopsTwiceInOneProcess) {
    ToolFolder tool;
    tool.WriteFile(L"App.config", kFullConfig);
    auto out = tool.Run(L"cycles");
    const std::vector<std::wstring> oneCycle = {
        L"init 1",
        L"qi TRMO.YVOLogger 0x00000000",
        L"qi TRMO.YVOPluginMgr.EventMgr 0x00000000",
        L"qi TRMO.YvoEngine 0x00000000",
        L"qi TRMO.YVOPluginMgr.PluginMgr 0x80004001",  // the plug-in manager is not asked
        L"qi No.Such.Interface 0x80004001",
        L"stopped vars=0",
        L"objects logger=0 pluginmgr=0 eventmgr=0 engine=0",
        L"modules logger=1 pluginmgr=1 engine=1",  // libraries stay loaded
    };
    std::vector<std::wstring> expected = oneCycle;
    // The expected output is oneCycle twice, 18 lines in all.
    expected.insert(expected.end(), oneCycle.begin(), oneCycle.end());
    EXPECT_EQ(out, expected);

    auto calls = tool.EngineCalls();
    // Two starts in one process mean two engine objects, each initialised once and released once.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), L"init eventmgr=1"), 2);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), L"released"), 2);
    // Each event reached only the engine object registered at that start.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), L"event 578 0"), 2);

    // The failed queries went through the engine's logger into its log file.
    std::wstring log = tool.ReadFile(L"Yvo_Data\\Logs\\tovel-test.log");
    // The log line begins "(YvoQueryInterface L", so the failed query was logged by that export,
    // and the line ends with the failure text and a newline.
    EXPECT_NE(log.find(L"(YvoQueryInterface L"), std::wstring::npos) << log;
    EXPECT_NE(log.find(L") Query Interface [No.Such.Interface] failed!\n"), std::wstring::npos) << log;
}

// Without App.config, the start fails before loading any library and prints no box line, so the
// output is exactly these three lines.
TEST(EngineBootstrap, MissingConfigurationLoadsNothingAndShowsNothing) {
    ToolFolder tool;
    auto out = tool.Run(L"start");
    EXPECT_EQ(out, (std::vector<std::wstring>{L"init 0", L"objects logger=0 pluginmgr=0 eventmgr=0 engine=0",
                                              L"modules logger=0 pluginmgr=0 engine=0"}));
}

// Each case fails the engine at a different point. The box line is printed first because RecordBox
// runs inside InitPlugin, before the probe prints "init 0". In the "init" case, engine=1 because
// the object was created before its own InitPlugin failed.
TEST(EngineBootstrap, EngineFailuresShowTheFatalBoxAfterTheOtherObjects) {
    struct Case {
        ToolFolder::Engine engine;
        const wchar_t* fail;  // the recording engine's failure, or null
        const wchar_t* box;
        const wchar_t* objects;
    };
    const Case cases[] = {
        {ToolFolder::Engine::None, nullptr, L"box Fatal error...|Load [YvoEngine.dll] failed, exit!",
         L"objects logger=1 pluginmgr=1 eventmgr=1 engine=0"},
        {ToolFolder::Engine::Recording, L"create",
         L"box Fatal error...|Create [TRMO.YvoEngine] interface failed, errcode=0x80004005, exit!",
         L"objects logger=1 pluginmgr=1 eventmgr=1 engine=0"},
        {ToolFolder::Engine::Recording, L"init", L"box Fatal error...|[TRMO.YvoEngine] InitPlugin failed, exit!",
         L"objects logger=1 pluginmgr=1 eventmgr=1 engine=1"},
    };
    for (const Case& c : cases) {
        ToolFolder tool(c.engine);
        tool.WriteFile(L"App.config", "<YvoApp><Engine LogFile=\"boot.log\"/></YvoApp>");
        // Set before Run so the probe, and the engine it loads, inherit it. A null value deletes
        // the variable, so the first case runs with no failure requested.
        SetEnvironmentVariableW(L"TOVEL_FAKE_ENGINE_FAIL", c.fail);
        auto out = tool.Run(L"start");
        // Cleared after every case so later cases and tests start without a forced failure.
        SetEnvironmentVariableW(L"TOVEL_FAKE_ENGINE_FAIL", nullptr);
        ASSERT_EQ(out.size(), 4u);
        EXPECT_EQ(out[0], c.box);
        EXPECT_EQ(out[1], L"init 0");
        EXPECT_EQ(out[2], c.objects);
        // Only the None case leaves YvoEngine.dll unloaded; in the others the library loaded and
        // stays loaded.
        EXPECT_EQ(out[3], std::wstring(L"modules logger=1 pluginmgr=1 engine=") +
                              (c.engine == ToolFolder::Engine::None ? L"0" : L"1"));
        // The error text also went through the logger, which writes the configured file.
        std::wstring log = tool.ReadFile(L"Yvo_Data\\Logs\\boot.log");
        // The log file must begin with a line from InitPlugin, which shows the logger was writing
        // before the failure.
        EXPECT_EQ(log.rfind(L"(InitPlugin L", 0), 0u) << tovel::ToUtf8(log);
        // The message after '|' in the box line must also appear as the end of a log line.
        EXPECT_NE(log.find(L") " + out[0].substr(out[0].find(L'|') + 1) + L"\n"), std::wstring::npos)
            << tovel::ToUtf8(log);
    }
}

// "retry" starts once with the engine's InitPlugin failing, then deletes the variable inside the
// probe and starts again.
TEST(EngineBootstrap, StartAfterAFailedStartReplacesTheLeftoverEngine) {
    ToolFolder tool;
    tool.WriteFile(L"App.config", "<YvoApp/>");
    SetEnvironmentVariableW(L"TOVEL_FAKE_ENGINE_FAIL", L"init");
    auto out = tool.Run(L"retry");
    SetEnvironmentVariableW(L"TOVEL_FAKE_ENGINE_FAIL", nullptr);
    EXPECT_EQ(out, (std::vector<std::wstring>{L"box Fatal error...|[TRMO.YvoEngine] InitPlugin failed, exit!",
                                              L"init 0", L"init 1", L"objects logger=0 pluginmgr=0 eventmgr=0 engine=0",
                                              L"modules logger=1 pluginmgr=1 engine=1"}));
    // The engine left by the failed start is shut down and released before
    // the new one starts; both are released in the end.
    auto calls = tool.EngineCalls();
    ASSERT_GE(calls.size(), 4u);
    // The first four calls show that the engine left by the failed start is shut down and released
    // before the second engine's init.
    EXPECT_EQ(std::vector<std::wstring>(calls.begin(), calls.begin() + 4),
              (std::vector<std::wstring>{L"init eventmgr=1", L"shutdown 3 1", L"released", L"init eventmgr=1"}));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), L"released"), 2);
}

// "noexit" returns without UninitPlugin. The process exit still shuts the engine down and releases
// it, exits with 0, and saves App.config with the timestamp the engine received.
TEST(EngineBootstrap, EngineStillRunningAtExitIsStoppedAndTheConfigurationSaved) {
    ToolFolder tool;
    tool.WriteFile(L"App.config", "<YvoApp/>");
    DWORD code = 0;
    auto out = tool.Run(L"noexit", &code);
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(Contains(out, L"init 1"));
    auto calls = tool.EngineCalls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], L"shutdown 3 1");
    EXPECT_EQ(calls.back(), L"released");
    EXPECT_NE(tool.ReadFile(L"App.config").find(L"SetupTimestamp=\"" + std::to_wstring(SetupTimestamp(calls))),
              std::wstring::npos);
}

// The build's engine reads databases that TovelDemo.exe generated under "demo". The probe gets the
// generated Yvo_Data folder as its data root.
TEST(EngineBootstrap, ClientEngineServesEveryRecordKindAcrossTwoStarts) {
    ToolFolder tool(ToolFolder::Engine::Client);
    tool.CopyFromBin(L"App.config");
    const std::wstring demo = tool.Path() + L"demo";
    ASSERT_EQ(
        ToolFolder::RunTool(L"TovelDemo.exe",
                            L"--root \"" + demo + L"\" --user-id 1001 --login-name probe --seed 7 --messages 400"),
        0u);
    DWORD code = 0;
    auto out = tool.Run(L"records", &code, demo + L"\\AppData\\Yvo_Data");
    EXPECT_EQ(code, 0u);  // the engine left running at exit is stopped cleanly
    // 23 lines are two rounds of 11 (init, nine query lines, the count line) plus the final init.
    // On a size mismatch the last line is shown.
    ASSERT_EQ(out.size(), 23u) << tovel::ToUtf8(out.empty() ? L"" : out.back());
    EXPECT_EQ(out[22], L"init 1");
    for (int round = 0; round < 2; ++round) {
        // Rounds start at index 0 and index 11.
        const size_t base = static_cast<size_t>(round) * 11;
        EXPECT_EQ(out[base], L"init 1");
        for (size_t i = 1; i <= 9; ++i)
            EXPECT_NE(out[base + i].find(L" 0x00000000"), std::wstring::npos) << out[base + i];
    }
    const std::wstring& counts = out[10];
    EXPECT_EQ(counts.rfind(L"count ", 0), 0u) << counts;
    // A count printed in decimal starts with 0 only when it is zero, so no "=0" means every kind
    // was found.
    EXPECT_EQ(counts.find(L"=0"), std::wstring::npos) << counts;  // every kind has records
    EXPECT_EQ(out[21], counts);                                   // the second start sees the same data
}

// The tool's "database_key" setting serves the engine as it serves the
// import check: the viewer's engine reads databases made with that key and
// imports a package of them.
TEST(EngineBootstrap, ClientEngineUsesTheToolsDatabaseKey) {
    // Tovel.config sets the tool's database key, and the demo data is generated with the same key.
    // The engine must read the data and import the exported package with that key.
    ToolFolder tool(ToolFolder::Engine::Client);
    tool.CopyFromBin(L"App.config");
    tool.CopyFromBin(L"YvoZip.dll");
    tool.CopyFromBin(L"SQLite3.dll");
    const char kKey[] = "Tovel#Key-2026!";
    tool.WriteFile(L"Tovel.config", std::string("<Tovel><Security database_key=\"") + kKey + "\"/></Tovel>");
    const std::wstring demo = tool.Path() + L"demo";
    ASSERT_EQ(ToolFolder::RunTool(L"TovelDemo.exe",
                                  L"--root \"" + demo +
                                      L"\" --user-id 1001 --login-name probe --seed 7 --messages 200 --key " +
                                      tovel::FromUtf8(kKey)),
              0u);
    auto out = tool.Run(L"keyed", nullptr, demo + L"\\AppData\\Yvo_Data");
    // 13 lines: init at index 0, the nine queries, the count at index 10, the import query at
    // index 11 and the package line at index 12.
    ASSERT_EQ(out.size(), 13u) << tovel::ToUtf8(out.empty() ? L"" : out.back());
    EXPECT_EQ(out[0], L"init 1");
    const std::wstring& counts = out[10];
    EXPECT_EQ(counts.rfind(L"count ", 0), 0u) << counts;
    EXPECT_EQ(counts.find(L"=0"), std::wstring::npos) << counts;
    EXPECT_EQ(out[12], L"package 1 import 1");
}

}  // namespace
