#include "exchange/RtfWriter.h"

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
}  // namespace

void AppendRtfEscaped(const char* text, std::string& out) {
    static const char kHex[] = "0123456789abcdef";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        unsigned char c = *p;
        if (c == 0x09) {
            out += "\\tab ";
        } else if (c == 0x5C || c == 0x7B || c == 0x7D) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x21 && c <= 0x7E) {
            out += static_cast<char>(c);
        } else {
            out += "\\'";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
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
    setvbuf(m_pFile, nullptr, _IOFBF, kWriteBufferBytes);
    for (const char* part : kRtfHeader)
        WriteRaw(part);
    return true;
}

void C_RtfWriter::WriteLine(const char* text, bool plain) {
    if (!m_pFile || !text)
        return;
    m_buffer.assign(plain ? "\\cf0\\par " : "\\cf1\\par ");
    AppendRtfEscaped(text, m_buffer);
    fwrite(m_buffer.data(), 1, m_buffer.size(), m_pFile);
}

void C_RtfWriter::WriteRaw(const char* rtf) {
    if (m_pFile && rtf)
        fputs(rtf, m_pFile);
}

bool C_RtfWriter::Close() {
    if (!m_pFile)
        return true;
    bool ok = !ferror(m_pFile);
    ok = fclose(m_pFile) == 0 && ok;
    m_pFile = nullptr;
    if (!ok)
        YVO_LOG_AT("C_RtfWriter::Close", L"Writing %s failed", m_wstrPath.c_str());
    return ok;
}
