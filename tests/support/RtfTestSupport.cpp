/*
 * Implements the exchange test helpers: per-test temp folders, whole-file byte reads and writes,
 * an RTF prefix, and a local-time formatter that follows the C runtime's time zone.
 */
#include "tests/support/RtfTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

#include "base/Convert.h"
#include "base/FileSystem.h"

namespace exchangetest {

// Holds everything of an RTF document before its first body text. The outer \rtf1 group is left
// open, so text appended after it needs its own closing brace.
const char kRtfHeader[] =
    "{\\rtf1\\ansi\\ansicpg936\\deff0\\deflang1033\\deflangfe2052"
    "{\\fonttbl{\\f0\\fnil\\fprq6\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}}"
    "{\\colortbl ;\\red0\\green0\\blue255;}"
    "{\\*\\generator Msftedit 5.41.21.2510;}"
    "\\viewkind4\\uc1\\pard\\cf1\\lang2052\\f0\\fs20 ";

std::wstring MakeTestFolder(const wchar_t* tag) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    std::wstring folder = temp;
    if (folder.back() != L'\\') folder += L'\\';
    // Outside a running test there is no test info, and the name part becomes "x".
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder += std::wstring(tag) + L"_" + tovel::FromUtf8(info ? info->name() : "x") + L"_" +
              std::to_wstring(GetCurrentProcessId()) + L"\\";
    RemoveFolder(folder);
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

void RemoveFolder(const std::wstring& folder) { tovel::RemoveTree(folder); }

std::string ReadFileBytes(const std::wstring& path) {
    std::string bytes;
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file) return bytes;
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
    fclose(file);
    return bytes;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Reports failure when the close fails too, because buffered bytes are written at that point.
    return fclose(file) == 0 && ok;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Formats through _localtime64_s, so the result depends on the process's time zone.
std::string LocalMinute(uint32_t seconds) {
    __time64_t value = seconds;
    struct tm local {};
    _localtime64_s(&local, &value);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

}  // namespace exchangetest
