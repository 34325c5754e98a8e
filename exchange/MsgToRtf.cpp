/*
 * Turns wrapped message XML into transcript lines on an RTF writer. Add parses the text into the
 * reusable C_MsgXmlDocument, using the quick reader first and TinyXML when it refuses. For each
 * MsgUI it builds the sender line into m_sender and hands the first body element to WriteBody.
 * WriteBody builds each line in UTF-8 in m_line, and WriteUtf8Line converts it to UTF-16 in m_wide
 * before writing. m_line, m_wide, m_sender and m_part are reused from line to line and message to
 * message, so each value must be used before the next overwrites it. Helpers in tovel convert
 * UTF-8 through the system and format send times in local time, with the offset cached per thread
 * per hour.
 */
#include "exchange/MsgToRtf.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <tinyxml.h>

#include "base/Convert.h"
#include "base/Handles.h"
#include "host/HostCalls.h"
#include "base/Log.h"
#include "base/PathTokens.h"

namespace tovel {

// A run of ASCII that reaches `length` or a zero byte is widened byte by byte with no system call.
// Example: "ab\0cd" with length 5 stops at index 2 on the zero, so length becomes 2 and out is
// L"ab".
void Utf8ToWide(const char* utf8, size_t length, std::wstring& out) {
    out.clear();
    size_t i = 0;
    while (i < length && static_cast<unsigned char>(utf8[i]) < 0x80 && utf8[i]) ++i;
    if (i < length && !utf8[i]) length = i;  // the text ends at a zero byte, as a C string does
    if (i == length) {
        out.assign(utf8, utf8 + length);
        return;
    }
    // Any byte of 0x80 or above sends the text to the system; strnlen keeps a zero byte as the end
    // there too.
    length = strnlen(utf8, length);
    // One unit per byte at most.
    out.resize(length);
    int units = MultiByteToWideChar(CP_UTF8, 0, utf8, static_cast<int>(length), &out[0], static_cast<int>(length));
    // A failed conversion returns 0 units, which leaves out empty rather than full of zeros from
    // the resize.
    out.resize(units > 0 ? static_cast<size_t>(units) : 0);
}

namespace {

// Example: 0 seconds gives 11644473600 × 10^7 ticks, which is 1970-01-01 00:00:00 UTC. If
// FileTimeToSystemTime fails, the zeroed SYSTEMTIME is returned.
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
    // The sentinel never equals a real hour: the largest uint32_t time, 4294967295, is hour
    // 1193046. So each thread computes on its first call, and threads never share a cached answer.
    thread_local uint32_t t_hour = 0xFFFFFFFFu;
    thread_local int64_t t_offset = 0;
    const uint32_t hour = seconds / 3600;
    if (hour != t_hour) {
        // The offset is taken at the start of the hour. If the zone conversion fails, local equals
        // UTC and the offset is 0.
        SYSTEMTIME utc = ToSystemTime(static_cast<uint64_t>(hour) * 3600), local{};
        if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
        FILETIME utcFile, localFile;
        SystemTimeToFileTime(&utc, &utcFile);
        SystemTimeToFileTime(&local, &localFile);
        const auto value = [](const FILETIME& f) {
            return static_cast<int64_t>((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
        };
        // Subtracting two FILETIMEs gives 100 ns ticks, and the division turns them into seconds;
        // a zone eight hours ahead of UTC gives 28800.
        t_offset = (value(localFile) - value(utcFile)) / 10000000;
        t_hour = hour;
    }
    return t_offset;
}

// Writes exactly `digits` characters from right to left. Leading zeros are kept and higher digits
// dropped: 7 in 2 digits is "07", and 12345 in 4 is "2345".
void PutDigits(wchar_t* out, unsigned value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value /= 10) out[i] = static_cast<wchar_t>(L'0' + value % 10);
}

}  // namespace

// Writes 16 characters with no terminating zero, since "yyyy-mm-dd hh:mm" is 16. A local time
// before 1970 is clamped to 1970-01-01 00:00.
void FormatSendTime(uint32_t seconds, wchar_t text[16]) {
    int64_t local = static_cast<int64_t>(seconds) + LocalOffset(seconds);
    if (local < 0) local = 0;
    // Civil date of a day count since 1970-01-01 (proleptic Gregorian), by
    // arithmetic: asking the system for each message costs more than the rest.
    const int64_t days = local / 86400, second = local % 86400;
    // The day count is shifted to start at 0000-03-01, which puts a leap day at the end of a year,
    // and is split into 400-year eras of 146097 days. Traced for days 0: z is 719468, era 4,
    // dayOfEra 135080, yearOfEra 369, dayOfYear 306 and mp 10. That gives day 1, month 1 and year
    // 369 + 1600 + 1 = 1970.
    const int64_t z = days + 719468, era = z / 146097;
    const int64_t dayOfEra = z - era * 146097;
    // The three divisions take out the leap days of the era's 4-, 100- and 400-year cycles before
    // dividing by 365, which leaves the year within the era, 0 to 399.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // mp counts months from March, 0 to 11; (153 * mp + 2) / 5 is the day of the shifted year on
    // which month mp starts.
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    const unsigned day = static_cast<unsigned>(dayOfYear - (153 * mp + 2) / 5 + 1);
    const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the year that began the previous March, hence the +1.
    const unsigned year = static_cast<unsigned>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    PutDigits(text, year, 4);
    text[4] = L'-';
    PutDigits(text + 5, month, 2);
    text[7] = L'-';
    PutDigits(text + 8, day, 2);
    text[10] = L' ';
    // Example: second 3661 gives "01:01". Seconds are dropped, not rounded.
    PutDigits(text + 11, static_cast<unsigned>(second / 3600), 2);
    text[13] = L':';
    PutDigits(text + 14, static_cast<unsigned>(second / 60 % 60), 2);
}

// The stack buffer has no terminator, so the string is built with an explicit length of 16.
std::wstring FormatSendTime(uint32_t seconds) {
    wchar_t text[16];
    FormatSendTime(seconds, text);
    return std::wstring(text, 16);
}

}  // namespace tovel

namespace {

enum class LongMessage { Read, Missing, Unreadable };

// Content of a long-message file, UTF-8 without its byte-order mark. Missing
// when it cannot be opened; Unreadable when it opened but could not be read
// whole (its size unknown or beyond kMaxLongMessageBytes, no memory for it, a
// read that failed or ended early): the text would be cut short.
LongMessage ReadLongMessage(const std::string& utf8Path, std::string& text) {
    // An empty path counts as a file that cannot be opened.
    if (utf8Path.empty()) return LongMessage::Missing;
    tovel::UniqueStdioFile file(_wfopen(tovel::FromUtf8(utf8Path).c_str(), L"rb"));
    if (!file) return LongMessage::Missing;
    FILE* pFile = file.Get();
    // The size is found by seeking to the end. A failed seek or tell gives -1, which is then
    // refused as Unreadable.
    const long long size = _fseeki64(pFile, 0, SEEK_END) == 0 ? _ftelli64(pFile) : -1;
    if (size < 0 || static_cast<unsigned long long>(size) > kMaxLongMessageBytes || _fseeki64(pFile, 0, SEEK_SET) != 0)
        return LongMessage::Unreadable;
    std::vector<char> data;
    try {
        // One extra zero byte follows the content, so the assign below always finds an end even
        // when the file holds no zero.
        data.assign(static_cast<size_t>(size) + 1, '\0');
    } catch (const std::bad_alloc&) {
        return LongMessage::Unreadable;
    }
    size_t read = 0;
    // fread may return short counts, so reading continues until the size is reached or a read
    // returns nothing. A shortfall or a stream error is then reported as Unreadable.
    while (read < static_cast<size_t>(size)) {
        size_t got = fread(&data[read], 1, static_cast<size_t>(size) - read, pFile);
        if (got == 0) break;
        read += got;
    }
    if (read < static_cast<size_t>(size) || ferror(pFile)) return LongMessage::Unreadable;
    const char* start = data.data();
    // A leading UTF-8 byte-order mark is dropped.
    if (read > 3 && memcmp(start, "\xEF\xBB\xBF", 3) == 0) start += 3;
    text.assign(start);  // up to the first zero byte
    return LongMessage::Read;
}

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    for (std::string_view candidate : names)
        if (name == candidate) return true;
    return false;
}

using Element = C_MsgXmlDocument::Element;
constexpr uint32_t kNone = C_MsgXmlDocument::kNone;

}  // namespace

// Decodes well-formed UTF-8 itself (there is only one answer for it) and
// leaves anything else to the system, whose way with bad bytes is the rule.
void C_MsgToRtf::Utf8ToWide(const char* utf8, size_t length, std::wstring& out) {
    out.resize(length);  // one unit per byte at most
    wchar_t* w = out.empty() ? nullptr : &out[0];
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
    const unsigned char* end = p + length;
    // The resize to `length` is enough because no accepted sequence gives more units than bytes: 1
    // byte gives 1 unit, 2 or 3 bytes give 1, and 4 bytes give 2.
    while (p < end) {
        const unsigned char c = *p;
        if (c == 0) break;  // the text ends there, as a C string does
        if (c < 0x80) {
            *w++ = static_cast<wchar_t>(c);
            ++p;
            continue;
        }
        // cont checks the bound first, so a sequence cut short by `length` is never read past the
        // end and counts as malformed.
        auto cont = [&](ptrdiff_t i) { return p + i < end && p[i] >= 0x80 && p[i] <= 0xBF; };
        // The ranges refuse overlong forms (C0, C1, E0 followed by less than A0, F0 followed by
        // less than 90), surrogates (ED followed by more than 9F) and values past U+10FFFF (F4
        // followed by more than 8F).
        if (c >= 0xC2 && c <= 0xDF && cont(1)) {
            *w++ = static_cast<wchar_t>((c & 0x1Fu) << 6 | (p[1] & 0x3Fu));
            p += 2;
        } else if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2) && !(c == 0xE0 && p[1] < 0xA0) &&
                   !(c == 0xED && p[1] > 0x9F)) {
            *w++ = static_cast<wchar_t>((c & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu));
            p += 3;
        } else if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3) && !(c == 0xF0 && p[1] < 0x90) &&
                   !(c == 0xF4 && p[1] > 0x8F)) {
            // Example: U+1F600 minus 0x10000 is 0xF600. That gives the high unit D800 + 0x3D =
            // D83D and the low unit DC00 + 0x200 = DE00.
            uint32_t ucs = (c & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
            ucs -= 0x10000;
            *w++ = static_cast<wchar_t>(0xD800 + (ucs >> 10));
            *w++ = static_cast<wchar_t>(0xDC00 + (ucs & 0x3FF));
            p += 4;
        } else {
            // On the first malformed sequence, everything decoded so far is discarded and the
            // whole text goes to the system. Ill-formed input therefore comes out exactly as
            // tovel::Utf8ToWide gives it.
            tovel::Utf8ToWide(utf8, length, out);
            return;
        }
    }
    // w minus the start is the number of units written. For empty input, w stayed null and the
    // size is 0.
    out.resize(static_cast<size_t>(w - (out.empty() ? w : &out[0])));
}

void C_MsgToRtf::WriteUtf8Line(C_RtfWriter* rtfWriter) {
    Utf8ToWide(m_line.data(), m_line.size(), m_wide);
    rtfWriter->WriteTextLine(m_wide.data(), m_wide.size(), true);
}

void C_MsgToRtf::WriteBody(const C_MsgXmlDocument& document, uint32_t index, C_RtfWriter* rtfWriter) {
    if (!rtfWriter || !rtfWriter->m_pFile) {
        YVO_LOG_AT("C_ExportMsg::ProcessExportMsgNode", L"Parameter rtfWriter->m_pFile is NULL");
        return;
    }
    // Each child element gives at most one line, built in m_line after a two-space indent.
    for (uint32_t child = document.At(index).firstChild; child != kNone; child = document.At(child).nextSibling) {
        const Element& element = document.At(child);
        const std::string_view name = element.name;
        m_line.assign("  ");
        if (IsOneOf(name, {"MsgText", "SmsText", "AlertText", "BroText"})) {
            // Only text that comes before any child element is taken; otherwise the line is the
            // indent alone.
            if (element.firstNodeIsText) m_line += element.text;
        } else if (name == "MsgLong") {
            const std::string_view* path = document.Attribute(element, "FilePath");
            std::string text;
            // A MsgLong without FilePath, or whose file cannot be opened, gives no line and no
            // log.
            const LongMessage read = path ? ReadLongMessage(std::string(*path), text) : LongMessage::Missing;
            if (read == LongMessage::Unreadable) {
                // path is not null here, because Unreadable comes only from ReadLongMessage.
                YVO_LOG_AT("C_ExportMsg::ProcessExportMsgNode", L"Long message %s not read whole",
                           tovel::FromUtf8(std::string(*path)).c_str());
                m_incomplete = true;
            }
            // Text that was not read whole is dropped, not written in part.
            if (read != LongMessage::Read) continue;
            m_line += text;
        } else if (IsOneOf(name, {"MsgImage", "MsgEmot", "MsgVoice", "MsgVideo", "MsgP2P", "MsgAnnex"})) {
            // Without a Name attribute the line is cleared, so an empty line with no indent is
            // still written.
            if (const std::string_view* value = document.Attribute(element, "Name"))
                m_line.append("<").append(*value).append(">");
            else
                m_line.clear();
        } else if (name == "MsgAnnexAck") {
            if (const std::string_view* value = document.Attribute(element, "Ack"))
                m_line += *value;
            else
                m_line.clear();
        } else {
            continue;  // MsgAuto and unknown elements are not exported
        }
        WriteUtf8Line(rtfWriter);
    }
}

// "name(code)    yyyy-mm-dd hh:mm" (code first with MsgIdBefore) into m_sender.
void C_MsgToRtf::BuildSenderLine(const C_MsgXmlDocument& document, const Element& ui) {
    // A missing attribute gives an empty string.
    auto wideAttribute = [&](const char* name, std::wstring& out) {
        if (const std::string_view* value = document.Attribute(ui, name))
            Utf8ToWide(value->data(), value->size(), out);
        else
            out.clear();
    };
    wideAttribute("UserCode", m_part);
    // A missing or empty UserCode is replaced by the host's text for error 0xE0020007.
    if (m_part.empty()) {
        // Looked up once per process: the host answers the same text every
        // time, and a lookup per message would slow a large export down.
        static const std::wstring s_invalidUser = YvoHostGetErrorLangInfo(0xE0020007, L"无效用户");
        m_part = s_invalidUser;
    }
    wideAttribute("SenderName", m_wide);
    // kMsgIdBeforeFromHost asks the host on every message; any other value is used as it stands,
    // with nonzero meaning code first. Example: name "Sender" and code "1001" give "Sender(1001)
    // ", or "1001(Sender)    " with code first.
    const bool codeFirst =
        m_msgIdBefore == kMsgIdBeforeFromHost ? YvoHostGetFunctionSwitch(L"MsgIdBefore") != 0 : m_msgIdBefore != 0;
    m_sender.assign(codeFirst ? m_part : m_wide).append(L"(").append(codeFirst ? m_wide : m_part).append(L")    ");
    // m_wide is reused for SendTime only after the name has been copied into m_sender. Moving this
    // step earlier would lose the name.
    wideAttribute("SendTime", m_wide);
    wchar_t time[16];
    // The parsed number is cut to 32 bits before formatting.
    tovel::FormatSendTime(static_cast<uint32_t>(ParseNumberText(m_wide.c_str())), time);
    m_sender.append(time, 16);
}

int C_MsgToRtf::Add(const char* pszXml, C_RtfWriter* rtfWriter) {
    if (!pszXml) {
        YVO_LOG_AT("C_ExportMsg::AddExportXmlText", L"Parameter pszXml is NULL");
        return 0;
    }
    if (!rtfWriter || !rtfWriter->m_pFile) {
        YVO_LOG_AT("C_ExportMsg::AddExportXmlText", L"Parameter rtfWriter->m_pFile is NULL");
        return 0;
    }
    // When the quick reader refuses, TinyXML parses the same text again from the start.
    const bool quick = m_reader == MsgXmlReader::Quick && m_document.ParseFast(pszXml);
    if (!quick && !m_document.ParseWithTinyXml(pszXml)) return 1;  // not XML: nothing written, still counted
    const C_MsgXmlDocument& document = m_document;
    // A document with no root, or a root other than MsgRich, writes nothing but still returns 1.
    if (document.Empty() || document.At(0).name != "MsgRich") return 1;
    const Element& root = document.At(0);
    const uint32_t firstUi = document.FirstChild(root, "MsgUI");
    // Only the first MsgUI is checked. If its Message has an MsgError child, the whole document is
    // dropped, later MsgUI elements too.
    if (firstUi != kNone) {
        const uint32_t message = document.FirstChild(document.At(firstUi), "Message");
        if (message != kNone && document.FirstChild(document.At(message), "MsgError") != kNone) return 1;
    }
    // The walk starts at the first MsgUI and goes through its siblings, skipping any element of
    // another name.
    for (uint32_t ui = firstUi; ui != kNone; ui = document.At(ui).nextSibling) {
        const Element& uiElement = document.At(ui);
        if (uiElement.name != "MsgUI") continue;
        // The sender line is built before the body is looked at, also for AlertMsg, which never
        // writes it.
        BuildSenderLine(document, uiElement);
        // Only the first AlertMsg, Message, SmsMsg or BroMsg child of a MsgUI is written; the
        // breaks end the search.
        for (uint32_t body = uiElement.firstChild; body != kNone; body = document.At(body).nextSibling) {
            const std::string_view name = document.At(body).name;
            if (name == "AlertMsg") {
                WriteBody(document, body, rtfWriter);
                break;
            }
            if (IsOneOf(name, {"Message", "SmsMsg", "BroMsg"})) {
                rtfWriter->WriteTextLine(m_sender.data(), m_sender.size(), false);
                WriteBody(document, body, rtfWriter);
                break;
            }
        }
    }
    return 1;
}

int AddExportXmlText(const char* pszXml, C_RtfWriter* rtfWriter, int msgIdBefore) {
    // A new converter per call means new buffers each time, and its Incomplete flag is not
    // returned to the caller.
    return C_MsgToRtf(msgIdBefore).Add(pszXml, rtfWriter);
}

void ProcessExportMsgNode(const TiXmlElement* pElement, C_RtfWriter* rtfWriter) {
    if (!pElement) {
        YVO_LOG_AT("C_ExportMsg::ProcessExportMsgNode", L"Parameter pElement is NULL");
        return;
    }
    C_MsgXmlDocument document;
    // The copy makes the element index 0, so WriteBody turns each of its children into a line.
    document.Assign(*pElement);
    C_MsgToRtf().WriteBody(document, 0, rtfWriter);
}
