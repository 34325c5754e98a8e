#pragma once
// Message XML to transcript lines. A stored message is a UTF-8 fragment with
// top element MsgUI; the export wraps it in <MsgRich>...</MsgRich>. Each MsgUI
// gives a blue sender line "name(code)    yyyy-mm-dd hh:mm" and one plain line
// per body element; pictures, emoticons and attachments come out as "<Name>".
#include <cstdint>
#include <string>

#include "exchange/MsgXmlDocument.h"
#include "exchange/RtfWriter.h"

class TiXmlElement;

// "MsgIdBefore" (user code before the sender name) taken from the host's
// setting on each call; an export passes the value it read once instead.
constexpr int kMsgIdBeforeFromHost = -1;

// Long-message files larger than this are not read: the line they would give,
// escaped and in UTF-16 on the way, would take about a gigabyte.
constexpr unsigned long long kMaxLongMessageBytes = 64ull << 20;

// How a message document is read: the quick reader for the engine's usual
// grammar with TinyXML for anything else, or TinyXML alone. Both give the same
// transcript; TinyXML alone is there to prove it.
enum class MsgXmlReader { Quick, TinyXml };

// Converts message after message with the same buffers; one per export.
class C_MsgToRtf {
public:
    explicit C_MsgToRtf(int msgIdBefore = kMsgIdBeforeFromHost, MsgXmlReader reader = MsgXmlReader::Quick)
        : m_msgIdBefore(msgIdBefore), m_reader(reader) {}

    // AddExportXmlText with this converter's buffers.
    int Add(const char* pszXml, C_RtfWriter* rtfWriter);
    // The body lines of element `index` of `document`.
    void WriteBody(const C_MsgXmlDocument& document, uint32_t index, C_RtfWriter* rtfWriter);
    // True once a long-message file opened but could not be read whole: its
    // line is missing and the transcript is not complete.
    bool Incomplete() const { return m_incomplete; }

private:
    void BuildSenderLine(const C_MsgXmlDocument& document, const C_MsgXmlDocument::Element& ui);
    void WriteUtf8Line(C_RtfWriter* rtfWriter);
    // The conversion of tovel::Utf8ToWide, decoding well-formed UTF-8 itself.
    void Utf8ToWide(const char* utf8, size_t length, std::wstring& out);

    int m_msgIdBefore;
    MsgXmlReader m_reader;
    C_MsgXmlDocument m_document;
    std::string m_line;  // UTF-8 line being built
    std::wstring m_wide, m_sender, m_part;
    bool m_incomplete = false;
};

// Writes the lines of one wrapped message document. 0 when pszXml is null or the
// writer has no open file; 1 otherwise, also when the document gave no output.
int AddExportXmlText(const char* pszXml, C_RtfWriter* rtfWriter, int msgIdBefore = kMsgIdBeforeFromHost);
// Writes the body lines of one Message, SmsMsg, BroMsg or AlertMsg element.
void ProcessExportMsgNode(const TiXmlElement* pElement, C_RtfWriter* rtfWriter);

namespace tovel {
// UTF-8 to UTF-16 as FromUtf8 does it, into `out`.
void Utf8ToWide(const char* utf8, size_t length, std::wstring& out);
// "%04d-%02d-%02d %02d:%02d" of a time in seconds since 1970 (UTC), in local time.
std::wstring FormatSendTime(uint32_t seconds);
// The same as 16 characters at `out`.
void FormatSendTime(uint32_t seconds, wchar_t out[16]);
}  // namespace tovel
