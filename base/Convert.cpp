/*
 * Converts text between UTF-16, UTF-8 and the ANSI code page. Two Win32-based helpers each size
 * the output first, then convert into a buffer of that size. UTF-8 to ANSI goes through UTF-16.
 * The tovel forms wrap the exported functions and drop the returned length.
 */
#include "base/Convert.h"

#include <windows.h>

#include <new>

#include "base/Log.h"

namespace {

// Wide -> narrow in the given code page. `label` names the public operation in
// the log line written when memory cannot be had.
int WideToNarrow(UINT codePage, const wchar_t* wide, std::string& out, const char* label, const wchar_t* failText) {
    out.clear();
    if (!wide || !*wide) return 0;
    // With -1 as the length, the size counts the terminator, so 1 means an empty result and 0 a
    // failure; for example, L"ab" in UTF-8 gives 3.
    int size = WideCharToMultiByte(codePage, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return 0;
    try {
        std::string buffer(static_cast<size_t>(size), '\0');
        int n = WideCharToMultiByte(codePage, 0, wide, -1, &buffer[0], size, nullptr, nullptr);
        if (n <= 1) return 0;
        // This drops the terminator the call wrote, so for L"ab" the string ends at length 2.
        buffer.resize(static_cast<size_t>(n - 1));
        // The buffer is swapped in only on success, so out stays empty on any failure.
        out.swap(buffer);
        return static_cast<int>(out.size());
    } catch (const std::bad_alloc&) {
        YVO_LOG_AT(label, L"%s", failText);
        return 0;
    }
}

int NarrowToWide(UINT codePage, const char* narrow, std::wstring& out, const char* label, const wchar_t* failText) {
    out.clear();
    if (!narrow || !*narrow) return 0;
    int size = MultiByteToWideChar(codePage, 0, narrow, -1, nullptr, 0);
    if (size <= 1) return 0;
    try {
        std::wstring buffer(static_cast<size_t>(size), L'\0');
        int n = MultiByteToWideChar(codePage, 0, narrow, -1, &buffer[0], size);
        if (n <= 1) return 0;
        buffer.resize(static_cast<size_t>(n - 1));
        out.swap(buffer);
        return static_cast<int>(out.size());
    } catch (const std::bad_alloc&) {
        YVO_LOG_AT(label, L"%s", failText);
        return 0;
    }
}

}  // namespace

int YvoWByte2MByte(const wchar_t* wide, std::string& narrowOut) {
    return WideToNarrow(CP_ACP, wide, narrowOut, "YvoWByte2MByte", L"Convert Wide-Bytes to Multi-Bytes failed!");
}

int YvoWByte2UTF8(const wchar_t* wide, std::string& utf8Out) {
    return WideToNarrow(CP_UTF8, wide, utf8Out, "YvoWByte2UTF8", L"Convert Wide-Bytes to UTF8s failed!");
}

int YvoUTF8toMByte(const char* utf8, std::string& narrowOut) {
    narrowOut.clear();
    std::wstring wide;
    // A failed or empty intermediate conversion stops here, leaving the output empty.
    if (NarrowToWide(CP_UTF8, utf8, wide, "YvoUTF8toMByte", L"Convert UTF8s to Multi-Bytes failed!") == 0) return 0;
    return WideToNarrow(CP_ACP, wide.c_str(), narrowOut, "YvoUTF8toMByte", L"Convert UTF8s to Multi-Bytes failed!");
}

int YvoUTF8toWByte(const char* utf8, std::wstring& wideOut) {
    return NarrowToWide(CP_UTF8, utf8, wideOut, "YvoUTF8toWByte", L"Convert UTF8s to Wide-Bytes failed!");
}

int YvoMByte2WByte(const char* narrow, std::wstring& wideOut) {
    return NarrowToWide(CP_ACP, narrow, wideOut, "YvoMByte2WByte", L"Convert Multi-Bytes to Wide-Bytes failed!");
}

namespace tovel {
std::string ToUtf8(const std::wstring& wide) {
    std::string out;
    // The length is dropped, so a failed conversion gives an empty string, the same as empty
    // input.
    YvoWByte2UTF8(wide.c_str(), out);
    return out;
}
std::wstring FromUtf8(const std::string& utf8) {
    std::wstring out;
    YvoUTF8toWByte(utf8.c_str(), out);
    return out;
}
std::string ToAnsi(const std::wstring& wide) {
    std::string out;
    YvoWByte2MByte(wide.c_str(), out);
    return out;
}
std::wstring FromAnsi(const std::string& narrow) {
    std::wstring out;
    YvoMByte2WByte(narrow.c_str(), out);
    return out;
}
}  // namespace tovel
