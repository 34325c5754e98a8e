#pragma once
// The transcript's RTF writer: the fixed header (code page 936, one CJK font,
// colour 1 = blue), then one paragraph per line with every byte escaped, so
// the file holds no raw line break and no byte above 0x7E.
//
// Text the code page holds is written as its code-page bytes; any other
// UTF-16 unit (emoji, Hangul, "ß", ...) as "\u" with the unit's signed 16-bit
// value and one "?" for readers that skip "\u" (the header declares \uc1).
#include <cstdio>
#include <string>

#include "base/Handles.h"

// Opens the output stream for writing; null when it cannot be created.
using PFN_OpenRtfStream = FILE* (*)(const wchar_t* path);

class C_RtfWriter {
public:
    // The file is opened by its wide path, so any name the file system takes
    // works; `pfnOpen` replaces the usual _wfopen(path, "wb+").
    explicit C_RtfWriter(std::wstring path, PFN_OpenRtfStream pfnOpen = nullptr);
    ~C_RtfWriter();
    C_RtfWriter(const C_RtfWriter&) = delete;
    C_RtfWriter& operator=(const C_RtfWriter&) = delete;

    // Creates or truncates the file and writes the header; false when it cannot be created.
    [[nodiscard]] bool Open();
    // A new paragraph ("\cf0\par " plain, "\cf1\par " blue), then `text` (code page 936) escaped.
    void WriteLine(const char* text, size_t length, bool plain);
    void WriteLine(const char* text, bool plain);
    void WriteLine(const std::string& text, bool plain) { WriteLine(text.c_str(), plain); }
    // The same paragraph for UTF-16 text, converted as AppendRtfText does.
    void WriteTextLine(const wchar_t* text, size_t length, bool plain);
    // Raw RTF, unescaped (the document's closing group).
    void WriteRaw(const char* rtf);
    // Flushes and closes; false when a write, the flush or the close failed
    // on the way (a full disk, a device that refuses writes).
    [[nodiscard]] bool Close();
    // True once a write to the open file has failed: the document is incomplete.
    bool Failed() const { return m_failed; }

    tovel::UniqueStdioFile m_pFile;  // the open output file; empty before Open and after Close
    std::string m_strPath;           // the path in the ANSI code page, for messages

private:
    void Flush();

    std::wstring m_wstrPath;
    PFN_OpenRtfStream m_pfnOpen;
    std::string m_buffer;  // escaped output not yet handed to m_pFile
    bool m_failed = false;
};

// Appends `text` escaped for RTF: tab as "\tab ", "\\" "{" "}" with a backslash,
// 0x21-0x7E as is, every other byte as \'hh. The first form stops at a zero byte.
void AppendRtfEscaped(const char* text, std::string& out);
void AppendRtfEscaped(const char* text, size_t length, std::string& out);
// Appends UTF-16 `text` as RTF: each unit that code page 936 holds (its bytes
// convert back to the same unit) as those bytes escaped like AppendRtfEscaped;
// every other unit, surrogates one by one, as "\u<signed value>?".
void AppendRtfText(const wchar_t* text, size_t length, std::string& out);
