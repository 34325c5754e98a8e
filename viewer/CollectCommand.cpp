/*
 * Builds the collect command string handed to the engine. BuildCollectCommand picks IsGroup from
 * the collect kind, formats a fixed header with the sender and session ids, then appends
 * CollectFragment's output and the closing tag. CollectFragment parses the text as UTF-8 XML and
 * re-prints it only when the whole document is a single MsgUI element; otherwise EscapeText
 * replaces the five XML special characters with entities.
 */
#include "viewer/CollectCommand.h"

#include <cstdio>
#include <cstring>

#include <tinyxml.h>

#include "base/Convert.h"

namespace {

// Example: a<b&c becomes a&lt;b&amp;c; every other character, non-ASCII included, is copied
// unchanged.
std::wstring EscapeText(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        switch (c) {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        case L'"': out += L"&quot;"; break;
        case L'\'': out += L"&apos;"; break;
        default: out += c; break;
        }
    }
    return out;
}

}  // namespace

std::wstring CollectFragment(const std::wstring& collectedText) {
    TiXmlDocument document;
    document.Parse(tovel::ToUtf8(collectedText).c_str(), nullptr, TIXML_ENCODING_UTF8);
    const TiXmlElement* root = document.RootElement();
    // Exactly one node, the message element; anything around it (a second
    // element, a stray end tag, a declaration) makes it text.
    if (!document.Error() && root && document.FirstChild() == root && document.LastChild() == root &&
        std::strcmp(root->Value(), "MsgUI") == 0) {
        TiXmlPrinter printer;
        // Stream printing writes the element with no indentation or line breaks, so the fragment
        // stays on one line.
        printer.SetStreamPrinting();
        root->Accept(&printer);
        return tovel::FromUtf8(printer.CStr());
    }
    return EscapeText(collectedText);
}

std::wstring BuildCollectCommand(uint32_t collectKind, uint32_t senderId, uint64_t sessionId,
                                 const std::wstring& collectedText) {
    unsigned isGroup = 0;
    if (collectKind == 1)
        isGroup = 0;
    else if (collectKind == 8)
        isGroup = 1;
    else
        return L"";
    // The fixed text is under 90 characters, leaving room for a 10-digit SenderId and a 20-digit
    // GroupId, the largest values of their types.
    wchar_t header[200];
    swprintf(header, 200, L"<Cmd Id=208 BusinessId=1 CollectUpdateType=%d SenderId=%u GroupId=%llu IsGroup=%u >", 1,
             senderId, static_cast<unsigned long long>(sessionId), isGroup);
    return header + CollectFragment(collectedText) + L"</Cmd>";
}
