/*
 * Turns a MsgRich XML text into MsgItem records with TinyXML and offers the helpers the view uses
 * to show them. ParseMsgRich reads each MsgUI's sender attributes and hands its first body element
 * to ReadBody. ReadBody maps known child elements to MsgPiece kinds, texts, paths and fonts.
 * ParseMsgRich also keeps a compact copy of each fragment's XML. FormatSenderLine and
 * PieceDisplayText produce the visible text, and IsMessageReady checks the attachments on disk.
 */
#include "platform/richedit/MsgRichDocument.h"

#include <windows.h>

#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/Convert.h"
#include "base/Handles.h"

namespace richview {

namespace {
// A missing attribute yields an empty string.
std::wstring Attr(const TiXmlElement* e, const char* name) {
    const char* v = e->Attribute(name);
    return v ? tovel::FromUtf8(v) : std::wstring();
}

// "0x" or "#" prefix: hexadecimal; otherwise decimal.
uint32_t ParseNumber(const char* text) {
    // Leading spaces are skipped and strtoul stops at the first unfit character, so "#FF8000"
    // gives 0xFF8000, " 42" gives 42 and text without digits gives 0.
    if (!text) return 0;
    while (*text == ' ') ++text;
    if (text[0] == '#') return static_cast<uint32_t>(strtoul(text + 1, nullptr, 16));
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return static_cast<uint32_t>(strtoul(text + 2, nullptr, 16));
    return static_cast<uint32_t>(strtoul(text, nullptr, 10));
}

std::wstring FirstText(const TiXmlElement* e) {
    // Only a text node as the first child counts; an element that starts with a child element or a
    // comment gives an empty string.
    const TiXmlNode* child = e->FirstChild();
    if (child && child->ToText()) return tovel::FromUtf8(child->Value());
    return std::wstring();
}

// Content of a long-message file (UTF-8, byte-order mark dropped), at most 1 MB.
std::wstring ReadLongText(const std::wstring& path) {
    tovel::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::wstring();
    std::string data(1024 * 1024, '\0');
    DWORD read = 0;
    // A single read of at most 1 MB, so a larger file is cut at that size; an unopened or
    // unreadable file gives an empty string.
    if (!::ReadFile(file.Get(), &data[0], static_cast<DWORD>(data.size()), &read, nullptr)) return std::wstring();
    data.resize(read);
    if (data.size() > 3 && data.compare(0, 3, "\xEF\xBB\xBF") == 0) data.erase(0, 3);
    // Cuts the text at its first NUL byte.
    data.resize(strlen(data.c_str()));
    return tovel::FromUtf8(data);
}

void ReadFormat(const TiXmlElement* e, MsgPiece& piece) {
    // Each group takes the first of its alternative attribute names that is present.
    for (const char* name : {"FontName", "Font", "FontFace"})
        if (const char* v = e->Attribute(name)) {
            piece.fontName = tovel::FromUtf8(v);
            break;
        }
    for (const char* name : {"FontSize", "Size"})
        if (const char* v = e->Attribute(name)) {
            piece.fontSize = atoi(v);
            break;
        }
    for (const char* name : {"Color", "FontColor"})
        if (const char* v = e->Attribute(name)) {
            // Masked to 24 bits: "0x12345678" becomes 0x345678.
            piece.color = ParseNumber(v) & 0xFFFFFF;
            piece.hasColor = true;
            break;
        }
    // atoi decides, so "1" or "2" set the effect while "true" reads as 0 and clears it.
    if (const char* v = e->Attribute("Bold")) piece.bold = atoi(v) != 0;
    if (const char* v = e->Attribute("Italic")) piece.italic = atoi(v) != 0;
    if (const char* v = e->Attribute("Underline")) piece.underline = atoi(v) != 0;
}

void ReadBody(const TiXmlElement* body, MsgItem& item) {
    // Children are read in document order, which becomes the order of the pieces.
    for (const TiXmlElement* e = body->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const std::string name = e->Value();
        MsgPiece piece;
        if (name == "MsgText" || name == "SmsText" || name == "AlertText" || name == "BroText") {
            piece.kind = PieceKind::Text;
            piece.text = FirstText(e);
            ReadFormat(e, piece);
        } else if (name == "MsgLong") {
            piece.kind = PieceKind::LongText;
            piece.filePath = Attr(e, "FilePath");
            piece.text = ReadLongText(piece.filePath);
        } else if (name == "MsgError") {
            // MsgError only marks the message and adds no piece.
            item.failed = true;
            continue;
        } else if (name == "MsgAnnexAck") {
            piece.kind = PieceKind::Ack;
            piece.text = Attr(e, "Ack");
        } else if (name == "MsgAuto") {
            piece.kind = PieceKind::AutoReply;
            piece.text = FirstText(e);
        } else {
            static const struct {
                const char* name;
                PieceKind kind;
            } kFiles[] = {{"MsgImage", PieceKind::Image}, {"MsgEmot", PieceKind::Emoticon},
                          {"MsgVoice", PieceKind::Voice}, {"MsgVideo", PieceKind::Video},
                          {"MsgP2P", PieceKind::File},    {"MsgAnnex", PieceKind::File}};
            bool known = false;
            // The table's names are distinct, so at most one entry matches; MsgP2P and MsgAnnex
            // both become File.
            for (const auto& f : kFiles) {
                if (name != f.name) continue;
                piece.kind = f.kind;
                piece.text = Attr(e, "Name");
                piece.filePath = Attr(e, "FilePath");
                known = true;
            }
            // Elements of any other name are dropped.
            if (!known) continue;
        }
        item.pieces.push_back(std::move(piece));
    }
}
}  // namespace

bool ParseMsgRich(const std::string& utf8, std::vector<MsgItem>& out) {
    TiXmlDocument doc;
    doc.Parse(utf8.c_str(), nullptr, TIXML_ENCODING_UTF8);
    // On error nothing has been appended to out.
    if (doc.Error()) return false;
    const TiXmlElement* root = doc.RootElement();
    if (!root || std::string(root->Value()) != "MsgRich") return false;
    for (const TiXmlElement* ui = root->FirstChildElement("MsgUI"); ui; ui = ui->NextSiblingElement("MsgUI")) {
        MsgItem item;
        item.senderName = Attr(ui, "SenderName");
        item.userCode = Attr(ui, "UserCode");
        item.senderId = ParseNumber(ui->Attribute("SenderId"));
        item.sendTime = ParseNumber(ui->Attribute("SendTime"));
        for (const TiXmlElement* e = ui->FirstChildElement(); e; e = e->NextSiblingElement()) {
            const std::string name = e->Value();
            // Only the first body element is read; a MsgUI without one keeps an empty body and no
            // pieces.
            if (name == "Message" || name == "SmsMsg" || name == "BroMsg" || name == "AlertMsg") {
                item.body = tovel::FromUtf8(name);
                ReadBody(e, item);
                break;
            }
        }
        TiXmlPrinter printer;
        // Stream printing writes the fragment without line breaks or indentation.
        printer.SetStreamPrinting();
        ui->Accept(&printer);
        item.xml = printer.CStr();
        out.push_back(std::move(item));
    }
    // True also when the root has no MsgUI children.
    return true;
}

std::wstring FormatSenderLine(const MsgItem& item) {
    const std::wstring code = item.userCode.empty() ? std::wstring(L"\x65E0\x6548\x7528\x6237") : item.userCode;
    // Example: sendTime 0 on a machine at UTC+8 prints 1970-01-01 08:00:00.
    time_t t = static_cast<time_t>(item.sendTime);
    struct tm local {};
    localtime_s(&local, &t);
    wchar_t when[32];
    swprintf(when, 32, L"%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
             local.tm_hour, local.tm_min, local.tm_sec);
    return item.senderName + L"(" + code + L")  " + when;
}

std::wstring PieceDisplayText(const MsgPiece& piece) {
    switch (piece.kind) {
    case PieceKind::Text:
    case PieceKind::LongText:
    case PieceKind::Ack: return piece.text;
    case PieceKind::AutoReply: return L"[\x81EA\x52A8\x56DE\x590D] " + piece.text;  // [自动回复]
    case PieceKind::Image: return L"[\x56FE\x7247] " + piece.text;                  // [图片]
    case PieceKind::Emoticon: return L"[\x8868\x60C5] " + piece.text;               // [表情]
    case PieceKind::Voice: return L"[\x8BED\x97F3] " + piece.text;                  // [语音]
    case PieceKind::Video: return L"[\x89C6\x9891] " + piece.text;                  // [视频]
    case PieceKind::File: return L"[\x6587\x4EF6] " + piece.text;                   // [文件]
    }
    return piece.text;
}

bool IsMessageReady(const MsgItem& item) {
    for (const auto& piece : item.pieces) {
        // Text, LongText, Ack, AutoReply and Emoticon pieces are not checked, even when they carry
        // a FilePath.
        if (piece.kind == PieceKind::Text || piece.kind == PieceKind::Ack || piece.kind == PieceKind::AutoReply ||
            piece.kind == PieceKind::LongText || piece.kind == PieceKind::Emoticon)
            continue;
        // An attachment without a path is not waited for; a message with no pieces is ready.
        if (piece.filePath.empty()) continue;
        DWORD attr = ::GetFileAttributesW(piece.filePath.c_str());
        // A path naming a directory counts as missing.
        if (attr == INVALID_FILE_ATTRIBUTES || (attr & FILE_ATTRIBUTE_DIRECTORY)) return false;
    }
    return true;
}

}  // namespace richview
