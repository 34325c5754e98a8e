#include "config/ToolSettings.h"
#include "config/XmlConfiger.h"
#include "host/Log.h"
#include "host/PathTokens.h"
#include "host/PluginDll.h"
#include "host/ServiceInterfaces.h"

int YvoUnzip(const wchar_t* pszZipFile, const wchar_t* pszUnzipFile) {
    if (!pszZipFile) {
        YVO_LOG(L"Parameter pszZipFile is NULL");
        return 0;
    }
    if (!pszUnzipFile) {
        YVO_LOG(L"Parameter pszUnzipFile is NULL");
        return 0;
    }
    // The library is taken from the tool's own folder, never from the search path.
    const std::wstring library = tovel::ExpandTokens(L"$(Exe)YvoZip.dll");
    C_PluginDll plugin(YVO_IID_ZIP);
    I_YVOZip* pZip = nullptr;
    if (library.empty() || !plugin.Load(library.c_str()) ||
        plugin.YvoCreateInterface(YVO_IID_ZIP, reinterpret_cast<void**>(&pZip)) < 0 || !pZip) {
        YVO_LOG(L"Unzip [%s] failed!", pszZipFile);
        plugin.Free();
        return 0;
    }
    const std::string password = tovel::GetArchivePassword();
    const bool ok = pZip->Unzip(pszZipFile, pszUnzipFile, 0, password.c_str(), 0) == 0;
    YVO_LOG(L"Unzip [%s ==> %s] %s", pszZipFile, pszUnzipFile, ok ? L"Succeeded" : L"Failed!");
    pZip->Release();
    plugin.Free();
    return ok ? 1 : 0;
}
