// Runs the engine bootstrap in a process of its own, from a folder a test has
// laid out (App.config, the client's libraries or not), and prints what it
// sees, one fact per line, for the test to check.
//
//   BootstrapProbe cycles   start and stop twice, querying each service id
//   BootstrapProbe start    start once, report the objects and loaded modules
//   BootstrapProbe noexit   start and leave the engine running at exit
//   BootstrapProbe retry    start with a failing engine, start again without
//                           the failure, stop
//   BootstrapProbe records  start and stop twice over the client's engine,
//                           counting each kind of record through the queried
//                           services, then start again and exit
//   BootstrapProbe keyed    start over the client's engine, count the records,
//                           export a package of the user's databases, import
//                           it through the engine with the tool's key, stop
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <initializer_list>
#include <string>

#include "config/ToolSettings.h"
#include "exchange/ExchangeJobs.h"
#include "base/Convert.h"
#include "host/EngineBootstrap.h"
#include "base/EngineInterfaces.h"
#include "host/HostApi.h"
#include "base/PathTokens.h"
#include "host/DataSource.h"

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

template <typename T>
T* Query(const wchar_t* id) {
    void* pv = nullptr;
    YVORESULT hr = YvoQueryInterface(id, &pv);
    Out(L"qi %s 0x%08X", id, static_cast<unsigned>(hr));
    return hr >= 0 ? static_cast<T*>(pv) : nullptr;
}

int CountId(uint64_t, void* context) {
    ++*static_cast<int*>(context);
    return 1;
}
uint64_t g_firstSession = 0;
int FirstId(uint64_t id, void* context) {
    if (!g_firstSession) g_firstSession = id;
    return CountId(id, context);
}
template <typename R>
int CountRecord(R*, void*) {
    return 1;
}

// One query of each record kind the viewer lists, plus one session's messages.
void CountRecords() {
    auto* pEngine = Query<I_YVOEngine>(YVO_IID_ENGINE);
    auto* pContacts = Query<I_YVOContacts>(YVO_IID_ENGINE_CONTACTS);
    auto* pMsgMgr = Query<I_YVOMsgMgr>(YVO_IID_ENGINE_MSGMGR);
    auto* pSessionMgr = Query<I_YVOSessionMgr>(YVO_IID_ENGINE_SESSIONMGR);
    auto* pFileMgr = Query<I_YVOFileMgr>(YVO_IID_ENGINE_FILEMGR);
    auto* pSmsMgr = Query<I_YVOSmsMgr>(YVO_IID_ENGINE_SMSMGR);
    auto* pReadMgr = Query<I_YVOMsgReadMgr>(YVO_IID_ENGINE_MSGREADMGR);
    auto* pImport = Query<I_YVOImportMsg>(YVO_IID_ENGINE_IMPORTMSG);
    auto* pEmoticon = Query<I_YVOEmoticon>(YVO_IID_ENGINE_EMOTICON);
    if (pEngine && pContacts && pMsgMgr && pSessionMgr && pFileMgr && pSmsMgr) {
        pContacts->Initialize(1);
        SessionQuery sq = {};
        sq.flags = kQueryNoTimeLimit;
        int single = 0, multi = 0;
        g_firstSession = 0;
        pSessionMgr->GetSessions(&sq, &FirstId, &single);
        sq.kind = kSessionKindGroup;
        pSessionMgr->GetMultiSessions(&sq, kSessionKindDiscussion, &CountId, &multi);
        MessageQuery mq = {};
        mq.flags = kQueryNoTimeLimit;
        mq.sessionId = g_firstSession;
        unsigned messages = pMsgMgr->CountMessages(&mq);
        FileQuery fq = {};
        fq.ownUserId = 1001;
        fq.flags = kQueryNoTimeLimit;
        int received = pFileMgr->CountFiles(&fq);
        fq.direction = kFileSent;
        int sent = pFileMgr->CountFiles(&fq);
        MessageQuery all = {};
        all.flags = kQueryNoTimeLimit;
        int broadcasts = pMsgMgr->GetBroadcasts(&all, &CountRecord<BroadcastRecord>, nullptr);
        int notices = pMsgMgr->GetNotices(&all, &CountRecord<NoticeRecord>, nullptr);
        all.kind = kMessageKindSms;
        int sms = pSmsMgr->GetSmsConversations(&all, &CountRecord<SmsConversation>, nullptr);
        Out(L"count single=%d multi=%d messages=%u received=%d sent=%d broadcasts=%d notices=%d sms=%d", single, multi,
            messages, received, sent, broadcasts, notices, sms);
    }
    for (I_YVOUnknown* p : std::initializer_list<I_YVOUnknown*>{pEngine, pContacts, pMsgMgr, pSessionMgr, pFileMgr,
                                                                pSmsMgr, pReadMgr, pImport, pEmoticon})
        if (p) p->Release();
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
    if (scenario == L"records") {
        // The stop deletes the data-root variables; like the viewer, choose
        // the data again before each start.
        wchar_t dataRoot[MAX_PATH] = L"";
        GetEnvironmentVariableW(L"Yvo_Data", dataRoot, MAX_PATH);
        for (int i = 0; i < 2; ++i) {
            SetEnvironmentVariableW(L"Yvo_Data", dataRoot);
            Out(L"init %d", InitPlugin() ? 1 : 0);
            CountRecords();
            UninitPlugin();
        }
        // A third start is left running: the process exit stops it.
        SetEnvironmentVariableW(L"Yvo_Data", dataRoot);
        Out(L"init %d", InitPlugin() ? 1 : 0);
        return 0;
    }
    if (scenario == L"keyed") {
        Out(L"init %d", InitPlugin() ? 1 : 0);
        CountRecords();
        auto* pImport = Query<I_YVOImportMsg>(YVO_IID_ENGINE_IMPORTMSG);
        ExportRequest package;
        package.path = tovel::ExpandTokens(L"$(Exe)package.zip");
        const bool exported = WritePackage(package);
        const bool imported =
            exported && pImport && ImportPackage(ImportRequest{package.path, pImport, tovel::GetDatabaseKey()});
        Out(L"package %d import %d", exported ? 1 : 0, imported ? 1 : 0);
        if (pImport) pImport->Release();
        UninitPlugin();
        return 0;
    }
    if (scenario == L"retry") {
        Out(L"init %d", InitPlugin() ? 1 : 0);
        SetEnvironmentVariableW(L"TOVEL_FAKE_ENGINE_FAIL", nullptr);
        Out(L"init %d", InitPlugin() ? 1 : 0);
        UninitPlugin();
        ReportState();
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
