// TovelDemo.exe: writes demo client data for one user.
//
//   TovelDemo --root DIR | --live  [--user-id N] [--login-name NAME] [--display-name NAME]
//             [--seed N] [--messages N] [--sessions N] [--files N] [--file-bytes N]
//             [--end-time SECONDS] [--key KEY]
//
// --root DIR writes DIR\AppData\Yvo_Data\..., DIR\Documents\Yvo_Files\...,
// DIR\Received Files\ (the configured received-files folder) and
// DIR\Documents\工作资料\ (sent files). --live writes the same below the
// current user's application-data and documents folders.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "demo/DemoData.h"
#include "base/Convert.h"

namespace {

// Converts the text to UTF-8 and writes the raw bytes with fwrite, so the Chinese folder and
// display names reach stdout as UTF-8. It flushes after every call so each line appears at once.
void Print(const std::wstring& text) {
    std::string bytes = tovel::ToUtf8(text);
    fwrite(bytes.data(), 1, bytes.size(), stdout);
    fflush(stdout);
}

// Parses base 10 and succeeds only when the whole string is consumed: "12x" fails. A null or empty
// string also fails.
bool ParseNumber(const wchar_t* text, uint64_t& value) {
    if (!text || !*text) return false;
    wchar_t* end = nullptr;
    value = wcstoull(text, &end, 10);
    return end && *end == L'\0';
}

// CSIDL_FLAG_CREATE creates the folder if it is missing. On failure this returns empty, which main
// checks. On success it appends a backslash so callers can append folder names directly.
std::wstring ShellFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
    return std::wstring(path) + L"\\";
}

// Exit code 2 marks bad arguments, kept apart from 1, which marks a failure while writing.
int Usage() {
    Print(
        L"usage: TovelDemo (--root DIR | --live) [--user-id N] [--login-name NAME] [--display-name NAME]\n"
        L"       [--seed N] [--messages N] [--sessions N] [--files N] [--file-bytes N] [--end-time T] [--key KEY]\n");
    return 2;
}

}  // namespace

int main() {
    int argc = 0;
    // Wide arguments keep non-ASCII login and display names intact. argv[0] is the program and is
    // skipped by the loop starting at 1.
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return 2;
    demo::DemoOptions options;
    std::wstring root;
    bool live = false;
    for (int i = 1; i < argc; ++i) {
        std::wstring name = argv[i];
        if (name == L"--live") {
            live = true;
            continue;
        }
        // Every option except --live takes a value. An option given last without its value is a
        // usage error.
        if (i + 1 >= argc) return Usage();
        const wchar_t* value = argv[++i];
        uint64_t number = 0;
        // The value is parsed before the option is known. The string options below ignore the
        // result, so a name like "42" is still accepted as text.
        bool numeric = ParseNumber(value, number);
        if (name == L"--root") {
            root = value;
        } else if (name == L"--login-name") {
            options.loginName = value;
        } else if (name == L"--display-name") {
            options.displayName = value;
        } else if (name == L"--key") {
            options.key = tovel::ToUtf8(value);
        } else if (!numeric) {
            Print(L"not a number: " + std::wstring(value) + L"\n");
            return Usage();
        } else if (name == L"--user-id" && number > 0 && number <= 0xFFFFFFFFull) {
            options.userId = static_cast<uint32_t>(number);
        } else if (name == L"--seed") {
            options.seed = number;
        } else if (name == L"--messages" && number <= 100000000) {
            options.messages = static_cast<uint32_t>(number);
        } else if (name == L"--sessions" && number >= 1 && number <= 1000000) {
            options.sessions = static_cast<uint32_t>(number);
        } else if (name == L"--files" && number <= 1000000) {
            options.files = static_cast<uint32_t>(number);
        } else if (name == L"--file-bytes" && number <= 64u * 1024 * 1024) {
            options.fileBytes = static_cast<uint32_t>(number);
        } else if (name == L"--end-time" && number <= 0xFFFFFFFFull) {
            options.endTime = static_cast<uint32_t>(number);
        } else {
            return Usage();
        }
    }
    LocalFree(argv);
    // Exactly one target is allowed. Giving both --live and --root, or neither, prints the usage.
    if (live == !root.empty()) return Usage();

    if (live) {
        const std::wstring appData = ShellFolder(CSIDL_APPDATA), documents = ShellFolder(CSIDL_PERSONAL);
        if (appData.empty() || documents.empty()) {
            Print(L"cannot find the application-data or documents folder\n");
            return 1;
        }
        options.dataRoot = appData + L"Yvo_Data\\";
        options.filesRoot = documents + L"Yvo_Files\\";
        // In --live mode the received-files folder is named differently from the "Received Files\"
        // folder that PlaceBelowRoot sets under --root.
        options.receivedRoot = documents + L"Tamvi Received\\";
        options.sentFolder = documents + L"工作资料\\";
    } else {
        wchar_t full[MAX_PATH] = {};
        // A relative root is resolved against the current directory. A return of MAX_PATH or more
        // is the buffer size the path would need, so that path is refused.
        DWORD length = GetFullPathNameW(root.c_str(), MAX_PATH, full, nullptr);
        if (length == 0 || length >= MAX_PATH) {
            Print(L"bad root folder\n");
            return 1;
        }
        std::wstring base = full;
        // PlaceBelowRoot expects a base that ends in a backslash.
        if (base.back() != L'\\') base += L'\\';
        demo::PlaceBelowRoot(options, base);
    }

    // Tick counts are in milliseconds. The unsigned subtraction in the summary stays correct
    // across a counter wrap, and the division shows seconds with one decimal.
    DWORD started = GetTickCount();
    demo::DemoSummary summary;
    std::wstring error;
    if (!demo::GenerateDemoData(options, summary, error)) {
        Print(L"TovelDemo: " + error + L"\n");
        return 1;
    }
    wchar_t line[512];
    swprintf(line, 512,
             L"user %u: %u sessions, %u messages (largest session %llu with %u), %u files (%u missing), "
             L"%u mobile messages, %u broadcasts, %u notices, %u users in %.1f s\n",
             options.userId, summary.sessions, summary.messages, (unsigned long long)summary.largestSession,
             summary.largestSessionMessages, summary.files, summary.missingFiles, summary.smsMessages,
             summary.broadcasts, summary.notices, summary.users, (GetTickCount() - started) / 1000.0);
    Print(line);
    // Prints the two roots that were written.
    Print(L"Yvo_Data=" + options.dataRoot + L"\nYvo_Files=" + options.filesRoot + L"\n");
    return 0;
}
