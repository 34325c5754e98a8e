#include "exchange/RtfWriter.h"

#include <windows.h>

#include <atomic>
#include <cstring>

#include "base/Convert.h"
#include "base/Log.h"

namespace {
const char* const kRtfHeader[] = {
    "{\\rtf1\\ansi\\ansicpg936\\deff0\\deflang1033\\deflangfe2052",
    "{\\fonttbl{\\f0\\fnil\\fprq6\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}}",
    "{\\colortbl ;\\red0\\green0\\blue255;}",
    "{\\*\\generator Msftedit 5.41.21.2510;}",
    "\\viewkind4\\uc1\\pard\\cf1\\lang2052\\f0\\fs20 ",
};
constexpr size_t kWriteBufferBytes = 1 << 16;
constexpr unsigned kCodePage = 936;  // the one the header declares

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

// A fixed five-byte copy, then the escape's real size: the caller leaves room.
inline char* PutEscaped(char* p, unsigned char byte) {
    memcpy(p, kEscape.text[byte], 5);
    return p + kEscape.size[byte];
}

// A UTF-16 unit in the code page: kKnown | size << 16 | second byte << 8 |
// first byte, size 0 when the code page lacks the unit (its bytes do not
// convert back to it: no mapping, or only a look-alike). The system is asked
// once per unit in the process; every thread that asks gets the same answer,
// so relaxed stores suffice.
constexpr uint32_t kKnown = 0x80000000u;

uint32_t CodePageForm(wchar_t unit) {
    static std::atomic<uint32_t> s_forms[0x10000];
    uint32_t form = s_forms[unit].load(std::memory_order_relaxed);
    if (form) return form;
    form = kKnown;
    char bytes[8];
    const int size = WideCharToMultiByte(kCodePage, 0, &unit, 1, bytes, sizeof bytes, nullptr, nullptr);
    wchar_t back[2] = {};
    if ((size == 1 || size == 2) && MultiByteToWideChar(kCodePage, 0, bytes, size, back, 2) == 1 && back[0] == unit)
        form |= static_cast<uint32_t>(size) << 16 | static_cast<unsigned char>(bytes[0]) |
                (size == 2 ? static_cast<uint32_t>(static_cast<unsigned char>(bytes[1])) << 8 : 0u);
    s_forms[unit].store(form, std::memory_order_relaxed);
    return form;
}

// "\u" and the unit's signed 16-bit value, then the fallback "?".
char* PutUnicode(char* p, wchar_t unit) {
    int value = unit >= 0x8000 ? static_cast<int>(unit) - 0x10000 : static_cast<int>(unit);
    *p++ = '\\';
    *p++ = 'u';
    if (value < 0) {
        *p++ = '-';
        value = -value;
    }
    char digits[8];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    while (n) *p++ = digits[--n];
    *p++ = '?';
    return p;
}

}  // namespace

void AppendRtfEscaped(const char* text, size_t length, std::string& out) {
    const size_t at = out.size();
    out.resize(at + length * 5);  // the longest escape
    char* p = &out[0] + at;
    for (const unsigned char *q = reinterpret_cast<const unsigned char*>(text), *end = q + length; q < end; ++q)
        p = PutEscaped(p, *q);
    out.resize(static_cast<size_t>(p - out.data()));
}

void AppendRtfEscaped(const char* text, std::string& out) {
    if (text) AppendRtfEscaped(text, strlen(text), out);
}

void AppendRtfText(const wchar_t* text, size_t length, std::string& out) {
    // Room for the longest forms: five bytes per ASCII unit ("\tab "), nine
    // per other unit ("\u-32768?", or two escaped bytes), plus the over-copy
    // of PutEscaped. Counted first: most text is ASCII, and room is filled.
    size_t others = 0;
    for (size_t i = 0; i < length; ++i) others += text[i] >= 0x80;
    const size_t at = out.size();
    out.resize(at + length * 5 + others * 4 + 5);
    char* p = &out[0] + at;
    for (size_t i = 0; i < length; ++i) {
        const wchar_t unit = text[i];
        if (unit < 0x80) {  // ASCII is the same in the code page
            p = PutEscaped(p, static_cast<unsigned char>(unit));
            continue;
        }
        const uint32_t form = CodePageForm(unit);
        const uint32_t size = (form >> 16) & 3;
        if (size == 0) {
            p = PutUnicode(p, unit);
            continue;
        }
        p = PutEscaped(p, static_cast<unsigned char>(form & 0xFF));
        if (size == 2) p = PutEscaped(p, static_cast<unsigned char>((form >> 8) & 0xFF));
    }
    out.resize(static_cast<size_t>(p - out.data()));
}

C_RtfWriter::C_RtfWriter(std::wstring path, PFN_OpenRtfStream pfnOpen)
    : m_wstrPath(std::move(path)), m_pfnOpen(pfnOpen) {
    m_strPath = tovel::ToAnsi(m_wstrPath);
}

C_RtfWriter::~C_RtfWriter() { (void)Close(); }

bool C_RtfWriter::Open() {
    (void)Close();
    m_failed = false;
    m_pFile.Reset(m_pfnOpen ? m_pfnOpen(m_wstrPath.c_str()) : _wfopen(m_wstrPath.c_str(), L"wb+"));
    if (!m_pFile) {
        YVO_LOG_AT("C_RtfWriter::Open", L"Can not create %s", m_wstrPath.c_str());
        return false;
    }
    m_buffer.clear();
    m_buffer.reserve(kWriteBufferBytes * 2);
    for (const char* part : kRtfHeader) WriteRaw(part);
    return true;
}

void C_RtfWriter::WriteLine(const char* text, size_t length, bool plain) {
    if (!m_pFile || !text) return;
    m_buffer.append(plain ? "\\cf0\\par " : "\\cf1\\par ");
    AppendRtfEscaped(text, length, m_buffer);
    if (m_buffer.size() >= kWriteBufferBytes) Flush();
}

void C_RtfWriter::WriteLine(const char* text, bool plain) {
    if (text) WriteLine(text, strlen(text), plain);
}

void C_RtfWriter::WriteTextLine(const wchar_t* text, size_t length, bool plain) {
    if (!m_pFile || !text) return;
    m_buffer.append(plain ? "\\cf0\\par " : "\\cf1\\par ");
    AppendRtfText(text, length, m_buffer);
    if (m_buffer.size() >= kWriteBufferBytes) Flush();
}

void C_RtfWriter::WriteRaw(const char* rtf) {
    if (m_pFile && rtf) m_buffer.append(rtf);
}

// After a failed write the rest is dropped: the document is incomplete anyway.
void C_RtfWriter::Flush() {
    if (!m_buffer.empty() && !m_failed &&
        fwrite(m_buffer.data(), 1, m_buffer.size(), m_pFile.Get()) != m_buffer.size()) {
        m_failed = true;
        YVO_LOG_AT("C_RtfWriter::Flush", L"Writing %s failed", m_wstrPath.c_str());
    }
    m_buffer.clear();
}

bool C_RtfWriter::Close() {
    if (!m_pFile) return true;
    Flush();
    bool ok = !m_failed && fflush(m_pFile.Get()) == 0 && !ferror(m_pFile.Get());
    // Closed by hand: a failed close means the document did not reach the disk.
    ok = fclose(m_pFile.Release()) == 0 && ok;
    if (!ok) {
        m_failed = true;
        YVO_LOG_AT("C_RtfWriter::Close", L"Writing %s failed", m_wstrPath.c_str());
    }
    return ok;
}
