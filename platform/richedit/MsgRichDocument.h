#pragma once
// Reads the message XML that the rich message view shows: "<MsgRich>" around
// one or more "<MsgUI ...>" fragments of the chat engine. Each message becomes
// a sender line and body pieces (texts with optional fonts and colours,
// pictures, files, ...). No windows here.
#include <cstdint>
#include <string>
#include <vector>

namespace richview {

enum class PieceKind { Text, LongText, Image, Emoticon, Voice, Video, File, Ack, AutoReply };

struct MsgPiece {
    PieceKind kind = PieceKind::Text;
    std::wstring text;      // the text, or the name of a picture or file
    std::wstring filePath;  // "FilePath" of long texts and attachments
    // Formatting of texts when the message carries it (0/empty = default).
    std::wstring fontName;
    int fontSize = 0;
    uint32_t color = 0;  // 0x00RRGGBB
    bool hasColor = false;
    bool bold = false;
    bool italic = false;
    bool underline = false;
};

struct MsgItem {
    std::wstring senderName;
    std::wstring userCode;
    uint32_t senderId = 0;
    uint32_t sendTime = 0;  // seconds since 1970 (UTC)
    std::wstring body;      // "Message", "SmsMsg", "BroMsg" or "AlertMsg"
    bool failed = false;    // the message carries MsgError
    std::vector<MsgPiece> pieces;
    std::string xml;  // the MsgUI element, printed compactly (UTF-8)
};

// Parses a whole "<MsgRich>...</MsgRich>" text (UTF-8). Returns false when it
// is not well-formed or has another root; messages are appended to `out`.
bool ParseMsgRich(const std::string& utf8, std::vector<MsgItem>& out);

// "SenderName(UserCode)  yyyy-mm-dd hh:mm:ss" in local time; "无效用户" for an
// empty user code.
std::wstring FormatSenderLine(const MsgItem& item);

// What a body piece shows as text ("[图片] name", the text itself, ...).
std::wstring PieceDisplayText(const MsgPiece& piece);

// Whether the message is complete for collecting: every attachment it names
// exists on disk.
bool IsMessageReady(const MsgItem& item);

}  // namespace richview
