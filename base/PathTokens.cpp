/*
 * Resolves folder names and "$(...)" tokens in configured paths to existing folders, creating them
 * when needed. YvoGetPath chooses a root, appends the folder name and, for login folders, the
 * login id, then makes sure the folder exists. The root is the Yvo_Data or Yvo_Files variable,
 * else the application-data or documents shell folder, else the executable's folder or the test
 * override. YvoReplaceToken expands the first token found, in kTokens order, through YvoGetPath,
 * then fills one "$(LoginName)". Both login values are read back from environment variables that
 * SetLoginTokens writes, so login tokens resolve only once those variables are set. The tovel
 * functions wrap these calls in std::wstring.
 */
#include "base/PathTokens.h"

#include <windows.h>
#include <shlobj.h>

#include <cwchar>
#include <cwctype>
#include <mutex>

#include "base/FileSystem.h"
#include "base/Log.h"

namespace {

// Also the limit that AppendPath refuses to reach and the longest input YvoMakeDir accepts.
constexpr int kPathChars = 4096;    // working size of every folder lookup
constexpr int kLoginIdChars = 128;  // "$(LoginId)" is read into this many characters
constexpr int kLoginNameChars = 4096;

constexpr wchar_t kDataVar[] = L"Yvo_Data";
constexpr wchar_t kFilesVar[] = L"Yvo_Files";
// Serves both as a token text and as the name of the environment variable SetLoginTokens writes;
// kLoginNameVar works the same way.
constexpr wchar_t kLoginIdVar[] = L"$(LoginId)";
constexpr wchar_t kLoginNameVar[] = L"$(LoginName)";

// Tokens in the order they are tried, with the folder name each resolves.
struct Token {
    const wchar_t* text;
    const wchar_t* folder;
};
// Only the first entry in this order that occurs anywhere in the path is replaced, not the
// leftmost in the path: for "$(Logs)\$(Exe)", "$(Exe)" is expanded and "$(Logs)" is left.
constexpr Token kTokens[] = {
    {L"$(Exe)", L"Exe"},
    {L"$(YvoData)", L"Yvo_Data"},
    {L"$(YvoFiles)", L"Yvo_Files"},
    {L"$(Plugins)", L"Plugins"},
    {L"$(AppMan)", L"AppMan"},
    {L"$(Logs)", L"Logs"},
    {L"$(Emoticon)", L"Emoticon"},
    {L"$(Skin)", L"Skin"},
    {L"$(LoginId)", L"LoginId"},
    {L"$(LoginIdDoc)", L"LoginIdDoc"},
};

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool SameName(const wchar_t* a, const wchar_t* b) { return _wcsicmp(a, b) == 0; }

// Both strings are lowered with towlower, so "C:\X\YVO_DATA\y" contains "Yvo_Data".
bool ContainsNoCase(const std::wstring& text, const wchar_t* part) {
    std::wstring lowerText(text), lowerPart(part);
    for (auto& c : lowerText) c = towlower(c);
    for (auto& c : lowerPart) c = towlower(c);
    return lowerText.find(lowerPart) != std::wstring::npos;
}

// Value of an environment variable if it has 1 to maxChars-1 characters.
bool ReadVariable(const wchar_t* name, int maxChars, std::wstring& value) {
    std::wstring buffer(static_cast<size_t>(maxChars), L'\0');
    // The call returns 0 when the variable is unset or empty, and the required size including the
    // terminator when the buffer is short. With maxChars 128, a 127-character value returns 127
    // and is kept, while a 128-character value returns 129 and is refused.
    DWORD n = ::GetEnvironmentVariableW(name, &buffer[0], static_cast<DWORD>(maxChars));
    if (n == 0 || n >= static_cast<DWORD>(maxChars)) return false;
    value.assign(buffer.c_str(), n);
    return true;
}

bool ShellFolder(int csidl, std::wstring& folder) {
    wchar_t buffer[MAX_PATH] = {};
    // CSIDL_FLAG_CREATE makes the shell create the folder if it is missing; an empty result counts
    // as failure.
    if (FAILED(::SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, buffer)) ||
        !buffer[0]) {
        return false;
    }
    folder = buffer;
    return true;
}

// Declared ahead because DataRoot uses it.
bool AppendOrFail(std::wstring& path, const wchar_t* component);

// Data or files root: the variable when set, else the shell folder, with the
// root's own name appended unless the path already carries it.
bool DataRoot(const wchar_t* variable, int csidl, int maxChars, std::wstring& root) {
    // The variable wins; the shell folder is used only when the variable is unset, empty or too
    // long for maxChars.
    if (!ReadVariable(variable, maxChars, root) && !ShellFolder(csidl, root)) {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    return ContainsNoCase(root, variable) || AppendOrFail(root, variable);
}

// A component that does not fit fails the lookup instead of naming the parent.
bool AppendOrFail(std::wstring& path, const wchar_t* component) {
    // AppendPath leaves `path` untouched when it returns 0.
    if (tovel::AppendPath(path, component) != 0) return true;
    ::SetLastError(ERROR_BUFFER_OVERFLOW);
    return false;
}

// Set only by tests (tovel::SetToolFolder); empty means the executable's
// folder. Reached through a function so that it may be set during static
// initialisation.
struct ToolFolderOverride {
    std::mutex lock;
    std::wstring folder;
};
ToolFolderOverride& OverriddenToolFolder() {
    static ToolFolderOverride s_override;
    return s_override;
}

bool ExecutableFolder(std::wstring& folder) {
    {
        ToolFolderOverride& given = OverriddenToolFolder();
        // The lock is scoped to this block, so it is released before the module lookup.
        std::lock_guard<std::mutex> lock(given.lock);
        if (!given.folder.empty()) {
            folder = given.folder;
            while (folder.size() > 1 && IsSeparator(folder.back())) folder.pop_back();
            return true;
        }
    }
    std::wstring buffer(kPathChars, L'\0');
    DWORD n = ::GetModuleFileNameW(nullptr, &buffer[0], kPathChars);
    // A result equal to kPathChars means the name was truncated.
    if (n == 0 || n >= static_cast<DWORD>(kPathChars)) return false;
    buffer.resize(n);
    size_t cut = buffer.find_last_of(L'\\');
    if (cut == std::wstring::npos) cut = buffer.find_last_of(L'/');
    if (cut == std::wstring::npos) return false;
    folder = buffer.substr(0, cut);
    return true;
}

}  // namespace

int YvoGetPath(const wchar_t* folderName, wchar_t* buffer, int bufferSize) {
    // At least two characters are needed: one for the path and one for the terminator.
    if (!folderName || !buffer || bufferSize <= 1) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        YVO_LOG_AT("YvoGetPath", L"YvoGetPath failed, error:0x%08X", ::GetLastError());
        return 0;
    }
    buffer[0] = 0;
    // Caps both the variable reads and the final length check, so the copy with its terminator
    // fits. With bufferSize 260, the path may be at most 259 characters.
    const int workChars = bufferSize < kPathChars ? bufferSize : kPathChars;

    std::wstring path;
    bool found = false;
    // Names compare case-insensitively. Yvo_Data, Logs and LoginId sit under the data root,
    // Yvo_Files and LoginIdDoc under the files root, and any other name, including Exe, under the
    // executable's folder.
    const bool dataName =
        SameName(folderName, L"Yvo_Data") || SameName(folderName, L"Logs") || SameName(folderName, L"LoginId");
    const bool filesName = SameName(folderName, L"Yvo_Files") || SameName(folderName, L"LoginIdDoc");
    if (dataName || filesName) {
        found = dataName ? DataRoot(kDataVar, CSIDL_APPDATA, workChars, path)
                         : DataRoot(kFilesVar, CSIDL_PERSONAL, workChars, path);
        if (found && SameName(folderName, L"Logs")) found = AppendOrFail(path, L"Logs");
        if (found && (SameName(folderName, L"LoginId") || SameName(folderName, L"LoginIdDoc"))) {
            std::wstring loginId;
            // Returns without reaching the common failure log, leaving `buffer` empty.
            if (!ReadVariable(kLoginIdVar, kLoginIdChars, loginId)) {
                YVO_LOG_AT("YvoGetPath", L"***Can not call the token function with \"%s\" that without logined",
                           kLoginIdVar);
                return 0;
            }
            found = AppendOrFail(path, loginId.c_str());
        }
    } else {
        found = ExecutableFolder(path);
        // Any other name is appended, so "Skin" gives "<exe folder>\Skin".
        if (found && !SameName(folderName, L"Exe")) found = AppendOrFail(path, folderName);
    }

    if (found) {
        // The separator counts against workChars. It also makes YvoMakeDir, which creates
        // everything before the last separator, create the folder itself.
        if (path.empty() || !IsSeparator(path.back())) path += L'\\';
        if (path.size() >= static_cast<size_t>(workChars)) {
            ::SetLastError(ERROR_BUFFER_OVERFLOW);
        } else if (tovel::FolderExists(path) || (YvoMakeDir(path.c_str()) && tovel::FolderExists(path))) {
            // The copy includes the terminator.
            wmemcpy(buffer, path.c_str(), path.size() + 1);
            return static_cast<int>(path.size());
        } else if (!tovel::FolderExists(path) && ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
            // A file sits where the folder belongs.
            ::SetLastError(ERROR_DIRECTORY);
        }
    }
    // Reports the last error set by whichever step failed.
    YVO_LOG_AT("YvoGetPath", L"YvoGetPath failed, error:0x%08X", ::GetLastError());
    return 0;
}

int YvoReplaceToken(std::wstring& path) {
    const Token* match = nullptr;
    size_t at = std::wstring::npos;
    for (const Token& token : kTokens) {
        at = path.find(token.text);
        if (at != std::wstring::npos) {
            match = &token;
            break;
        }
    }
    if (match) {
        wchar_t folder[kPathChars];
        // YvoGetPath's result already ends in "\".
        int n = YvoGetPath(match->folder, folder, kPathChars);
        if (n <= 0) {
            YVO_LOG_AT("YvoReplaceToken", L"Replace token failed \"%s\"", path.c_str());
            // Failure clears the path so callers never use a half-expanded one.
            path.clear();
            return 0;
        }
        // Only the first occurrence of the matched token is replaced.
        path.replace(at, wcslen(match->text), folder, static_cast<size_t>(n));
    } else {
        // A path without a folder token is not a failure and goes on unchanged.
        YVO_LOG_AT("YvoReplaceToken", L"No token with \"%s\"", path.c_str());
    }
    // An empty input path ends here and returns 0.
    if (path.empty()) {
        YVO_LOG_AT("YvoReplaceToken", L"Replace token failed \"%s\"", path.c_str());
        return 0;
    }
    size_t nameAt = path.find(kLoginNameVar);
    if (nameAt != std::wstring::npos) {
        std::wstring loginName;
        // An unset or over-long login name becomes empty, so the token is removed rather than
        // failing the call.
        if (!ReadVariable(kLoginNameVar, kLoginNameChars, loginName)) loginName.clear();
        path.replace(nameAt, wcslen(kLoginNameVar), loginName);
    }
    return static_cast<int>(path.size());
}

int YvoMakeDir(const wchar_t* path) {
    if (!path || !*path) {
        ::SetLastError(ERROR_INVALID_NAME);
        YVO_LOG_AT("YvoMakeDir", L"Path is invalid or not have the write privilege, error: 0x%08X", ::GetLastError());
        return 0;
    }
    // wcsnlen never reads more than kPathChars characters of the input.
    const size_t length = wcsnlen(path, kPathChars);
    if (length >= static_cast<size_t>(kPathChars)) {
        // Cutting the path would create some other folder.
        ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
        YVO_LOG_AT("YvoMakeDir", L"Path is invalid or not have the write privilege, error: 0x%08X", ::GetLastError());
        return 0;
    }
    std::wstring folder(path, length);
    // The folder part ends at the last separator after the first character; a
    // trailing separator is itself that cut, so "a\b\" names the folder "a\b".
    size_t cut = 0;
    // Index 0 is never a cut, so "\name" has no folder part. For "a\b\c.txt", the scan stops at
    // index 3 and the folder is "a\b".
    for (size_t i = folder.size(); i-- > 1;) {
        if (IsSeparator(folder[i])) {
            cut = i;
            break;
        }
    }
    // A bare name has no folder part to create.
    if (cut == 0) return 1;
    folder.resize(cut);
    // An existing folder returns early without calling the shell.
    if (tovel::FolderExists(folder)) return 1;

    // The shell's creator wants a full path with backslashes.
    std::wstring full(kPathChars, L'\0');
    DWORD n = ::GetFullPathNameW(folder.c_str(), kPathChars, &full[0], nullptr);
    // As with the environment read, a result of kPathChars or more is the required size, meaning
    // the path is too long; on 0, the call's own error stays set.
    if (n == 0 || n >= static_cast<DWORD>(kPathChars)) {
        if (n != 0) ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
        YVO_LOG_AT("YvoMakeDir", L"Path is invalid or not have the write privilege, error: 0x%08X", ::GetLastError());
        return 0;
    }
    full.resize(n);
    int rc = ::SHCreateDirectoryExW(nullptr, full.c_str(), nullptr);
    // An existing folder, for example one made by another process in the meantime, still counts as
    // success.
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_EXISTS || rc == ERROR_ALREADY_EXISTS) return 1;
    ::SetLastError(static_cast<DWORD>(rc));
    YVO_LOG_AT("YvoMakeDir", L"Path is invalid or not have the write privilege, error: 0x%08X",
               static_cast<unsigned>(rc));
    return 0;
}

// Both values become process environment variables named by the token texts, which YvoGetPath and
// YvoReplaceToken read back.
void SetLoginTokens(const wchar_t* loginName, unsigned long loginId) {
    wchar_t idText[32];
    // Any unsigned long printed with %lu fits in 32 characters.
    swprintf(idText, 32, L"%lu", loginId);
    ::SetEnvironmentVariableW(kLoginIdVar, idText);
    ::SetEnvironmentVariableW(kLoginNameVar, loginName);
}

// A "0x"/"0X" or "#" prefix selects hex, otherwise decimal; parsing stops at the first invalid
// character. "#1A" gives 26, "0x10" gives 16 and "12ab" gives 12.
unsigned long ParseNumberText(const wchar_t* text) {
    if (!text) return 0;
    if (text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) return wcstoul(text + 2, nullptr, 16);
    if (text[0] == L'#') return wcstoul(text + 1, nullptr, 16);
    return wcstoul(text, nullptr, 10);
}

namespace tovel {

// Takes the same mutex that ExecutableFolder reads under.
void SetToolFolder(const std::wstring& folder) {
    ToolFolderOverride& given = OverriddenToolFolder();
    std::lock_guard<std::mutex> lock(given.lock);
    given.folder = folder;
}

size_t AppendPath(std::wstring& path, const wchar_t* component) {
    if (!component) return 0;
    std::wstring result(path);
    // A backslash is added only when neither side has a separator at the join: "C:\a" + "b" gives
    // "C:\a\b", and "" + "b" gives "b". An empty result also returns 0.
    if (!result.empty() && !IsSeparator(result.back()) && *component && !IsSeparator(*component)) {
        result += L'\\';
    }
    result += component;
    if (result.size() >= static_cast<size_t>(kPathChars)) return 0;
    path.swap(result);
    return path.size();
}

void SplitPath(const std::wstring& path, std::wstring& folder, std::wstring& fileName) {
    // A "/" is used only when the path has no backslash at all.
    size_t cut = path.find_last_of(L'\\');
    if (cut == std::wstring::npos) cut = path.find_last_of(L'/');
    if (cut == std::wstring::npos) {
        folder.clear();
        fileName = path;
        return;
    }
    std::wstring whole(path);  // `path` may alias an output
    folder = whole.substr(0, cut);
    fileName = whole.substr(cut + 1);
}

void SplitExtension(const std::wstring& fileName, std::wstring& name, std::wstring& extension) {
    std::wstring whole(fileName);
    // ".cfg" splits into an empty name and the extension "cfg".
    size_t dot = whole.find_last_of(L'.');
    if (dot == std::wstring::npos) {
        name = whole;
        extension.clear();
        return;
    }
    name = whole.substr(0, dot);
    extension = whole.substr(dot + 1);
}

std::wstring GetPath(const wchar_t* folderName) {
    wchar_t buffer[kPathChars];
    int n = YvoGetPath(folderName, buffer, kPathChars);
    return n > 0 ? std::wstring(buffer, static_cast<size_t>(n)) : std::wstring();
}

std::wstring ExpandTokens(const std::wstring& path) {
    std::wstring result(path);
    return YvoReplaceToken(result) > 0 ? result : std::wstring();
}

}  // namespace tovel
