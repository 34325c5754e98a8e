#include "host/EngineBootstrap.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "config/ToolSettings.h"
#include "config/XmlConfiger.h"
#include "base/Convert.h"
#include "base/Log.h"
#include "host/DataSource.h"
#include "base/PathTokens.h"
#include "base/PluginDll.h"
#include "host/UserDataContext.h"

namespace {

constexpr int kAttributeChars = 4096;
constexpr wchar_t kFatalCaption[] = L"Fatal error...";

std::atomic<I_YVOLogger*> s_pILogger{nullptr};
std::atomic<I_YVOPluginMgr*> s_pIPluginMgr{nullptr};
std::atomic<I_YVOEventMgr*> s_pIEventMgr{nullptr};
std::atomic<I_YVOEngine*> s_pIEngine{nullptr};

void ShowFatalBox(const wchar_t* pctszText, const wchar_t* pctszCaption) {
    MessageBoxW(nullptr, pctszText, pctszCaption, MB_OK | MB_ICONERROR);
}
std::atomic<tovel::PFN_FatalErrorBox> s_pfnFatalBox{&ShowFatalBox};

template <typename T>
void ReleaseSlot(std::atomic<T*>& slot) noexcept {
    if (T* p = slot.exchange(nullptr)) p->Release();
}

// Releases the objects a failed start left behind (no engine among them).
void ReleaseLeftovers() noexcept {
    ReleaseSlot(s_pIPluginMgr);
    ReleaseSlot(s_pIEventMgr);
    ReleaseSlot(s_pILogger);
}

// Process-wide state, made on first use and torn down at process exit in
// this order: running engine stopped, objects released, configuration closed
// (saved), libraries unloaded (the records' destructors).
struct BootstrapState {
    C_PluginDll loggerDll{YVO_IID_LOGGER, true};
    C_PluginDll pluginMgrDll{YVO_IID_PLUGINMGR, true};
    C_PluginDll engineDll{YVO_IID_ENGINE, true};
    std::recursive_mutex configLock;
    C_XmlConfiger appConfig;
    std::wstring configNotOpened;  // the file the last InitPlugin could not open

    BootstrapState() = default;
    ~BootstrapState() {
        try {
            if (s_pIEngine.load()) UninitPlugin();
            ReleaseLeftovers();
            std::lock_guard<std::recursive_mutex> lock(configLock);
            appConfig.Close();
        } catch (...) {}
    }
};

BootstrapState& State() {
    static BootstrapState s_state;
    return s_state;
}

// The load table: library record, file, interface id, slot.
enum class Slot { Logger, PluginMgr, EventMgr, Engine };
struct LoadRow {
    C_PluginDll BootstrapState::*record;
    const wchar_t* file;
    const wchar_t* iid;
    Slot slot;
};
const LoadRow kLoadTable[] = {
    {&BootstrapState::loggerDll, L"YvoLogger.dll", YVO_IID_LOGGER, Slot::Logger},
    {&BootstrapState::pluginMgrDll, L"YvoPluginMgr.dll", YVO_IID_PLUGINMGR, Slot::PluginMgr},
    {&BootstrapState::pluginMgrDll, L"YvoPluginMgr.dll", YVO_IID_EVENTMGR, Slot::EventMgr},
    {&BootstrapState::engineDll, L"YvoEngine.dll", YVO_IID_ENGINE, Slot::Engine},
};

// Stores a new object in its slot; an object left there by an earlier failed
// start is released first so that it does not leak.
I_YVOUnknown* StoreInSlot(Slot slot, void* pv) {
    switch (slot) {
    case Slot::Logger:
        if (auto* old = s_pILogger.exchange(static_cast<I_YVOLogger*>(pv))) old->Release();
        break;
    case Slot::PluginMgr:
        if (auto* old = s_pIPluginMgr.exchange(static_cast<I_YVOPluginMgr*>(pv))) old->Release();
        break;
    case Slot::EventMgr:
        if (auto* old = s_pIEventMgr.exchange(static_cast<I_YVOEventMgr*>(pv))) old->Release();
        break;
    case Slot::Engine:
        if (auto* old = s_pIEngine.exchange(static_cast<I_YVOEngine*>(pv))) {
            old->Shutdown(3, 1);
            old->Release();
        }
        break;
    }
    return static_cast<I_YVOUnknown*>(pv);
}

std::wstring Format(const wchar_t* format, ...) {
    wchar_t buffer[1024];
    va_list args;
    va_start(args, format);
    int n = _vsnwprintf(buffer, 1023, format, args);
    va_end(args);
    if (n < 0 || n > 1023) n = 1023;
    return std::wstring(buffer, static_cast<size_t>(n));
}

// Loads the libraries and creates the objects; the error text, or empty.
std::wstring LoadServices(BootstrapState& state) {
    for (const LoadRow& row : kLoadTable) {
        C_PluginDll& record = state.*row.record;
        if (!record.Load(row.file)) return Format(L"Load [%s] failed, exit!", row.file);
        void* pv = nullptr;
        YVORESULT hr = record.YvoCreateInterface(row.iid, &pv);
        if (hr < 0) return Format(L"Create [%s] interface failed, errcode=0x%08X, exit!", row.iid, hr);
        if (!pv) return Format(L"Create [%s] interface failed, errcode=0x%08X, exit!", row.iid, YVO_E_POINTER);
        I_YVOUnknown* pObject = StoreInSlot(row.slot, pv);
        if (auto* pPlugin = dynamic_cast<I_YVOPlugin*>(pObject)) {
            if (!pPlugin->InitPlugin(s_pIEventMgr.load(), nullptr))
                return Format(L"[%s] InitPlugin failed, exit!", row.iid);
        }
    }
    return std::wstring();
}

// How one engine attribute is read from the application configuration.
enum class Read {
    LoginId,       // GetLoginIdNumber()
    LoginName,     // GetLoginName(), always passed
    Number,        // attribute as a number, always passed
    Text,          // attribute text, passed when not empty
    TextMainOnly,  // element text of the main document, passed when not empty
    Text2,         // element text, redirect document first, passed when not empty
    SetupTime,     // number; 0 or missing → now, also written back
};
struct EngineAttribute {
    const wchar_t* name;  // as the engine knows it
    Read read;
    const wchar_t* path;
    const wchar_t* attribute;  // as the configuration files spell it
    int defaultValue;
};
// Order and names are the engine's contract, misspellings included.
const EngineAttribute kEngineAttributes[] = {
    {L"$(LoginId)", Read::LoginId, nullptr, nullptr, 0},
    {L"$(LoginName)", Read::LoginName, nullptr, nullptr, 0},
    {L"DisableDeptUserVisable", Read::Number, L"YvoApp\\Engine", L"DisableDeptUserShow", 0},
    {L"LogFile", Read::Text, L"YvoApp\\Engine", L"LogFile", 0},
    {L"SSOCookieUrl", Read::Text, L"YvoApp\\Engine", L"SSOCookieUrl", 0},
    {L"SSOUrl", Read::Text, L"YvoApp\\Engine", L"SSOUrl", 0},
    {L"SSOHost", Read::Text, L"YvoApp\\Engine", L"SSOHost", 0},
    {L"RobotMenuUrl", Read::Text, L"YvoApp\\iHelpr\\Menu[0]", L"Url", 0},
    {L"RobotTopicUrl", Read::Text, L"YvoApp\\iHelpr\\Topic[0]", L"Url", 0},
    {L"WebAppUrl", Read::Text, L"YvoApp\\iHelpr\\WebApp", L"Url", 0},
    {L"apphomepage", Read::Text, L"YvoApp\\iHelpr\\WebApp", L"apphomepage", 0},
    {L"defaultpage", Read::Text, L"YvoApp\\iHelpr\\WebApp", L"defaultpage", 0},
    {L"error-unknowurl", Read::Text, L"YvoApp\\iHelpr\\WebApp", L"error-unknowurl", 0},
    {L"error-timeoutA", Read::Text, L"YvoApp\\iHelpr\\WebApp", L"error-timeoutA", 0},
    {L"error-touchA", Read::Text, L"YvoApp\\iHelpr\\WebApp", L"error-touchA", 0},
    {L"offline-error", Read::Text, L"YvoApp\\iHelpr\\WebApp", L"offline-error", 0},
    {L"WebAppsDefault", Read::TextMainOnly, L"YvoApp\\iHelpr\\WebApp", nullptr, 0},
    {L"WebApps", Read::Text2, L"YvoApp\\iHelpr\\WebApp", nullptr, 0},
    {L"SSO_ParamsAppend", Read::Number, L"YvoApp\\iHelpr\\WebApp", L"SsoParam", 0},
    {L"LogLevel", Read::Number, L"YvoApp\\Engine", L"LogLevel", 3},
    {L"LogFlag", Read::Number, L"YvoApp\\Engine", L"LogFlag", 1881},
    {L"Pinyin", Read::Number, L"YvoApp\\Engine", L"Pinyin", 0},
    {L"DownloadEmpsDelay", Read::Number, L"YvoApp\\Engine", L"DownloadEmpsDelay", 5},
    {L"FileTransferThreadNum", Read::Number, L"YvoApp\\Engine", L"FileTransferThreadNum", 2},
    {L"SetupTimestamp", Read::SetupTime, L"YvoApp\\App", L"SetupTimestamp", 0},
    {L"DownloadContactsDb", Read::Number, L"YvoApp\\Engine", L"DownloadContactsDb", 1},
    {L"DownloadContactsFile", Read::Number, L"YvoApp\\Engine", L"DownloadContactsFile", -1},
    {L"DownloadContactsDbDisableProxy", Read::Number, L"YvoApp\\Engine", L"DownloadContactsDbDisbaleProxy", 1},
    {L"SwitchFileServer", Read::Number, L"YvoApp\\Engine", L"SwitchFileServer", 0},
    {L"ForceReload2Emps", Read::Number, L"YvoApp\\Engine", L"ForceReload2Emps", 0},
    {L"EnableSSO", Read::Number, L"YvoApp\\Engine", L"EnableSSO", 0},
    {L"FastLoadContacts", Read::Number, L"YvoApp\\Function", L"FastLoadContacts", 0},
    {L"Database", Read::Number, L"YvoApp\\App", L"Database", 0},
    {L"OnlineContactsUrl", Read::Text, L"YvoApp\\Function", L"OnlineContactsUrl", 0},
};
static_assert(sizeof(kEngineAttributes) / sizeof(kEngineAttributes[0]) == 34, "the engine takes 34 attributes");

void ConfigureEngine(BootstrapState& state, I_YVOEngine* pEngine) {
    C_XmlConfiger& config = state.appConfig;
    std::vector<wchar_t> buffer(kAttributeChars + 1);
    for (const EngineAttribute& a : kEngineAttributes) {
        switch (a.read) {
        case Read::LoginId: pEngine->SetAttributeInt(a.name, static_cast<int>(GetLoginIdNumber())); break;
        case Read::LoginName: pEngine->SetAttributeStr(a.name, GetLoginName().c_str()); break;
        case Read::Number: {
            int value;
            {
                std::lock_guard<std::recursive_mutex> lock(state.configLock);
                value = config.GetAttributeInt(a.path, a.attribute, a.defaultValue, true);
            }
            pEngine->SetAttributeInt(a.name, value);
            break;
        }
        case Read::SetupTime: {
            int value;
            {
                std::lock_guard<std::recursive_mutex> lock(state.configLock);
                value = config.GetAttributeInt(a.path, a.attribute, 0, true);
                if (value == 0) {
                    // First start: record it in the configuration.
                    value = static_cast<int>(static_cast<uint32_t>(std::time(nullptr)));
                    config.SetAttributeInt(a.path, a.attribute, value);
                }
            }
            pEngine->SetAttributeInt(a.name, value);
            break;
        }
        case Read::Text:
        case Read::TextMainOnly:
        case Read::Text2: {
            std::fill(buffer.begin(), buffer.end(), L'\0');
            int n;
            {
                std::lock_guard<std::recursive_mutex> lock(state.configLock);
                if (a.read == Read::Text)
                    n = config.GetAttributeStr(a.path, a.attribute, buffer.data(), kAttributeChars, true);
                else
                    n = config.GetText(a.path, buffer.data(), kAttributeChars, a.read == Read::Text2);
            }
            if (n >= 1) pEngine->SetAttributeStr(a.name, buffer.data());
            break;
        }
        }
    }
    // The key of the user's databases: the tool's setting, the one the backup
    // and the import check use, so that the engine opens the same databases.
    // Handed over in memory only; the engine neither logs nor returns it.
    pEngine->SetAttributeStr(L"DatabaseKey", tovel::FromUtf8(tovel::GetDatabaseKey()).c_str());
}

}  // namespace

bool InitPlugin() {
    try {
        BootstrapState& state = State();
        std::wstring configPath = tovel::ExpandTokens(L"$(Exe)App.config");
        {
            std::lock_guard<std::recursive_mutex> lock(state.configLock);
            state.configNotOpened.clear();
            state.appConfig.Close();
            if (state.appConfig.Open(configPath.c_str(), nullptr, false) < 0) {
                state.configNotOpened = configPath;
                return false;
            }
        }

        std::wstring error = LoadServices(state);
        if (!error.empty()) {
            if (I_YVOLogger* pLogger = s_pILogger.load())
                pLogger->WriteFormat(L"(%S L%06d) %s", "InitPlugin", __LINE__, error.c_str());
            else
                YVO_LOG_AT("InitPlugin", L"%s", error.c_str());
            s_pfnFatalBox.load()(error.c_str(), kFatalCaption);
            return false;
        }

        ConfigureEngine(state, s_pIEngine.load());

        if (I_YVOEventMgr* pEventMgr = s_pIEventMgr.load()) {
            pEventMgr->SendEvent(578, 0);
            pEventMgr->SendEvent(572, 0x8001);
        }
        return true;
    } catch (const std::exception& e) {
        YVO_LOG_AT("InitPlugin", L"Start of the engine failed: %S", e.what());
        return false;
    } catch (...) {
        return false;
    }
}

void UninitPlugin() {
    I_YVOEngine* pEngine = s_pIEngine.load();
    if (!pEngine) {
        YVO_LOG_AT("UninitPlugin", L"Parameter s_pIEngine is NULL");
        return;
    }
    pEngine->Shutdown(3, 1);
    if (I_YVOPluginMgr* pMgr = s_pIPluginMgr.load()) pMgr->ExitPlugin();
    // Back to the live data, unless a holder of the data source (the viewer
    // that is going, a job) still relies on its set: it lets go itself.
    tovel::RestoreLiveDataWhenFree("UninitPlugin");
    ReleaseSlot(s_pIPluginMgr);
    ReleaseSlot(s_pIEventMgr);
    ReleaseSlot(s_pILogger);
    ReleaseSlot(s_pIEngine);
}

namespace tovel {

I_YVOLogger* ServiceLogger() noexcept { return s_pILogger.load(); }
I_YVOPluginMgr* ServicePluginMgr() noexcept { return s_pIPluginMgr.load(); }
I_YVOEventMgr* ServiceEventMgr() noexcept { return s_pIEventMgr.load(); }
I_YVOEngine* ServiceEngine() noexcept { return s_pIEngine.load(); }

C_XmlConfiger& AppConfig() { return State().appConfig; }
std::recursive_mutex& AppConfigLock() { return State().configLock; }

std::wstring EngineConfigNotOpened() {
    BootstrapState& state = State();
    std::lock_guard<std::recursive_mutex> lock(state.configLock);
    return state.configNotOpened;
}

void SetFatalErrorBox(PFN_FatalErrorBox pfnBox) noexcept { s_pfnFatalBox.store(pfnBox ? pfnBox : &ShowFatalBox); }

}  // namespace tovel
