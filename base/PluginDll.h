#pragma once
// Loader record for one of the client's libraries.
//
// Each client library exports one factory, YvoCreateInterface, that makes a
// service object for a textual interface id. A C_PluginDll holds the library,
// its factory, the interface id it is meant for and the path last given to
// Load. With the auto-release flag set the library is unloaded when the
// record is destroyed.
#include <windows.h>

#include "base/Handles.h"
#include "base/YvoUnknown.h"

class C_PluginDll {
public:
    static constexpr size_t kMaxInterfaceId = 64;
    static constexpr size_t kMaxLibraryPath = 260;

    explicit C_PluginDll(const wchar_t* pctszIID = nullptr, bool bAutoRelease = true) noexcept;
    ~C_PluginDll();
    C_PluginDll(const C_PluginDll&) = delete;
    C_PluginDll& operator=(const C_PluginDll&) = delete;

    // Loads the library (once) and looks up its factory (once); the stored path
    // is replaced by every non-empty call. False when the factory is missing.
    [[nodiscard]] bool Load(const wchar_t* pctszLibraryPath) noexcept;
    // Asks the factory for `pctszIID` (the record's own id when null).
    [[nodiscard]] YVORESULT YvoCreateInterface(const wchar_t* pctszIID, void** ppvObject) noexcept;
    // Unloads the library when one is held and forgets the factory.
    void Free() noexcept;

    bool IsLoaded() const noexcept { return m_pfnCreateInterface != nullptr; }
    HMODULE Module() const noexcept { return m_module.Get(); }
    const wchar_t* InterfaceId() const noexcept { return m_szInterfaceId; }
    const wchar_t* LibraryPath() const noexcept { return m_szLibraryPath; }
    bool AutoRelease() const noexcept { return m_bAutoRelease; }
    void SetAutoRelease(bool bAutoRelease) noexcept { m_bAutoRelease = bAutoRelease; }

private:
    bool m_bAutoRelease;
    tovel::UniqueModule m_module;
    PFN_YvoCreateInterface m_pfnCreateInterface = nullptr;
    wchar_t m_szInterfaceId[kMaxInterfaceId + 1] = {};
    wchar_t m_szLibraryPath[kMaxLibraryPath + 1] = {};
};
