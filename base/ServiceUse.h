#pragma once
// One self-contained use of the archive or database service: load the
// library from the tool's folder, create the interface, make the calls,
// release the interface, unload the library. Nothing is cached between uses.
//
//   tovel::ComPtr<I_YVOZip> zip = tovel::LoadService<I_YVOZip>(tovel::kZipLibrary, YVO_IID_ZIP);
//   if (!zip) { ...log, fail... }
//   int rc = zip->Zip(...);
//   // last holder gone: Release, then unload
//
// The returned owner holds the library along with the object, so the library
// stays loaded while any copy lives and is unloaded only after the object is
// released. Cursors (I_YVOStatement) are taken with
// db.AdoptFromSameLibrary(db->Query(...)) and hold the library as well.
#include <memory>
#include <string>

#include "base/Handles.h"
#include "base/ServiceInterfaces.h"

namespace tovel {

constexpr const wchar_t* kZipLibrary = L"YvoZip.dll";
constexpr const wchar_t* kDatabaseLibrary = L"SQLite3.dll";

// The folder of the running executable, ending in '\'.
std::wstring ExecutableFolder();

// Loads `pctszLibraryFile` from the executable's folder and creates the
// interface `pctszIID`: the new object (one reference), with `library` set to
// the owner of the loaded library. Null (and nothing kept loaded) when the
// library or the interface is unavailable; the loader logs why.
I_YVOUnknown* CreateServiceObject(const wchar_t* pctszLibraryFile, const wchar_t* pctszIID,
                                  std::shared_ptr<void>& library) noexcept;

// The object of interface T that `pctszIID` names, holding its library; empty
// when unavailable.
template <typename T>
ComPtr<T> LoadService(const wchar_t* pctszLibraryFile, const wchar_t* pctszIID) noexcept {
    std::shared_ptr<void> library;
    I_YVOUnknown* object = CreateServiceObject(pctszLibraryFile, pctszIID, library);
    return ComPtr<T>(static_cast<T*>(object), std::move(library));
}

}  // namespace tovel
