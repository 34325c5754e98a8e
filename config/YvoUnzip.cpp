/*
 * Unpacks a zip archive into a target through the zip service, passing the archive password, and
 * logs the outcome; it returns 1 only when Unzip reports 0, and 0 for a null argument or a service
 * that cannot be loaded.
 */
#include "config/ToolSettings.h"
#include "config/XmlConfiger.h"
#include "base/Log.h"
#include "base/ServiceUse.h"

int YvoUnzip(const wchar_t* pszZipFile, const wchar_t* pszUnzipFile) {
    if (!pszZipFile) {
        YVO_LOG(L"Parameter pszZipFile is NULL");
        return 0;
    }
    if (!pszUnzipFile) {
        YVO_LOG(L"Parameter pszUnzipFile is NULL");
        return 0;
    }
    // Loaded from the tool's own folder, released and unloaded at the end of scope.
    tovel::ComPtr<I_YVOZip> pZip = tovel::LoadService<I_YVOZip>(tovel::kZipLibrary, YVO_IID_ZIP);
    if (!pZip) {
        YVO_LOG(L"Unzip [%s] failed!", pszZipFile);
        return 0;
    }
    const std::string password = tovel::GetArchivePassword();
    const bool ok = pZip->Unzip(pszZipFile, pszUnzipFile, 0, password.c_str(), 0) == 0;
    YVO_LOG(L"Unzip [%s ==> %s] %s", pszZipFile, pszUnzipFile, ok ? L"Succeeded" : L"Failed!");
    return ok ? 1 : 0;
}
