#pragma once
// The transcript's RTF writer: the fixed header (code page 936, one CJK font,
// colour 1 = blue), then one paragraph per line with every byte escaped, so
// the file holds no raw line break and no byte above 0x7E.
#include <cstdio>
#include <string>

class C_RtfWriter {
public:
    // The file is opened by its wide path, so any name the file system takes works.
    explicit C_RtfWriter(std::wstring path);
    ~C_RtfWriter();
    C_RtfWriter(const C_RtfWriter&) = delete;
    C_RtfWriter& operator=(const C_RtfWriter&) = delete;

    // Creates or truncates the file and writes the header; false when it cannot be created.
    [[nodiscard]] bool Open();
    // A new paragraph ("\cf0\par " plain, "\cf1\par " blue), then `text` (code page 936) escaped.
    void WriteLine(const char* text, size_t length, bool plain);
    void WriteLine(const char* text, bool plain);
    void WriteLine(const std::string& text, bool plain) { WriteLine(text.c_str(), plain); }
    // Raw RTF, unescaped (the document's closing group).
    void WriteRaw(const char* rtf);
    // Flushes and closes; false when a write failed on the way.
    bool Close();

    FILE* m_pFile = nullptr;
    std::string m_strPath;  // the path in the ANSI code page, for messages

private:
    void Flush();

    std::wstring m_wstrPath;
    std::string m_buffer;  // escaped output not yet handed to m_pFile
};

// Appends `text` escaped for RTF: tab as "\tab ", "\\" "{" "}" with a backslash,
// 0x21-0x7E as is, every other byte as \'hh. The first form stops at a zero byte.
void AppendRtfEscaped(const char* text, std::string& out);
void AppendRtfEscaped(const char* text, size_t length, std::string& out);
