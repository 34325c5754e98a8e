/*
 * Finds the running executable's folder and creates a service object from a library in it. The
 * caller receives the object and, separately, a shared owner of the library, which LoadService
 * stores beside the object.
 */
#include "base/ServiceUse.h"

#include <windows.h>

#include "base/PluginDll.h"

namespace tovel {

std::wstring ExecutableFolder() {
    std::wstring path(MAX_PATH, L'\0');
    // A truncated name returns the full buffer size, so the buffer doubles until the result is
    // shorter: 260, then 520, and so on.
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
    // Unlike the lookup in PathTokens, this keeps the trailing separator.
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

I_YVOUnknown* CreateServiceObject(const wchar_t* pctszLibraryFile, const wchar_t* pctszIID,
                                  std::shared_ptr<void>& library) noexcept {
    // Emptied first, so every failure leaves it empty, and the record, built with auto-release,
    // unloads its library when it goes out of scope.
    library.reset();
    // Allocation failures would otherwise escape a noexcept function.
    try {
        auto dll = std::make_shared<C_PluginDll>(pctszIID, true);
        std::wstring path = ExecutableFolder() + (pctszLibraryFile ? pctszLibraryFile : L"");
        if (!dll->Load(path.c_str())) return nullptr;
        void* pv = nullptr;
        if (dll->YvoCreateInterface(pctszIID, &pv) < 0 || !pv) return nullptr;
        // Ownership passes to the caller only after the object exists.
        library = std::move(dll);
        return static_cast<I_YVOUnknown*>(pv);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace tovel
