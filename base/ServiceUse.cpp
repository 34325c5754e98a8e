#include "base/ServiceUse.h"

#include <windows.h>

namespace tovel {

std::wstring ExecutableFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

ServiceLibrary::ServiceLibrary(const wchar_t* pctszLibraryFile, const wchar_t* pctszIID) noexcept
    : m_dll(pctszIID, true) {
    try {
        std::wstring path = ExecutableFolder() + (pctszLibraryFile ? pctszLibraryFile : L"");
        if (!m_dll.Load(path.c_str())) return;
        void* pv = nullptr;
        if (m_dll.YvoCreateInterface(pctszIID, &pv) >= 0) m_pObject = static_cast<I_YVOUnknown*>(pv);
    } catch (...) {
        m_pObject = nullptr;
    }
}

ServiceLibrary::~ServiceLibrary() {
    // The object's code lives in the library: release it before unloading.
    if (m_pObject) m_pObject->Release();
    m_pObject = nullptr;
    m_dll.Free();
}

}  // namespace tovel
