#pragma once
// Debug log lines of the whole tool.
//
// YVO_LOG(L"... %s", args) formats "[<label> L<line>] ..." with the narrow label
// of the reporting function, cuts the text at 2048 wide characters, appends a
// line feed and writes it to the debug output. The tool writes no log file.
// Format strings follow the Windows convention: %s is a wide string, %S a
// narrow one (the formatting goes through the system's own swprintf).
//
// Tests observe log lines through a sink; base/LogCapture.h collects them.
#include <functional>
#include <string>

namespace tovel {

constexpr size_t kLogMaxChars = 2048;

// Formats one line: the caller's format is used as it stands, so a caller of
// the "[%S L%06d] text" convention passes its label and line as the first two
// arguments. Returns the finished line (with its line feed).
std::wstring FormatLogLine(const wchar_t* format, ...);

// Writes a finished line to the debug output and to the installed sink.
void WriteLogLine(const std::wstring& line);

// A process-wide observer for log lines (tests). Thread-safe; pass nullptr to remove.
using LogSink = std::function<void(const std::wstring&)>;
void SetLogSink(LogSink sink);

}  // namespace tovel

// Label of the reporting function as a narrow string, e.g. "C_XmlConfiger::Open".
#define YVO_LOG_AT(label, fmt, ...) \
    ::tovel::WriteLogLine(::tovel::FormatLogLine(L"[%S L%06d] " fmt, label, __LINE__, ##__VA_ARGS__))
#define YVO_LOG(fmt, ...) YVO_LOG_AT(__func__, fmt, ##__VA_ARGS__)
