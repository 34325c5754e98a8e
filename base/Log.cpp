/*
 * Formats a log line into a fixed buffer, then writes it to the debug output and to a sink guarded
 * by a mutex.
 */
#include "base/Log.h"

#include <windows.h>

#include <cstdarg>
#include <cwchar>
#include <mutex>

namespace tovel {
namespace {
std::mutex g_sinkLock;
LogSink g_sink;
}  // namespace

std::wstring FormatLogLine(const wchar_t* format, ...) {
    wchar_t buffer[kLogMaxChars + 2];
    va_list args;
    va_start(args, format);
    // The msvcrt formatter keeps the Windows meaning of %s / %S in wide formats.
    int n = _vsnwprintf(buffer, kLogMaxChars, format, args);
    va_end(args);
    // A truncated output makes _vsnwprintf return a negative count; clamping to 2048 puts the line
    // feed at 2048 and the terminator at 2049, inside the buffer.
    if (n < 0 || n > static_cast<int>(kLogMaxChars)) n = static_cast<int>(kLogMaxChars);
    buffer[n] = L'\n';
    buffer[n + 1] = 0;
    return std::wstring(buffer, n + 1);
}

void WriteLogLine(const std::wstring& line) {
    OutputDebugStringW(line.c_str());
    std::lock_guard<std::mutex> lock(g_sinkLock);
    // The sink runs under g_sinkLock, so SetLogSink waits for a call under way.
    if (g_sink) g_sink(line);
}

void SetLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(g_sinkLock);
    g_sink = std::move(sink);
}

}  // namespace tovel
