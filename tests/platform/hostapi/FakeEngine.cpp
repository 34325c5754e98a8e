// A recording stand-in for YvoEngine.dll: every call the bootstrap makes is
// appended as one line to "engine-calls.txt" beside this library, so a test
// can read what the engine received and in which order. The variable
// "TOVEL_FAKE_ENGINE_FAIL" makes it fail: "create" in its factory, "init" in
// its plug-in start.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "base/ClientInterfaces.h"
#include "base/EngineInterfaces.h"

namespace {

// The lookup is by the address of this function, so it finds this library rather than the
// executable. UNCHANGED_REFCOUNT means the handle needs no FreeLibrary.
HMODULE ThisModule() {
    HMODULE h = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &h);
    return h;
}

// The file is next to this library, because its name replaces the library's file name in the path.
// The file is opened in append mode and closed on every call, so lines from several engine objects
// in one process pile up in order, and each line is on disk at once.
void Record(const wchar_t* format, ...) {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(ThisModule(), path, MAX_PATH);
    wchar_t* slash = wcsrchr(path, L'\\');
    wcscpy(slash ? slash + 1 : path, L"engine-calls.txt");
    wchar_t line[8192];
    va_list args;
    va_start(args, format);
    _vsnwprintf(line, 8190, format, args);
    va_end(args);
    line[8190] = 0;
    // Three UTF-8 bytes per UTF-16 unit is the most the conversion can produce. With -1 as length,
    // n counts the terminating null, which becomes the newline, so exactly n bytes are written.
    char utf8[3 * 8192];
    int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, sizeof(utf8) - 1, nullptr, nullptr);
    if (n <= 0) return;
    utf8[n - 1] = '\n';
    FILE* f = _wfopen(path, L"ab");
    if (!f) return;
    fwrite(utf8, 1, static_cast<size_t>(n), f);
    fclose(f);
}

// The whole value must match. An unset variable reads as empty and matches neither "create" nor
// "init".
bool ShouldFail(const wchar_t* where) {
    wchar_t value[16] = L"";
    GetEnvironmentVariableW(L"TOVEL_FAKE_ENGINE_FAIL", value, 16);
    return wcscmp(value, where) == 0;
}

void OnEvent(UINT uEventId, ULONG_PTR ulParameter, void*) {
    Record(L"event %u %lu", uEventId, static_cast<unsigned long>(ulParameter));
}

// The count starts at 1, and that reference belongs to whoever receives the object from
// YvoCreateInterface.
class C_FakeEngine final : public I_YVOEngine {
public:
    YVORESULT QueryInterface(const wchar_t* iid, void** ppv) override {
        if (!ppv) return YVO_E_POINTER;
        *ppv = nullptr;
        if (!iid || wcscmp(iid, YVO_IID_ENGINE) != 0) return YVO_E_NOTIMPL;
        AddRef();
        *ppv = static_cast<I_YVOEngine*>(this);
        return YVO_OK;
    }
    ULONG AddRef() override { return InterlockedIncrement(&m_cRef); }
    // At zero, "released" is recorded first, then the event manager reference taken in InitPlugin
    // is dropped.
    ULONG Release() override {
        LONG n = InterlockedDecrement(&m_cRef);
        if (n == 0) {
            Record(L"released");
            if (m_pEventMgr) m_pEventMgr->Release();
            delete this;
        }
        return static_cast<ULONG>(n);
    }
    // The init line is recorded before the failure check, so a failed start still shows in the
    // file. On success the object keeps a reference to the event manager and registers itself as
    // context for events 578 and 572, which OnEvent records.
    BOOL InitPlugin(I_YVOEventMgr* pEventMgr, void*) override {
        Record(L"init eventmgr=%d", pEventMgr ? 1 : 0);
        if (ShouldFail(L"init")) return FALSE;
        if (pEventMgr) {
            m_pEventMgr = pEventMgr;
            pEventMgr->AddRef();
            pEventMgr->RegisterEvent(578, &OnEvent, this);
            pEventMgr->RegisterEvent(572, &OnEvent, this);
        }
        return TRUE;
    }
    void ExitPlugin() override { Record(L"exit"); }
    YVORESULT SendCommand(const wchar_t*, int) override { return YVO_OK; }
    YVORESULT SetAttributeStr(const wchar_t* name, const wchar_t* text) override {
        Record(L"str %s=%s", name, text ? text : L"(null)");
        return YVO_OK;
    }
    YVORESULT SetAttributeInt(const wchar_t* name, int value) override {
        Record(L"int %s=%d", name, value);
        return YVO_OK;
    }
    YVORESULT Shutdown(int reason, int flags) override {
        Record(L"shutdown %d %d", reason, flags);
        return YVO_OK;
    }
    // Empty texts and the caller's default mean that every read of the engine's attributes finds
    // nothing set.
    const wchar_t* GetAttributeStr(const wchar_t*) override { return L""; }
    int GetAttributeInt(const wchar_t*, int defaultValue) override { return defaultValue; }

private:
    ~C_FakeEngine() = default;
    LONG m_cRef = 1;
    I_YVOEventMgr* m_pEventMgr = nullptr;
};

}  // namespace

extern "C" __declspec(dllexport) YVORESULT YvoCreateInterface(const wchar_t* iid, void** ppv) {
    if (!ppv) return YVO_E_POINTER;
    *ppv = nullptr;
    if (!iid || wcscmp(iid, YVO_IID_ENGINE) != 0) return YVO_E_NOTIMPL;
    // 0x80004005 is the Windows E_FAIL code, which the bootstrap reports in its fatal box as
    // errcode.
    if (ShouldFail(L"create")) return static_cast<YVORESULT>(0x80004005);
    *ppv = static_cast<I_YVOEngine*>(new C_FakeEngine());
    return YVO_OK;
}
