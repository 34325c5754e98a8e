/*
 * Implements the logger object: each call formats one line, sends it to the debugger output and,
 * when a log file is open, appends it as UTF-8 under m_fileLock. When a format's first two
 * conversions take the caller's label and line number, SplitLoggerFormat splits it so those two
 * come from the fixed arguments and the rest from the variadic list. InitPlugin reads the file
 * path from the host's configuration export, SetLogFile can switch files at any time, and
 * ExitPlugin closes the file through SetLogFile(nullptr).
 */
#include "platform/logger/Logger.h"

#include <cwchar>
#include <cwctype>
#include <new>
#include <string>

#include "base/Convert.h"
#include "base/HostExports.h"
#include "base/PathTokens.h"

namespace tovel {
namespace {

// One formatted line holds at most this many characters; WriteFormatV's buffer adds two slots for
// the newline and the terminator.
constexpr size_t kLineChars = 2048;
constexpr int kConfigChars = 4096;

// The terminator is excluded because wcschr would match it. Size prefixes such as l, h or I64 are
// not in the set, so SplitLoggerFormat steps over them as it would over flags and width.
bool IsConversionLetter(wchar_t c) { return c != 0 && std::wcschr(L"diouxXcCsSpeEfgGaAnZ", c) != nullptr; }

bool IsAbsolutePath(const std::wstring& path) {
    // Only a drive-letter path or a path starting with two backslashes counts; anything else, even
    // one leading backslash, is joined to the Logs directory by SetLogFile.
    return (path.size() >= 2 && path[1] == L':') || (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\');
}

// Formats into `out` at `pos`; returns the new position (never past kLineChars).
size_t FormatInto(wchar_t* out, size_t pos, const wchar_t* format, va_list args) {
    if (pos >= kLineChars) return pos;
    int n = _vsnwprintf(out + pos, kLineChars - pos, format, args);
    // A failure, or output that filled the remaining room, marks the line as full, so later calls
    // append nothing.
    if (n < 0 || static_cast<size_t>(n) > kLineChars - pos) return kLineChars;
    return pos + static_cast<size_t>(n);
}

size_t FormatInto(wchar_t* out, size_t pos, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    pos = FormatInto(out, pos, format, args);
    va_end(args);
    return pos;
}

}  // namespace

size_t SplitLoggerFormat(const wchar_t* pctszFormat) {
    if (!pctszFormat) return 0;
    // Example: "[%S:%d] %s" finds S at index 2 and d at index 5 and returns 6, leaving the head
    // "[%S:%d" and the tail "] %s".
    int seen = 0;
    for (const wchar_t* p = pctszFormat; *p; ++p) {
        if (*p != L'%') continue;
        if (p[1] == L'%') {
            ++p;
            continue;
        }
        ++p;
        while (*p && !IsConversionLetter(*p)) ++p;  // flags, width, precision, size
        // A trailing % with no conversion letter makes the whole format count as unsplit.
        if (!*p) return 0;
        if (++seen == 2) return static_cast<size_t>(p - pctszFormat) + 1;
    }
    return 0;
}

YVORESULT C_Logger::QueryInterface(const wchar_t* pctszIID, void** ppvObject) noexcept {
    if (!ppvObject) return YVO_E_POINTER;
    *ppvObject = nullptr;
    if (!pctszIID) return YVO_E_INVALIDARG;
    if (std::wcscmp(pctszIID, YVO_IID_LOGGER) != 0) return YVO_E_NOTIMPL;
    AddRef();
    *ppvObject = static_cast<I_YVOLogger*>(this);
    return YVO_OK;
}

ULONG C_Logger::AddRef() noexcept { return ++m_cRef; }

ULONG C_Logger::Release() noexcept {
    ULONG n = --m_cRef;
    if (n == 0) delete this;
    return n;
}

BOOL C_Logger::InitPlugin(I_YVOEventMgr*, void*) noexcept {
    // The log file is part of the engine's configuration, read through the
    // host when the host offers it.
    auto pfnGet = reinterpret_cast<PFN_YvoUIGetAttributeStr>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), "YvoUIGetAttributeStr")));
    // Without the export the logger still starts, only with no file.
    if (!pfnGet) return TRUE;
    std::wstring value(kConfigChars, L'\0');
    int n = pfnGet(L"YvoApp\\Engine", L"LogFile", &value[0], kConfigChars, TRUE);
    // n is taken as the character count written; zero or a failure leaves the logger without a
    // file.
    if (n <= 0) return TRUE;
    value.resize(static_cast<size_t>(n));
    SetLogFile(value.c_str());  // a log file that cannot be opened does not stop the logger
    return TRUE;
}

void C_Logger::ExitPlugin() noexcept { SetLogFile(nullptr); }

void C_Logger::WriteFormat(const wchar_t* pctszFormat, const char* pctszLabel, int nLine, ...) noexcept {
    va_list args;
    va_start(args, nLine);
    WriteFormatV(pctszFormat, pctszLabel, nLine, args);
    va_end(args);
}

void C_Logger::WriteFormatV(const wchar_t* pctszFormat, const char* pctszLabel, int nLine, va_list args) noexcept {
    if (!pctszFormat) return;
    wchar_t line[kLineChars + 2];
    size_t pos = 0;
    size_t head = SplitLoggerFormat(pctszFormat);
    // With a split format the head receives the label (empty for null) and the line number, and
    // the tail consumes args.
    if (head > 0) {
        std::wstring headFormat(pctszFormat, head);
        pos = FormatInto(line, pos, headFormat.c_str(), pctszLabel ? pctszLabel : "", nLine);
        pos = FormatInto(line, pos, pctszFormat + head, args);
    } else {
        pos = FormatInto(line, pos, pctszFormat, args);
    }
    // pos never exceeds kLineChars, so these two writes stay inside the kLineChars + 2 buffer.
    line[pos] = L'\n';
    line[pos + 1] = 0;
    // The debugger copy is written before the lock is taken, whether or not a file is open.
    OutputDebugStringW(line);

    std::lock_guard<std::mutex> lock(m_fileLock);
    if (!m_file) return;
    std::string utf8 = ToUtf8(std::wstring(line, pos + 1));
    DWORD written = 0;
    WriteFile(m_file.Get(), utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

BOOL C_Logger::SetLogFile(const wchar_t* pctszPath) noexcept {
    try {
        std::wstring path;
        // A null or empty path leaves path empty, which closes the current file and returns FALSE;
        // ExitPlugin relies on this.
        if (pctszPath && *pctszPath) {
            path = pctszPath;
            if (path.find(L"$(") != std::wstring::npos) path = ExpandTokens(path);
            if (!path.empty() && !IsAbsolutePath(path)) {
                std::wstring logs = GetPath(L"Logs");
                // Without a Logs directory the current file stays open and FALSE is returned.
                if (logs.empty()) return FALSE;
                path = logs + path;
            }
        }
        UniqueFile file;
        if (!path.empty()) {
            YvoMakeDir(path.c_str());
            file.Reset(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        }
        // The handle is opened outside the lock and swapped in under it, so a concurrent
        // WriteFormatV sees either the old file or the new one.
        std::lock_guard<std::mutex> lock(m_fileLock);
        m_file = std::move(file);
        return m_file ? TRUE : FALSE;
    } catch (...) {
        return FALSE;
    }
}

}  // namespace tovel

extern "C" __declspec(dllexport) YVORESULT YvoCreateInterface(const wchar_t* pctszIID, void** ppvObject) {
    if (!ppvObject) return YVO_E_POINTER;
    *ppvObject = nullptr;
    if (!pctszIID) return YVO_E_INVALIDARG;
    if (std::wcscmp(pctszIID, YVO_IID_LOGGER) != 0) return YVO_E_NOTIMPL;
    // The object starts with a reference count of one, so no AddRef is made here.
    auto* pLogger = new (std::nothrow) tovel::C_Logger();
    if (!pLogger) return static_cast<YVORESULT>(0x8007000E);
    *ppvObject = static_cast<I_YVOLogger*>(pLogger);
    return YVO_OK;
}
