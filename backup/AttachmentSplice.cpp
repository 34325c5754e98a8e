/*
 * Rewrites the FilePath and Name attribute values of one parsed element directly in the raw XML
 * text, so the rest of the document keeps its bytes exactly. ElementIndex finds the element's
 * position in a depth-first walk of the parsed tree. SpliceFileAttributes then scans the text,
 * counting start tags and skipping comments, CDATA, declarations, processing instructions and end
 * tags, until it reaches that same position. There it checks the tag name, sets verified when the
 * raw path equals the parsed one, and replaces or inserts the escaped values; any text it cannot
 * follow makes it return false.
 */
#include "backup/AttachmentSplice.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// As the parser reads element names: letters, "_" and any byte of a multi-byte
// UTF-8 character start a name.
bool IsNameStart(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u >= 0x80;
}

// Position of `file` among the elements of its document, in document order.
bool ElementIndex(const TiXmlElement* file, size_t& index) {
    const TiXmlNode* top = file;
    while (top->Parent() && top->Parent()->ToElement()) top = top->Parent();
    index = 0;
    for (const TiXmlNode* node = top; node;) {
        if (node == file) return true;
        if (node->ToElement()) ++index;
        // Pre-order walk: children first, then the next sibling of the nearest ancestor that has
        // one, never leaving top.
        if (node->FirstChild()) {
            node = node->FirstChild();
            continue;
        }
        while (node && node != top && !node->NextSibling()) node = node->Parent();
        node = node && node != top ? node->NextSibling() : nullptr;
    }
    return false;
}

std::string Escaped(const std::string& value) {
    std::string out;
    // A few bytes of headroom for entities; "a<b" becomes "a&lt;b".
    out.reserve(value.size() + 8);
    for (char c : value) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c; break;
        }
    }
    return out;
}

struct Span {
    // Offsets of the value inside its quotes; found stays false when the tag lacks the attribute.
    size_t begin = 0, end = 0;  // the value between its quotes
    bool found = false;
};

}  // namespace

bool SpliceFileAttributes(const std::string& xml, const TiXmlElement* file, const std::string& filePath,
                          const std::string& name, std::string& out, bool& verified) {
    verified = false;
    size_t wanted = 0;
    if (!file || !ElementIndex(file, wanted)) return false;
    size_t seen = 0;
    size_t p = 0;
    const size_t n = xml.size();
    // Moves p past the next occurrence of `end`; when none exists the whole splice returns false.
    auto skipPast = [&](const char* end) {
        size_t at = xml.find(end, p);
        if (at == std::string::npos) return false;
        p = at + strlen(end);
        return true;
    };
    while ((p = xml.find('<', p)) != std::string::npos) {
        if (xml.compare(p, 4, "<!--") == 0) {
            if (!skipPast("-->")) return false;
        } else if (xml.compare(p, 9, "<![CDATA[") == 0) {
            if (!skipPast("]]>")) return false;
        } else if (xml.compare(p, 2, "<!") == 0 || xml.compare(p, 2, "<?") == 0 || xml.compare(p, 2, "</") == 0) {
            if (!skipPast(">")) return false;
        } else if (p + 1 < n && IsNameStart(xml[p + 1])) {
            // A start tag: its name, then attributes up to "/>" or ">".
            size_t q = p + 1;
            while (q < n && !IsSpace(xml[q]) && xml[q] != '/' && xml[q] != '>') ++q;
            const size_t nameEnd = q;
            Span path, nameValue;
            for (;;) {
                while (q < n && IsSpace(xml[q])) ++q;
                if (q >= n) return false;
                if (xml[q] == '>' || xml[q] == '/') break;
                const size_t attrStart = q;
                while (q < n && !IsSpace(xml[q]) && xml[q] != '=' && xml[q] != '>' && xml[q] != '/') ++q;
                const std::string attr = xml.substr(attrStart, q - attrStart);
                while (q < n && IsSpace(xml[q])) ++q;
                if (q >= n || xml[q] != '=') return false;
                ++q;
                while (q < n && IsSpace(xml[q])) ++q;
                if (q >= n || (xml[q] != '"' && xml[q] != '\''))
                    return false;  // unquoted: let the parser's own writer do it
                const char quote = xml[q];
                const size_t valueEnd = xml.find(quote, q + 1);
                if (valueEnd == std::string::npos) return false;
                Span span{q + 1, valueEnd, true};
                // Only the first occurrence of a repeated attribute is used.
                if (attr == "FilePath" && !path.found) path = span;
                if (attr == "Name" && !nameValue.found) nameValue = span;
                q = valueEnd + 1;
            }
            // seen counts every start tag, self-closing ones included, in document order, matching
            // the element count from ElementIndex.
            if (seen++ == wanted) {
                // The tag must be the parsed element: same name, same path
                // (compared as written when it holds no entity).
                if (!path.found || xml.compare(p + 1, nameEnd - p - 1, file->Value()) != 0) return false;
                const char* parsedPath = file->Attribute("FilePath");
                const std::string rawPath = xml.substr(path.begin, path.end - path.begin);
                // Any "&" means entities, so no comparison is made: a raw "a&amp;b" leaves
                // verified false even though it parses to "a&b".
                verified = rawPath.find('&') == std::string::npos && parsedPath && rawPath == parsedPath;
                // Replacements from the back, so earlier offsets stay valid.
                struct Edit {
                    size_t begin, end;
                    std::string text;
                };
                std::vector<Edit> edits{{path.begin, path.end, Escaped(filePath)}};
                if (nameValue.found)
                    edits.push_back({nameValue.begin, nameValue.end, Escaped(name)});
                else
                    edits.push_back({nameEnd, nameEnd, " Name=\"" + Escaped(name) + "\""});
                std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin > b.begin; });
                out = xml;
                for (const Edit& e : edits) out.replace(e.begin, e.end - e.begin, e.text);
                return true;
            }
            // Scanning resumes at the tag's closing "/" or ">", and the next "<" is searched from
            // there.
            p = q;
        } else {
            // A "<" followed by anything else, such as a digit or a space, cannot be followed and
            // stops the splice.
            return false;
        }
    }
    // Reaching the end of the text before the wanted tag also fails, and out is left untouched.
    return false;
}
