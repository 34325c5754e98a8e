// A stand-in for the archive service that a GUI test puts in its private tool
// folder in place of YvoZip.dll, with the real service copied beside it as
// "YvoZipReal.dll". It lets the test hold a backup at its packing step: when
// the variable TOVEL_TEST_ZIP_GATE names a gate, the first Zip call sets the
// event "<gate>.reached" and waits until the test sets "<gate>.open"; after
// that, and for every other call, the real service does the work.
#include <windows.h>

#include <new>
#include <string>

#include "base/ServiceInterfaces.h"

namespace {

constexpr DWORD kLongestHoldMs = 300000;  // a test that died never opens its gate

std::wstring OwnFolder() {
    HMODULE self = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&OwnFolder), &self);
    wchar_t path[MAX_PATH] = {};
    const DWORD n = ::GetModuleFileNameW(self, path, MAX_PATH);
    std::wstring folder(path, n);
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

PFN_YvoCreateInterface RealFactory() {
    static PFN_YvoCreateInterface s_pfn = [] {
        HMODULE real = ::LoadLibraryW((OwnFolder() + L"YvoZipReal.dll").c_str());
        return real ? reinterpret_cast<PFN_YvoCreateInterface>(
                          reinterpret_cast<void*>(::GetProcAddress(real, "YvoCreateInterface")))
                    : nullptr;
    }();
    return s_pfn;
}

void PassGate() {
    wchar_t gate[128] = {};
    const DWORD n = ::GetEnvironmentVariableW(L"TOVEL_TEST_ZIP_GATE", gate, 128);
    if (n == 0 || n >= 128) return;
    HANDLE reached = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, (std::wstring(gate) + L".reached").c_str());
    HANDLE open = ::OpenEventW(SYNCHRONIZE, FALSE, (std::wstring(gate) + L".open").c_str());
    if (reached) {
        ::SetEvent(reached);
        ::CloseHandle(reached);
    }
    if (open) {
        ::WaitForSingleObject(open, kLongestHoldMs);
        ::CloseHandle(open);
    }
}

class C_GateZip final : public I_YVOZip {
public:
    explicit C_GateZip(I_YVOZip* real) : m_real(real) {}

    YVORESULT QueryInterface(const wchar_t*, void** ppvObject) override {
        if (ppvObject) *ppvObject = nullptr;
        return YVO_E_NOTIMPL;
    }
    ULONG AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&m_refs)); }
    ULONG Release() override {
        const LONG left = ::InterlockedDecrement(&m_refs);
        if (left == 0) {
            m_real->Release();
            delete this;
        }
        return static_cast<ULONG>(left);
    }
    int Zip(const wchar_t* archive, int sourceKind, const wchar_t* source, int mode, void* reserved,
            PFN_ZipStateCallback progress) override {
        PassGate();
        return m_real->Zip(archive, sourceKind, source, mode, reserved, progress);
    }
    int Unzip(const wchar_t* archive, const wchar_t* folder, int reserved1, const char* password,
              int reserved2) override {
        return m_real->Unzip(archive, folder, reserved1, password, reserved2);
    }

private:
    I_YVOZip* m_real;
    LONG m_refs = 1;
};

}  // namespace

extern "C" __declspec(dllexport) YVORESULT YvoCreateInterface(const wchar_t* pctszIID, void** ppvObject) {
    if (!ppvObject) return YVO_E_POINTER;
    *ppvObject = nullptr;
    PFN_YvoCreateInterface real = RealFactory();
    if (!real) return YVO_E_NOTIMPL;
    void* pv = nullptr;
    const YVORESULT result = real(pctszIID, &pv);
    if (result < 0 || !pv) return result < 0 ? result : YVO_E_NOTIMPL;
    C_GateZip* gate = new (std::nothrow) C_GateZip(static_cast<I_YVOZip*>(pv));
    if (!gate) {
        static_cast<I_YVOZip*>(pv)->Release();
        return static_cast<YVORESULT>(0x8007000E);
    }
    *ppvObject = static_cast<I_YVOZip*>(gate);
    return YVO_OK;
}
