// A stand-in client library for the loader tests: it exports the factory and
// hands out a tiny reference-counted object for the id "Test.Object".
#include <cwchar>

#include "base/YvoUnknown.h"

namespace {
class C_TestObject final : public I_YVOUnknown {
public:
    YVORESULT QueryInterface(const wchar_t*, void** ppvObject) override {
        if (ppvObject) *ppvObject = nullptr;
        return YVO_E_NOTIMPL;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

private:
    ULONG m_refs = 1;
};
}  // namespace

extern "C" __declspec(dllexport) YVORESULT YvoCreateInterface(const wchar_t* pctszIID, void** ppvObject) {
    if (!ppvObject) return YVO_E_POINTER;
    if (pctszIID && wcscmp(pctszIID, L"Test.Object") == 0) {
        *ppvObject = static_cast<I_YVOUnknown*>(new C_TestObject);
        return YVO_OK;
    }
    // A careless factory: fails but leaves something behind in the out-pointer.
    *ppvObject = reinterpret_cast<void*>(0x1);
    return static_cast<YVORESULT>(0x80004002);
}
