#include "config/ToolSettings.h"

#include <vector>

#include "config/XmlConfiger.h"
#include "base/Convert.h"
#include "base/PathTokens.h"

namespace {

constexpr int kSettingChars = 1024;

// One attribute of the settings file; `def` when the file, the attribute or a
// value is missing, or the value does not fit.
std::wstring ReadSetting(const wchar_t* element, const wchar_t* name, const wchar_t* def, bool packedAllowed) {
    const std::wstring path = tovel::SettingsFilePath();
    if (path.empty() || !name) return def ? def : L"";
    C_XmlConfiger store;
    store.SetPackedAllowed(packedAllowed);
    if (store.Open(path.c_str(), nullptr, true) < 0) return def ? def : L"";
    std::vector<wchar_t> buffer(kSettingChars, L'\0');
    const int n = store.GetAttributeStr(element, name, buffer.data(), kSettingChars, true);
    store.Close();
    if (n <= 0) return def ? def : L"";
    return std::wstring(buffer.data(), static_cast<size_t>(n));
}

}  // namespace

namespace tovel {

std::wstring SettingsFilePath() { return ExpandTokens(kSettingsFile); }

std::wstring GetLoginUrl() { return ReadToolSetting(kDefaultLoginUrl, L"login_url"); }

std::wstring GetUsageUrl() { return ReadToolSetting(kDefaultUsageUrl, L"usage_url"); }

std::wstring GetTransferUrl() { return ReadToolSetting(kDefaultTransferUrl, L"transfer_url"); }

std::string GetDatabaseKey() {
    return ToUtf8(ReadSetting(kSecurityElement, L"database_key", FromUtf8(kDefaultDatabaseKey).c_str(), true));
}

std::string GetArchivePassword() {
    // Read without unpacking: a packed settings file would need this very
    // password to be read.
    return ToUtf8(ReadSetting(kSecurityElement, L"archive_password", FromUtf8(kDefaultArchivePassword).c_str(), false));
}

}  // namespace tovel

std::wstring ReadToolSetting(const wchar_t* def, const wchar_t* name) {
    return ReadSetting(tovel::kLoginElement, name, def, true);
}

bool WriteToolSetting(const wchar_t* value, const wchar_t* name) {
    const std::wstring path = tovel::SettingsFilePath();
    if (path.empty() || !name) return false;
    C_XmlConfiger store;
    if (store.Open(path.c_str(), nullptr, true) < 0 || !store.IsOpen()) return false;
    if (!store.FindElement(tovel::kLoginElement, true) ||
        !store.SetAttributeStr(tovel::kLoginElement, name, value ? value : L"")) {
        store.SetModified(false);
        return false;
    }
    // Reports whether the file was really written.
    const bool saved = store.Save();
    store.Close();
    return saved;
}
