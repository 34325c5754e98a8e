#pragma once
// Message XML to transcript lines. A stored message is a UTF-8 fragment with
// top element MsgUI; the export wraps it in <MsgRich>...</MsgRich>. Each MsgUI
// gives a blue sender line "name(code)    yyyy-mm-dd hh:mm" and one plain line
// per body element; pictures, emoticons and attachments come out as "<Name>".
#include <string>

#include "exchange/RtfWriter.h"

class TiXmlElement;

// "MsgIdBefore" (user code before the sender name) taken from the host's
// setting on each call; an export passes the value it read once instead.
constexpr int kMsgIdBeforeFromHost = -1;

// Writes the lines of one wrapped message document. 0 when pszXml is null or the
// writer has no open file; 1 otherwise, also when the document gave no output.
int AddExportXmlText(const char* pszXml, C_RtfWriter* rtfWriter, int msgIdBefore = kMsgIdBeforeFromHost);
// Writes the body lines of one Message, SmsMsg, BroMsg or AlertMsg element.
void ProcessExportMsgNode(const TiXmlElement* pElement, C_RtfWriter* rtfWriter);

namespace tovel {
// Text in the transcript's code page (936, the one its header declares);
// unmappable characters become '?'.
std::string ToRtfCodePage(const std::wstring& wide);
std::string Utf8ToRtfCodePage(const char* utf8);
// "%04d-%02d-%02d %02d:%02d" of a time in seconds since 1970 (UTC), in local time.
std::wstring FormatSendTime(uint32_t seconds);
}  // namespace tovel
