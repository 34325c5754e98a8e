#pragma once
// One self-contained use of the archive or database service: load the
// library from the tool's folder, create the interface, make the calls,
// release the interface, unload the library. Nothing is cached between uses.
//
//   tovel::ServiceLibrary zip(tovel::kZipLibrary, YVO_IID_ZIP);
//   I_YVOZip* pZip = zip.Get<I_YVOZip>();
//   if (!pZip) { ...log, fail... }
//   int rc = pZip->Zip(...);
//   // destructor: Release, then unload
//
// Cursors (I_YVOStatement) obtained through the service must be released
// before the ServiceLibrary goes out of scope: declare their holders after it.
#include <string>

#include "base/PluginDll.h"
#include "base/ServiceInterfaces.h"

namespace tovel {

constexpr const wchar_t* kZipLibrary = L"YvoZip.dll";
constexpr const wchar_t* kDatabaseLibrary = L"SQLite3.dll";

// The folder of the running executable, ending in '\'.
std::wstring ExecutableFolder();

class ServiceLibrary {
public:
    // Loads `pctszLibraryFile` from the executable's folder and creates the
    // interface `pctszIID`. Failures are logged by the loader; Get() is then null.
    ServiceLibrary(const wchar_t* pctszLibraryFile, const wchar_t* pctszIID) noexcept;
    ~ServiceLibrary();
    ServiceLibrary(const ServiceLibrary&) = delete;
    ServiceLibrary& operator=(const ServiceLibrary&) = delete;

    // The created object, or null when the library or interface was unavailable.
    template <typename T>
    T* Get() const noexcept {
        return static_cast<T*>(m_pObject);
    }
    explicit operator bool() const noexcept { return m_pObject != nullptr; }

private:
    C_PluginDll m_dll;
    I_YVOUnknown* m_pObject = nullptr;
};

}  // namespace tovel
