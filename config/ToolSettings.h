#pragma once
// The tool's own settings file "$(Exe)Tovel.config".
//
//   <Tovel>
//     <Login login_url="..." usage_url="..." transfer_url="..." someUser="1700000000"/>
//     <Security database_key="..." archive_password="..."/>
//     <History> <Item id=".." ts="..">hex</Item> ... </History>
//   </Tovel>
//
// Every call opens, reads or writes and closes the whole file; nothing is cached.
// Missing or empty values fall back to the built-in defaults below.
#include <string>

namespace tovel {

constexpr const wchar_t* kSettingsFile = L"$(Exe)Tovel.config";
constexpr const wchar_t* kLoginElement = L"Tovel/Login";
constexpr const wchar_t* kSecurityElement = L"Tovel/Security";

constexpr const wchar_t* kDefaultLoginUrl = L"https://im.tamvi.example/tovel/login/";
constexpr const wchar_t* kDefaultUsageUrl = L"https://im.tamvi.example/tovel/usage/";
constexpr const wchar_t* kDefaultTransferUrl = L"https://im.tamvi.example/transfer/";
constexpr const char* kDefaultDatabaseKey = "KRVD@4719$HPQE#";
constexpr const char* kDefaultArchivePassword = "kq*wm@72!58$94";

// Full path of the settings file ("" when "$(Exe)" cannot be expanded).
std::wstring SettingsFilePath();

// Helpers for the common reads.
std::wstring GetLoginUrl();
std::wstring GetUsageUrl();
std::wstring GetTransferUrl();
// Key of the client's databases (bytes passed to I_YVODatabase::Key with their size;
// 15 for the default). Attribute "database_key" of "Tovel/Security".
std::string GetDatabaseKey();
// Password of packed configuration files. Attribute "archive_password" of "Tovel/Security".
std::string GetArchivePassword();

}  // namespace tovel

// Attribute `name` of "Tovel/Login", or `def` when the file, the attribute or a
// value is missing, or the value has 1024 characters or more.
std::wstring ReadToolSetting(const wchar_t* def, const wchar_t* name);
// Sets attribute `name` of "Tovel/Login" and writes the file (creating it).
// False without a name, when the file cannot be opened, when its root is not
// "Tovel", or when the name cannot be an XML attribute name.
bool WriteToolSetting(const wchar_t* value, const wchar_t* name);
