// The export and import windows over their real skins: default-language texts,
// the result shown when the job ends, and a window closed while its job runs.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "exchange/ExportMsgWnd.h"
#include "exchange/HtmlExportWnd.h"
#include "exchange/ImportMsgWnd.h"
#include "base/Convert.h"
#include "host/DataSource.h"
#include "base/PathTokens.h"
#include "base/ServiceUse.h"
#include "tests/support/RtfTestSupport.h"

using namespace UiLib;

namespace {

template <typename Pred>
bool PumpUntil(Pred pred, DWORD ms = 5000) {
    const DWORD start = GetTickCount();
    for (;;) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (!CPaintManagerUI::TranslateMessage(&m)) {
                TranslateMessage(&m);
                DispatchMessageW(&m);
            }
        }
        if (pred()) return true;
        if (GetTickCount() - start > ms) return false;
        Sleep(5);
    }
}

// An import service that waits for the test before answering, counts
// references, and notes the data root each import would merge into.
struct BlockingImport : I_YVOImportMsg {
    std::atomic<long> refs{1};
    std::atomic<int> calls{0};
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::mutex lock;
    std::vector<std::wstring> roots;
    ~BlockingImport() { CloseHandle(release); }
    YVORESULT QueryInterface(const wchar_t*, void**) override { return 0x80004001; }
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG Release() override { return static_cast<ULONG>(--refs); }
    int ImportDatabase(const wchar_t*, int) override {
        ++calls;
        WaitForSingleObject(release, 60000);
        std::lock_guard<std::mutex> guard(lock);
        roots.push_back(Variable(L"Yvo_Data"));
        return 1;
    }
    static std::wstring Variable(const wchar_t* name) {
        wchar_t value[MAX_PATH] = {};
        DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH);
        return n > 0 && n < MAX_PATH ? value : L"";
    }
};

// The live data and the copy of one test, each a folder of its own: the
// owner of the data source points "Yvo_Data" at them as it would at the
// client's folder and the tool's copy.
std::wstring s_liveRoot, s_copyRoot;
void SelectTestRoots(tovel::DataSet set) {
    SetEnvironmentVariableW(L"Yvo_Data", (set == tovel::DataSet::Live ? s_liveRoot : s_copyRoot).c_str());
}

// A database without key holding the tables `sql` creates, through the tool's database service.
bool MakeDatabase(const std::wstring& path, const char* sql) {
    tovel::ComPtr<I_YVODatabase> db = tovel::LoadService<I_YVODatabase>(tovel::kDatabaseLibrary, YVO_IID_DATABASE);
    bool made = db && db->Open(tovel::ToUtf8(path).c_str(), kSqliteOpenFlags) == 0 &&
                db->Exec(sql, nullptr, nullptr, nullptr) == 0;
    if (db) db->Close();
    return made;
}

class ExchangeWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr));
        CPaintManagerUI::SetResourcePath((CPaintManagerUI::GetInstancePath() + L"Skin").c_str());
    }

    // The live data and the copy of user `id` in a test folder of their own,
    // the copy selected as the viewer holds it (`viewer`), and in `package` a
    // package of the client's two databases (empty), made by the tool's own
    // export, so that an import job reaches the import service.
    static void PrepareImport(const wchar_t* name, const std::wstring& id, std::wstring& folder, std::wstring& package,
                              tovel::DataSourceLease& viewer) {
        folder = exchangetest::MakeTestFolder(name);
        s_liveRoot = folder + L"live\\Yvo_Data\\";
        s_copyRoot = folder + L"copy\\Yvo_Data\\";
        ASSERT_TRUE(YvoMakeDir((s_liveRoot + id + L"\\").c_str()));
        ASSERT_TRUE(YvoMakeDir((s_copyRoot + id + L"\\").c_str()));
        SetEnvironmentVariableW(L"$(LoginId)", id.c_str());
        tovel::SetDataSetSelector(&SelectTestRoots);
        viewer = tovel::AcquireDataSource(tovel::DataSet::Copy, L"viewer");
        ASSERT_TRUE(viewer);
        package = folder + L"p.zip";
        ExportRequest pack;
        pack.path = package;
        ASSERT_TRUE(MakeDatabase(s_copyRoot + id + L"\\Contacts.db", "CREATE TABLE t_emp(eid_ INTEGER PRIMARY KEY);"));
        ASSERT_TRUE(MakeDatabase(s_copyRoot + id + L"\\msg.db",
                                 "CREATE TABLE t_session(sid_ INTEGER PRIMARY KEY);"
                                 "CREATE TABLE t_session_records(msgid_ INTEGER PRIMARY KEY);"));
        ASSERT_TRUE(WritePackage(pack));
    }
};

// Probes a window's controls from the test (the window classes keep them private).
class C_ProbedImport : public C_ImportMsg {
public:
    using C_ImportMsg::C_ImportMsg;
    std::wstring Prompt() { return Text(L"lbl_im_prompt"); }
    std::wstring Enabled(const wchar_t* name) {
        CControlUI* control = GetPaintManager().FindControl(name);
        return control ? (control->IsEnabled() ? L"true" : L"false") : L"<none>";
    }
    std::wstring Text(const wchar_t* name) {
        CControlUI* control = GetPaintManager().FindControl(name);
        return control ? control->GetText() : L"<none>";
    }
    static std::atomic<bool> s_destroyed;
    void OnFinalMessage(HWND hWnd) override {
        s_destroyed = true;
        C_ImportMsg::OnFinalMessage(hWnd);
    }
};
std::atomic<bool> C_ProbedImport::s_destroyed{false};

class C_ProbedExport : public C_ExportMsg {
public:
    CControlUI* Find(const wchar_t* name) { return GetPaintManager().FindControl(name); }
};

// A message service whose pages of a session wait for the test (the first
// page holds the texts).
struct BlockingMessages : exchangetest::C_FakeMsgMgr {
    std::atomic<int> calls{0};
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~BlockingMessages() { CloseHandle(release); }
    int GetMessagePage(const MessageQuery* query, PFN_MessageCallback pfn, void* pContext) override {
        ++calls;
        WaitForSingleObject(release, 60000);
        if (query->offset > 0) return 0;
        uint64_t id = 0;
        for (const std::string& text : texts)
            if (!pfn(query->sessionId, ++id, 0, tovel::FromUtf8(text).c_str(), pContext)) break;
        return static_cast<int>(id);
    }
};

class C_ProbedHtmlExport : public C_HtmlExportWnd {
public:
    using C_HtmlExportWnd::C_HtmlExportWnd;
    CControlUI* Find(const wchar_t* name) { return GetPaintManager().FindControl(name); }
    void Click(const wchar_t* name) { GetPaintManager().SendNotify(Find(name), L"click"); }
    static std::atomic<bool> s_destroyed;
    void OnFinalMessage(HWND hWnd) override {
        s_destroyed = true;
        C_HtmlExportWnd::OnFinalMessage(hWnd);
    }
};
std::atomic<bool> C_ProbedHtmlExport::s_destroyed{false};

// The user starts a web page export and closes the window while it runs: the
// window says it ends with the job, stays responsive, stops the job, and
// goes by itself once the job has ended, leaving no half-written archive.
TEST_F(ExchangeWindowTest, WebPageExportClosedWhileItRunsStopsItsJobAndClosesAfterIt) {
    std::wstring folder = exchangetest::MakeTestFolder(L"htmlwnd");
    BlockingMessages messages;
    messages.texts = {"<MsgUI/>"};
    HtmlExportRequest request;
    request.folder = folder + L"pages\\";
    request.oneSession = true;
    request.sessionId = 7;
    request.msgMgr = &messages;
    C_ProbedHtmlExport::s_destroyed = false;
    auto* window = new C_ProbedHtmlExport(request);
    ASSERT_NE(nullptr, window->Create(nullptr, L"Tovel_HtmlExport", WS_POPUP, 0));
    CControlUI* progress = window->Find(L"lbl_progress");
    ASSERT_NE(nullptr, progress);

    window->Click(L"btn_start");
    ASSERT_TRUE(PumpUntil([&] { return messages.calls > 0; }));
    EXPECT_EQ(1u, tovel::DataSourceHolderCount()) << "the job works without holding the data source";
    window->Close(8);
    ASSERT_TRUE(PumpUntil([&] { return progress->GetText() == kExchangeEndingText; }))
        << "the close while the job runs shows nothing (or holds up the window)";
    EXPECT_FALSE(C_ProbedHtmlExport::s_destroyed) << "the window went before its job";

    SetEvent(messages.release);
    ASSERT_TRUE(PumpUntil([] { return C_ProbedHtmlExport::s_destroyed.load(); }, 60000));
    EXPECT_EQ(0u, tovel::DataSourceHolderCount()) << "the ended job kept the data source";
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(request.folder.c_str()))
        << "the stopped export left a half-written archive";
    exchangetest::RemoveFolder(folder);
}

// The user imports into the copy, closes the import window while the job
// runs, then closes the viewer (its engine stops and it lets the data source
// go). The window stays until the job has ended, and every import still goes
// into the copy: the job keeps the viewer's data source until it ends.
TEST_F(ExchangeWindowTest, ImportWindowClosedWhileItsJobRunsEndsWithItsJobOnTheCopy) {
    std::wstring folder, package;
    tovel::DataSourceLease viewer;
    PrepareImport(L"importwnd", L"4242", folder, package, viewer);
    if (HasFatalFailure()) return;

    BlockingImport service;
    C_ProbedImport::s_destroyed = false;
    auto* window = new C_ProbedImport(&service);
    ASSERT_TRUE(window->InitData(package.c_str()));
    ASSERT_NE(nullptr, window->Create(nullptr, L"Tovel_ImportMsg", WS_POPUP, 0));
    // No language from the host: the skin's default-language begin text.
    EXPECT_EQ(L"正在导入消息记录，请稍候……", window->Prompt());
    ASSERT_TRUE(PumpUntil([&] { return service.calls > 0; }));
    window->Close(8);
    ASSERT_TRUE(PumpUntil([&] { return window->Prompt() == kExchangeEndingText; }))
        << "the close while the job runs shows nothing";
    EXPECT_FALSE(C_ProbedImport::s_destroyed) << "the window went before its job";
    EXPECT_EQ(L"false", window->Enabled(L"btn_im_close"));

    tovel::RestoreLiveDataWhenFree("UninitPlugin");
    viewer.Release();
    EXPECT_EQ(s_copyRoot, BlockingImport::Variable(L"Yvo_Data")) << "the data source changed under the job";

    SetEvent(service.release);
    ASSERT_TRUE(PumpUntil([] { return C_ProbedImport::s_destroyed.load(); }, 60000));
    EXPECT_EQ(1, service.refs);  // the window's reference and the job's are gone
    EXPECT_EQ(std::vector<std::wstring>({s_copyRoot, s_copyRoot}), service.roots)
        << "an import went into another data set than the viewer's";
    EXPECT_EQ(s_liveRoot, BlockingImport::Variable(L"Yvo_Data")) << "the ended job kept the copy selected";

    tovel::SetDataSetSelector(nullptr);
    SetEnvironmentVariableW(L"Yvo_Data", nullptr);
    SetEnvironmentVariableW(L"$(LoginId)", nullptr);
    exchangetest::RemoveFolder(folder);
}

// An import service that merges the contacts and refuses the messages.
struct ContactsOnlyImport : I_YVOImportMsg {
    YVORESULT QueryInterface(const wchar_t*, void**) override { return 0x80004001; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    int ImportDatabase(const wchar_t*, int kind) override { return kind == 1 ? 1 : 0; }
};

// No ending leaves the window on its begin prompt: each says what happened.
TEST_F(ExchangeWindowTest, EveryImportEndingShowsWhatHappened) {
    std::wstring folder, package;
    tovel::DataSourceLease viewer;
    PrepareImport(L"importend", L"4243", folder, package, viewer);
    if (HasFatalFailure()) return;

    ContactsOnlyImport contactsOnly;
    const struct {
        const char* what;
        I_YVOImportMsg* service;
        const wchar_t* prompt;
    } cases[] = {
        {"no import service", nullptr, L"无法导入：聊天记录引擎未提供导入功能，没有导入任何记录。"},
        {"contacts merged, messages refused", &contactsOnly, L"联系人已导入，但消息记录导入失败。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* window = new C_ProbedImport(c.service);
        ASSERT_TRUE(window->InitData(package.c_str()));
        HWND hWnd = window->Create(nullptr, L"Tovel_ImportMsg", WS_POPUP, 0);
        ASSERT_NE(nullptr, hWnd);
        EXPECT_TRUE(PumpUntil([&] { return window->Prompt() == c.prompt; }, 30000))
            << "still shows the begin prompt: " << (window->Prompt() == L"正在导入消息记录，请稍候……");
        DestroyWindow(hWnd);
    }

    viewer.Release();
    tovel::SetDataSetSelector(nullptr);
    SetEnvironmentVariableW(L"Yvo_Data", nullptr);
    SetEnvironmentVariableW(L"$(LoginId)", nullptr);
    exchangetest::RemoveFolder(folder);
}

TEST_F(ExchangeWindowTest, ExportWindowShowsTheResult) {
    // No signed-in user: the package cannot be made and the failure text shows.
    SetEnvironmentVariableW(L"$(LoginId)", nullptr);
    exchangetest::C_FakeMsgMgr messages;
    auto* window = new C_ProbedExport;
    ASSERT_EQ(0, window->SetExportData(L"", &messages, 1, nullptr));
    ASSERT_EQ(0, window->SetExportData(L"x.zip", nullptr, 1, nullptr));
    ASSERT_EQ(1, window->SetExportData(L"C:\\nowhere\\x.zip", &messages, 1, nullptr));
    HWND hWnd = window->Create(nullptr, L"Tovel_ExportMsg", WS_POPUP, 0);
    ASSERT_NE(nullptr, hWnd);
    CControlUI* prompt = window->Find(L"lbl_prompt");
    CControlUI* cancel = window->Find(L"btn_cancel");
    CControlUI* close = window->Find(L"btn_close");
    ASSERT_TRUE(prompt && cancel && close);
    EXPECT_TRUE(PumpUntil([&] { return close->IsVisible(); }));
    EXPECT_FALSE(cancel->IsVisible());
    EXPECT_EQ(L"导出消息记录失败。", prompt->GetText());
    DestroyWindow(hWnd);
}

}  // namespace
