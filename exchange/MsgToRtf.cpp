#include "exchange/MsgToRtf.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <tinyxml.h>

#include "host/Convert.h"
#include "host/HostCalls.h"
#include "host/Log.h"
#include "host/PathTokens.h"

namespace tovel {

constexpr UINT kRtfCodePage = 936;

std::string ToRtfCodePage(const std::wstring& wide) {
    if (wide.empty())
        return std::string();
    int bytes = WideCharToMultiByte(kRtfCodePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
    if (bytes <= 0)
        return std::string();
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(kRtfCodePage, 0, wide.data(), static_cast<int>(wide.size()), &out[0], bytes, nullptr,
                        nullptr);
    return out;
}

std::string Utf8ToRtfCodePage(const char* utf8) {
    return utf8 && *utf8 ? ToRtfCodePage(FromUtf8(utf8)) : std::string();
}

namespace {

SYSTEMTIME ToSystemTime(uint64_t seconds) {
    // Seconds since 1970 as a FILETIME (100 ns since 1601).
    ULARGE_INTEGER ticks;
    ticks.QuadPart = (seconds + 11644473600ull) * 10000000ull;
    FILETIME time{ticks.LowPart, ticks.HighPart};
    SYSTEMTIME out{};
    FileTimeToSystemTime(&time, &out);
    return out;
}

// Local minus UTC, in seconds, at `seconds`. The offset changes only at whole
// hours, so the last hour's answer is kept: asking the system for every
// message would dominate a large export.
int64_t LocalOffset(uint32_t seconds) {
    thread_local uint32_t t_hour = 0xFFFFFFFFu;
    thread_local int64_t t_offset = 0;
    const uint32_t hour = seconds / 3600;
    if (hour != t_hour) {
        SYSTEMTIME utc = ToSystemTime(static_cast<uint64_t>(hour) * 3600), local{};
        if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
            local = utc;
        FILETIME utcFile, localFile;
        SystemTimeToFileTime(&utc, &utcFile);
        SystemTimeToFileTime(&local, &localFile);
        const auto value = [](const FILETIME& f) {
            return static_cast<int64_t>((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
        };
        t_offset = (value(localFile) - value(utcFile)) / 10000000;
        t_hour = hour;
    }
    return t_offset;
}

void PutDigits(wchar_t* out, unsigned value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value /= 10)
        out[i] = static_cast<wchar_t>(L'0' + value % 10);
}

}  // namespace

std::wstring FormatSendTime(uint32_t seconds) {
    int64_t local = static_cast<int64_t>(seconds) + LocalOffset(seconds);
    SYSTEMTIME t = ToSystemTime(static_cast<uint64_t>(local < 0 ? 0 : local));
    wchar_t text[] = L"0000-00-00 00:00";
    PutDigits(text, t.wYear, 4);
    PutDigits(text + 5, t.wMonth, 2);
    PutDigits(text + 8, t.wDay, 2);
    PutDigits(text + 11, t.wHour, 2);
    PutDigits(text + 14, t.wMinute, 2);
    return text;
}

}  // namespace tovel

namespace {

std::wstring Attribute(const TiXmlElement* pElement, const char* name) {
    const char* value = pElement->Attribute(name);
    return value ? tovel::FromUtf8(value) : std::wstring();
}

// Content of a long-message file, UTF-8 without its byte-order mark; false
// when it cannot be opened.
bool ReadLongMessage(const char* pszUtf8Path, std::string& text) {
    if (!pszUtf8Path || !*pszUtf8Path)
        return false;
    FILE* pFile = _wfopen(tovel::FromUtf8(pszUtf8Path).c_str(), L"r+b");
    if (!pFile)
        return false;
    _fseeki64(pFile, 0, SEEK_END);
    long long size = _ftelli64(pFile);
    if (size < 0)
        size = 0;
    std::vector<char> data(static_cast<size_t>(size) + 1, '\0');
    _fseeki64(pFile, 0, SEEK_SET);
    size_t read = 0;
    while (read < static_cast<size_t>(size)) {
        size_t got = fread(&data[read], 1, static_cast<size_t>(size) - read, pFile);
        if (got == 0)
            break;
        read += got;
    }
    fclose(pFile);
    const char* start = data.data();
    if (read > 3 && memcmp(start, "\xEF\xBB\xBF", 3) == 0)
        start += 3;
    text.assign(start);  // up to the first zero byte
    return true;
}

// TinyXML condenses white space in text by default (a process-wide switch
// other code relies on), which would turn a message's line breaks, tabs and
// runs of spaces into single spaces. Writing them as character references in
// text content keeps them; tags, attributes, CDATA and comments are copied as they are.
std::string KeepTextWhiteSpace(const char* xml) {
    std::string out;
    out.reserve(strlen(xml) + 64);
    const char* p = xml;
    while (*p) {
        if (*p == '<') {
            const char* end = nullptr;
            if (strncmp(p, "<![CDATA[", 9) == 0) {
                end = strstr(p + 9, "]]>");
                end = end ? end + 3 : nullptr;
            } else if (strncmp(p, "<!--", 4) == 0) {
                end = strstr(p + 4, "-->");
                end = end ? end + 3 : nullptr;
            } else {
                char quote = 0;
                const char* q = p + 1;
                for (; *q; ++q) {
                    if (quote) {
                        if (*q == quote)
                            quote = 0;
                    } else if (*q == '"' || *q == '\'') {
                        quote = *q;
                    } else if (*q == '>') {
                        break;
                    }
                }
                end = *q ? q + 1 : nullptr;
            }
            if (!end) {  // unterminated: the parser reports it
                out.append(p);
                break;
            }
            out.append(p, end);
            p = end;
            continue;
        }
        switch (*p) {
        case ' ': out += "&#32;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out += *p; break;
        }
        ++p;
    }
    return out;
}

bool IsOneOf(const char* name, std::initializer_list<const char*> names) {
    for (const char* candidate : names)
        if (strcmp(name, candidate) == 0)
            return true;
    return false;
}

}  // namespace

void ProcessExportMsgNode(const TiXmlElement* pElement, C_RtfWriter* rtfWriter) {
    if (!pElement) {
        YVO_LOG_AT("C_ExportMsg::ProcessExportMsgNode", L"Parameter pElement is NULL");
        return;
    }
    if (!rtfWriter || !rtfWriter->m_pFile) {
        YVO_LOG_AT("C_ExportMsg::ProcessExportMsgNode", L"Parameter rtfWriter->m_pFile is NULL");
        return;
    }
    for (const TiXmlElement* pChild = pElement->FirstChildElement(); pChild; pChild = pChild->NextSiblingElement()) {
        const char* name = pChild->Value();
        std::string line("  ");
        if (IsOneOf(name, {"MsgText", "SmsText", "AlertText", "BroText"})) {
            const TiXmlNode* pFirst = pChild->FirstChild();
            if (pFirst && pFirst->ToText())
                line += pFirst->Value();
        } else if (strcmp(name, "MsgLong") == 0) {
            std::string text;
            if (!ReadLongMessage(pChild->Attribute("FilePath"), text))
                continue;
            line += text;
        } else if (IsOneOf(name, {"MsgImage", "MsgEmot", "MsgVoice", "MsgVideo", "MsgP2P", "MsgAnnex"})) {
            if (const char* value = pChild->Attribute("Name"))
                line += std::string("<") + value + ">";
            else
                line.clear();
        } else if (strcmp(name, "MsgAnnexAck") == 0) {
            if (const char* value = pChild->Attribute("Ack"))
                line += value;
            else
                line.clear();
        } else {
            continue;  // MsgAuto and unknown elements are not exported
        }
        rtfWriter->WriteLine(tovel::Utf8ToRtfCodePage(line.c_str()), true);
    }
}

int AddExportXmlText(const char* pszXml, C_RtfWriter* rtfWriter, int msgIdBefore) {
    if (!pszXml) {
        YVO_LOG_AT("C_ExportMsg::AddExportXmlText", L"Parameter pszXml is NULL");
        return 0;
    }
    if (!rtfWriter || !rtfWriter->m_pFile) {
        YVO_LOG_AT("C_ExportMsg::AddExportXmlText", L"Parameter rtfWriter->m_pFile is NULL");
        return 0;
    }
    TiXmlDocument document;
    document.Parse(KeepTextWhiteSpace(pszXml).c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (document.Error())
        return 1;
    const TiXmlElement* pRoot = document.RootElement();
    if (!pRoot || strcmp(pRoot->Value(), "MsgRich") != 0)
        return 1;
    if (const TiXmlElement* pFirstUi = pRoot->FirstChildElement("MsgUI")) {
        const TiXmlElement* pMessage = pFirstUi->FirstChildElement("Message");
        if (pMessage && pMessage->FirstChildElement("MsgError"))
            return 1;
    }
    for (const TiXmlElement* pUi = pRoot->FirstChildElement("MsgUI"); pUi; pUi = pUi->NextSiblingElement("MsgUI")) {
        std::wstring senderName = Attribute(pUi, "SenderName");
        std::wstring userCode = Attribute(pUi, "UserCode");
        std::wstring sendTime = Attribute(pUi, "SendTime");
        if (userCode.empty()) {
            // Looked up once per process: the host answers the same text every
            // time, and a lookup per message would slow a large export down.
            static const std::wstring s_invalidUser = YvoHostGetErrorLangInfo(0xE0020007, L"无效用户");
            userCode = s_invalidUser;
        }
        const bool codeFirst = msgIdBefore == kMsgIdBeforeFromHost ? YvoHostGetFunctionSwitch(L"MsgIdBefore") != 0
                                                                   : msgIdBefore != 0;
        std::wstring senderLine = codeFirst ? userCode + L"(" + senderName : senderName + L"(" + userCode;
        senderLine += L")    ";
        senderLine += tovel::FormatSendTime(static_cast<uint32_t>(ParseNumberText(sendTime.c_str())));

        for (const TiXmlElement* pBody = pUi->FirstChildElement(); pBody; pBody = pBody->NextSiblingElement()) {
            const char* name = pBody->Value();
            if (strcmp(name, "AlertMsg") == 0) {
                ProcessExportMsgNode(pBody, rtfWriter);
                break;
            }
            if (IsOneOf(name, {"Message", "SmsMsg", "BroMsg"})) {
                rtfWriter->WriteLine(tovel::ToRtfCodePage(senderLine), false);
                ProcessExportMsgNode(pBody, rtfWriter);
                break;
            }
        }
    }
    return 1;
}
