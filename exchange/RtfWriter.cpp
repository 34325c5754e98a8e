#include "exchange/RtfWriter.h"

#include <cstring>

#include "host/Convert.h"
#include "host/Log.h"

namespace {
const char* const kRtfHeader[] = {
    "{\\rtf1\\ansi\\ansicpg936\\deff0\\deflang1033\\deflangfe2052",
    "{\\fonttbl{\\f0\\fnil\\fprq6\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}}",
    "{\\colortbl ;\\red0\\green0\\blue255;}",
    "{\\*\\generator Msftedit 5.41.21.2510;}",
    "\\viewkind4\\uc1\\pard\\cf1\\lang2052\\f0\\fs20 ",
};
constexpr size_t kWriteBufferBytes = 1 << 16;

// What each byte becomes: up to five characters, NUL-padded.
struct EscapeTable {
    char text[256][5];
    unsigned char size[256];
    EscapeTable() {
        static const char kHex[] = "0123456789abcdef";
        memset(text, 0, sizeof text);
        for (int c = 0; c < 256; ++c) {
            char* out = text[c];
            if (c == 0x09) {
                memcpy(out, "\\tab ", 5);
            } else if (c == 0x5C || c == 0x7B || c == 0x7D) {
                out[0] = '\\';
                out[1] = static_cast<char>(c);
            } else if (c >= 0x21 && c <= 0x7E) {
                out[0] = static_cast<char>(c);
            } else {
                out[0] = '\\';
                out[1] = '\'';
                out[2] = kHex[c >> 4];
                out[3] = kHex[c & 0x0F];
            }
            size[c] = static_cast<unsigned char>(c == 0x09 ? 5 : strnlen(out, 5));
        }
    }
};
const EscapeTable kEscape;

}  // namespace

void AppendRtfEscaped(const char* text, size_t length, std::string& out) {
    const size_t at = out.size();
    out.resize(at + length * 5);  // the longest escape
    char* p = &out[at];
    for (const unsigned char *q = reinterpret_cast<const unsigned char*>(text), *end = q + length; q < end; ++q) {
        // A fixed five-byte copy, then advance by the escape's real size.
        memcpy(p, kEscape.text[*q], 5);
        p += kEscape.size[*q];
    }
    out.resize(static_cast<size_t>(p - out.data()));
}

void AppendRtfEscaped(const char* text, std::string& out) {
    if (text)
        AppendRtfEscaped(text, strlen(text), out);
}

C_RtfWriter::C_RtfWriter(std::wstring path) : m_wstrPath(std::move(path)) {
    m_strPath = tovel::ToAnsi(m_wstrPath);
}

C_RtfWriter::~C_RtfWriter() { Close(); }

bool C_RtfWriter::Open() {
    Close();
    m_pFile = _wfopen(m_wstrPath.c_str(), L"wb+");
    if (!m_pFile) {
        YVO_LOG_AT("C_RtfWriter::Open", L"Can not create %s", m_wstrPath.c_str());
        return false;
    }
    m_buffer.clear();
    m_buffer.reserve(kWriteBufferBytes * 2);
    for (const char* part : kRtfHeader)
        WriteRaw(part);
    return true;
}

void C_RtfWriter::WriteLine(const char* text, size_t length, bool plain) {
    if (!m_pFile || !text)
        return;
    m_buffer.append(plain ? "\\cf0\\par " : "\\cf1\\par ");
    AppendRtfEscaped(text, length, m_buffer);
    if (m_buffer.size() >= kWriteBufferBytes)
        Flush();
}

void C_RtfWriter::WriteLine(const char* text, bool plain) {
    if (text)
        WriteLine(text, strlen(text), plain);
}

void C_RtfWriter::WriteRaw(const char* rtf) {
    if (m_pFile && rtf)
        m_buffer.append(rtf);
}

void C_RtfWriter::Flush() {
    if (!m_buffer.empty())
        fwrite(m_buffer.data(), 1, m_buffer.size(), m_pFile);
    m_buffer.clear();
}

bool C_RtfWriter::Close() {
    if (!m_pFile)
        return true;
    Flush();
    bool ok = !ferror(m_pFile);
    ok = fclose(m_pFile) == 0 && ok;
    m_pFile = nullptr;
    if (!ok)
        YVO_LOG_AT("C_RtfWriter::Close", L"Writing %s failed", m_wstrPath.c_str());
    return ok;
}
