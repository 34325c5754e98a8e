// The export and import windows over their real skins: default-language texts,
// the result shown when the job ends, and a window closed while its job runs.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>

#include "exchange/ExportMsgWnd.h"
#include "exchange/ImportMsgWnd.h"
#include "host/Convert.h"
#include "host/ServiceUse.h"
#include "tests/exchange/RtfTestSupport.h"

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
        if (pred())
            return true;
        if (GetTickCount() - start > ms)
            return false;
        Sleep(5);
    }
}

// An import service that waits for the test before answering, and counts references.
struct BlockingImport : I_YVOImportMsg {
    std::atomic<long> refs{1};
    std::atomic<int> calls{0};
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~BlockingImport() { CloseHandle(release); }
    YVORESULT QueryInterface(const wchar_t*, void**) override { return 0x80004001; }
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG Release() override { return static_cast<ULONG>(--refs); }
    int ImportDatabase(const wchar_t*, int) override {
        ++calls;
        WaitForSingleObject(release, 10000);
        return 1;
    }
};

// A database without key holding the tables `sql` creates, through the tool's database service.
bool MakeDatabase(const std::wstring& path, const char* sql) {
    tovel::ServiceLibrary sqlite(tovel::kDatabaseLibrary, YVO_IID_DATABASE);
    I_YVODatabase* db = sqlite.Get<I_YVODatabase>();
    bool made = db && db->Open(tovel::ToUtf8(path).c_str(), kSqliteOpenFlags) == 0 &&
                db->Exec(sql, nullptr, nullptr, nullptr) == 0;
    if (db)
        db->Close();
    return made;
}

class ExchangeWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr));
        CPaintManagerUI::SetResourcePath((CPaintManagerUI::GetInstancePath() + L"Skin").c_str());
    }
};

// Probes a window's controls from the test (the window classes keep them private).
class C_ProbedImport : public C_ImportMsg {
public:
    using C_ImportMsg::C_ImportMsg;
    std::wstring Prompt() { return Text(L"lbl_im_prompt"); }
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

TEST_F(ExchangeWindowTest, ImportWindowClosedWhileItsJobRuns) {
    std::wstring folder = exchangetest::MakeTestFolder(L"importwnd");
    // A package of the client's two databases (empty), so that the job reaches the import service.
    std::wstring data = folder + L"Yvo_Data\\";
    CreateDirectoryW(data.c_str(), nullptr);
    SetEnvironmentVariableW(L"Yvo_Data", data.c_str());
    SetEnvironmentVariableW(L"$(LoginId)", L"4242");
    std::wstring package = folder + L"p.zip";
    // The package, made by the tool's own export over this data folder.
    ExportRequest pack;
    pack.path = package;
    CreateDirectoryW((data + L"4242").c_str(), nullptr);
    ASSERT_TRUE(MakeDatabase(data + L"4242\\Contacts.db", "CREATE TABLE t_emp(eid_ INTEGER PRIMARY KEY);"));
    ASSERT_TRUE(MakeDatabase(data + L"4242\\msg.db", "CREATE TABLE t_session(sid_ INTEGER PRIMARY KEY);"
                                                      "CREATE TABLE t_session_records(msgid_ INTEGER PRIMARY KEY);"));
    ASSERT_TRUE(WritePackage(pack));

    BlockingImport service;
    C_ProbedImport::s_destroyed = false;
    auto* window = new C_ProbedImport(&service);
    ASSERT_TRUE(window->InitData(package.c_str()));
    ASSERT_NE(nullptr, window->Create(nullptr, L"Tovel_ImportMsg", WS_POPUP, 0));
    // No language from the host: the skin's default-language begin text.
    EXPECT_EQ(L"正在导入消息记录，请稍候……", window->Prompt());
    ASSERT_TRUE(PumpUntil([&] { return service.calls > 0; }));
    window->Close(8);
    ASSERT_TRUE(PumpUntil([] { return C_ProbedImport::s_destroyed.load(); }));
    EXPECT_EQ(2, service.refs);  // the window's reference is gone, the job's is not
    SetEvent(service.release);
    ASSERT_TRUE(PumpUntil([&] { return service.refs == 1; }));
    PumpUntil([] { return false; }, 200);  // a late "done" message must find no window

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
