#pragma once
// All text conversion of the tool: UTF-16 <-> UTF-8 <-> the system ANSI code page.
// Each clears its output first and returns the length of the result (bytes for
// narrow results, characters for wide ones); 0 when the input is empty, null or
// cannot be converted.
#include <string>

int YvoWByte2MByte(const wchar_t* wide, std::string& narrowOut);
int YvoWByte2UTF8(const wchar_t* wide, std::string& utf8Out);
int YvoUTF8toMByte(const char* utf8, std::string& narrowOut);
int YvoUTF8toWByte(const char* utf8, std::wstring& wideOut);
int YvoMByte2WByte(const char* narrow, std::wstring& wideOut);

namespace tovel {
// Convenience forms for code that only wants the text.
std::string ToUtf8(const std::wstring& wide);
std::wstring FromUtf8(const std::string& utf8);
std::string ToAnsi(const std::wstring& wide);
std::wstring FromAnsi(const std::string& narrow);
}  // namespace tovel
