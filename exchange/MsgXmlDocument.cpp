/*
 * Builds a flat, index-linked copy of a message XML document. Elements sit in m_elements, linked
 * by firstChild and nextSibling; each element's attributes form a contiguous run of m_attributes;
 * names, values and first texts are string_views. ParseFast reads a narrow grammar straight from
 * the input and returns false for anything outside it, so the caller can fall back to
 * ParseWithTinyXml. ParseWithTinyXml and Assign copy a TinyXML tree through CopyTree. While
 * building, m_open is the stack of open elements that AddElement links new children to. Views
 * point into the input where nothing was decoded, or else into m_pool, which is reserved before a
 * parse so it never moves.
 */
#include "exchange/MsgXmlDocument.h"

#include <cstring>

#include <tinyxml.h>

namespace {

// TinyXML's white space: the C locale's isspace.
inline bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline const char* SkipSpace(const char* p) {
    while (IsSpace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// A name must start with an ASCII letter or underscore. Any other name, non-ASCII ones included,
// makes the quick reader refuse and leaves the text to TinyXML.
inline bool IsNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

inline bool IsNameChar(unsigned char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

// Length of the well-formed UTF-8 sequence at p (first byte 0x80 or above),
// 0 when it is not one. `inText` also refuses U+FEFF, U+FFFE and U+FFFF, which
// TinyXML skips like white space at the start of a text.
int Utf8Sequence(const unsigned char* p, bool inText) {
    // Each later byte is read only after the ones before it passed, so a zero terminator ends the
    // check inside the string. Example: E0 80 80 is refused because E0 needs a second byte of A0
    // or more.
    const unsigned char c = p[0];
    auto cont = [](unsigned char b) { return b >= 0x80 && b <= 0xBF; };
    if (c >= 0xC2 && c <= 0xDF) return cont(p[1]) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        if (p[1] < lo || p[1] > hi || !cont(p[2])) return 0;
        // EF BB BF is U+FEFF, and EF BF BE and EF BF BF are U+FFFE and U+FFFF.
        if (inText && c == 0xEF && ((p[1] == 0xBB && p[2] == 0xBF) || (p[1] == 0xBF && p[2] >= 0xBE))) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3]) ? 4 : 0;
    }
    return 0;
}

// Example: U+00E9 gives C3 A9, and U+4E2D gives E4 B8 AD. Callers pass only values from 1 to
// 0x10FFFF outside the surrogates.
void PutUtf8(uint32_t ucs, std::string& out) {
    if (ucs < 0x80) {
        out += static_cast<char>(ucs);
    } else if (ucs < 0x800) {
        out += static_cast<char>(0xC0 | (ucs >> 6));
        out += static_cast<char>(0x80 | (ucs & 0x3F));
    } else if (ucs < 0x10000) {
        out += static_cast<char>(0xE0 | (ucs >> 12));
        out += static_cast<char>(0x80 | ((ucs >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ucs & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (ucs >> 18));
        out += static_cast<char>(0x80 | ((ucs >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((ucs >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ucs & 0x3F));
    }
}

// Decodes the entity at p ('&') onto out; the position after it, or null for
// anything but the five named entities and plain numeric references (those
// TinyXML reads in ways of its own: "&#0;", "&#X41;", unknown names, ...).
const char* DecodeEntity(const char* p, std::string& out) {
    static const struct {
        const char* text;
        size_t size;
        char value;
    } kNamed[] = {{"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''}};
    if (p[1] != '#') {
        for (const auto& entity : kNamed) {
            // strncmp stops at a zero byte, so a reference cut off by the end of the input does
            // not match.
            if (strncmp(p, entity.text, entity.size) == 0) {
                out += entity.value;
                return p + entity.size;
            }
        }
        return nullptr;
    }
    // Only a lowercase 'x' starts a hex reference; "&#X41;" finds no digit after "&#" and is
    // refused.
    const bool hex = p[2] == 'x';
    const char* q = p + (hex ? 3 : 2);
    uint32_t ucs = 0;
    int digits = 0;
    for (;; ++q, ++digits) {
        const char c = *q;
        int value;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            value = c - 'A' + 10;
        else
            break;
        // The count is checked before a digit is added, so at most 6 hex or 7 decimal digits are
        // read and ucs cannot overflow. Example: "&#x41;" and "&#65;" both give 'A'.
        if (digits == (hex ? 6 : 7)) return nullptr;
        ucs = ucs * (hex ? 16 : 10) + static_cast<uint32_t>(value);
    }
    // A reference must end in ';' and name a nonzero Unicode scalar value.
    if (*q != ';' || digits == 0 || ucs == 0 || ucs > 0x10FFFF || (ucs >= 0xD800 && ucs <= 0xDFFF)) return nullptr;
    PutUtf8(ucs, out);
    return q + 1;
}

}  // namespace

// Every parse starts here, so element 0 is always the root of the current document and the indexes
// of the last one are gone.
void C_MsgXmlDocument::Clear() {
    m_elements.clear();
    m_attributes.clear();
    m_open.clear();
    m_pool.clear();
}

// The element's attributes must be pushed right after this call and before any other element,
// since firstAttribute and attributeCount describe one contiguous run. StartTag and CopyTree both
// keep this order.
uint32_t C_MsgXmlDocument::AddElement(std::string_view name) {
    const uint32_t index = static_cast<uint32_t>(m_elements.size());
    Element element;
    element.name = name;
    element.firstAttribute = static_cast<uint32_t>(m_attributes.size());
    m_elements.push_back(element);
    // The root has no open parent; every later element becomes the last child of the innermost
    // open element.
    if (!m_open.empty()) {
        Open& parent = m_open.back();
        // Once a child element exists, later text in the parent is no longer its first node.
        parent.anyNode = true;
        if (parent.lastChild == kNone)
            m_elements[parent.element].firstChild = index;
        else
            m_elements[parent.lastChild].nextSibling = index;
        parent.lastChild = index;
    }
    return index;
}

// Only an element's first node counts, so text after a child element or after earlier text is
// ignored. Callers have an element open.
void C_MsgXmlDocument::NoteText(std::string_view text) {
    Open& parent = m_open.back();
    if (parent.anyNode) return;
    parent.anyNode = true;
    Element& element = m_elements[parent.element];
    element.firstNodeIsText = true;
    element.text = text;
}

std::string_view C_MsgXmlDocument::Keep(const char* data, size_t size) {
    // The pool was reserved for everything a parse keeps: no reallocation moves it.
    const size_t at = m_pool.size();
    m_pool.append(data, size);
    return std::string_view(m_pool.data() + at, size);
}

bool C_MsgXmlDocument::ParseFast(const char* xml) {
    Clear();
    if (!xml) return false;
    // Decoded text is never longer than the input it replaces. "&#1;" is four bytes for one, and a
    // four-byte character needs at least "&#65536;". So the input's length is enough for the pool.
    m_pool.reserve(strlen(xml) + 1);
    const char* p = SkipSpace(xml);
    // A declaration, comment or anything else before the root makes the quick reader refuse.
    if (p[0] != '<' || !IsNameStart(static_cast<unsigned char>(p[1]))) return false;
    p = StartTag(p);
    // A self-closing root never opens, so the loop is skipped and only the trailing check remains.
    while (p && !m_open.empty()) {
        if (*p != '<') {
            // Reaching the end of the input inside an open element is a refusal.
            p = *p ? Text(p) : nullptr;
        } else if (p[1] == '/') {
            p = EndTag(p);
        } else if (IsNameStart(static_cast<unsigned char>(p[1]))) {
            p = StartTag(p);
        } else if (strncmp(p, "<![CDATA[", 9) == 0) {
            const char* end = strstr(p + 9, "]]>");
            if (!end) return false;
            // CDATA is taken as written, with no entity decoding, and counts as text even when
            // blank.
            NoteText(std::string_view(p + 9, static_cast<size_t>(end - (p + 9))));
            p = end + 3;
        } else {
            return false;  // comments, declarations, "<!...>" and stray '<'
        }
    }
    // After the root closes, only white space may follow.
    return p && *SkipSpace(p) == '\0';
}

// p at '<' and a name start. Reads the name and the attributes; an element
// that is not empty stays open.
const char* C_MsgXmlDocument::StartTag(const char* p) {
    const char* name = ++p;
    while (IsNameChar(static_cast<unsigned char>(*p))) ++p;
    const uint32_t index = AddElement(std::string_view(name, static_cast<size_t>(p - name)));
    for (;;) {
        p = SkipSpace(p);
        // "/>" ends an empty element at once, so it is never pushed on m_open.
        if (*p == '/') return p[1] == '>' ? p + 2 : nullptr;
        if (*p == '>') {
            m_open.push_back(Open{index, kNone, false});
            return p + 1;
        }
        if (!IsNameStart(static_cast<unsigned char>(*p))) return nullptr;
        const char* attributeName = p;
        while (IsNameChar(static_cast<unsigned char>(*p))) ++p;
        const std::string_view attribute(attributeName, static_cast<size_t>(p - attributeName));
        p = SkipSpace(p);
        if (*p != '=') return nullptr;
        p = SkipSpace(p + 1);
        std::string_view value;
        if (!(p = AttributeValue(p, value))) return nullptr;
        Element& element = m_elements[index];
        // The duplicate check scans only this element's own run of attributes.
        for (uint32_t i = element.firstAttribute; i < element.firstAttribute + element.attributeCount; ++i)
            if (m_attributes[i].name == attribute) return nullptr;  // TinyXML refuses a repeated attribute
        m_attributes.push_back(Attr{attribute, value});
        ++element.attributeCount;
    }
}

// Replaces `text` (in the input) by its decoded copy in the pool; false for
// an entity the quick reader leaves to TinyXML.
bool C_MsgXmlDocument::DecodeEntities(std::string_view& text) {
    // Decoded bytes are appended to the pool; example: "a&lt;b" becomes "a<b". On a refusal they
    // stay there, but the parse returns false.
    const size_t at = m_pool.size();
    for (const char *q = text.data(), *end = q + text.size(); q < end;) {
        if (*q == '&') {
            if (!(q = DecodeEntity(q, m_pool))) return false;
        } else {
            m_pool += *q++;
        }
    }
    text = std::string_view(m_pool.data() + at, m_pool.size() - at);
    return true;
}

// p at the opening quote.
const char* C_MsgXmlDocument::AttributeValue(const char* p, std::string_view& value) {
    const char quote = *p;
    // The value must be quoted, and the other kind of quote may appear inside it.
    if (quote != '"' && quote != '\'') return nullptr;
    const char* start = ++p;
    bool entities = false;
    while (*p != quote) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // A zero byte before the closing quote means the input ended.
        if (c == 0) return nullptr;
        if (c == '&') entities = true;
        if (c < 0x80) {
            ++p;
        } else {
            const int length = Utf8Sequence(reinterpret_cast<const unsigned char*>(p), false);
            if (!length) return nullptr;
            p += length;
        }
    }
    value = std::string_view(start, static_cast<size_t>(p - start));
    // A value without '&' stays a view into the input; any other is decoded into the pool.
    return !entities || DecodeEntities(value) ? p + 1 : nullptr;
}

// p at the first character of a text run (not '<', not the end).
const char* C_MsgXmlDocument::Text(const char* p) {
    const char* start = p;
    bool entities = false, blank = true;
    for (;;) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '<') break;
        if (c == 0 || c == '\v' || c == '\f') return nullptr;  // TinyXML would fold these two into spaces
        if (c >= 0x80) {
            // U+FEFF, U+FFFE and U+FFFF are refused inside text.
            const int length = Utf8Sequence(reinterpret_cast<const unsigned char*>(p), true);
            if (!length) return nullptr;
            p += length;
            blank = false;
            continue;
        }
        if (c == '&')
            entities = true;
        else if (!IsSpace(c))
            blank = false;
        ++p;
    }
    std::string_view text(start, static_cast<size_t>(p - start));
    if (entities) {
        if (!DecodeEntities(text)) return nullptr;
        // Blankness is checked again after decoding: "&#32;" alone decodes to one space and is
        // then no node.
        blank = true;
        for (char c : text)
            if (!IsSpace(static_cast<unsigned char>(c))) blank = false;
    }
    if (!blank)  // a run of white space alone is no node
        NoteText(text);
    return p;
}

// p at "</"; closes the innermost open element.
const char* C_MsgXmlDocument::EndTag(const char* p) {
    // Only the innermost open element can be closed; a different name is a refusal.
    const std::string_view name = m_elements[m_open.back().element].name;
    p += 2;
    // Example: for MsgUI, "</MsgUI >" is accepted. "</MsgUIx>" matches the prefix, but 'x' is
    // neither space nor '>', so it is refused.
    if (strncmp(p, name.data(), name.size()) != 0) return nullptr;
    p = SkipSpace(p + name.size());
    if (*p != '>') return nullptr;
    m_open.pop_back();
    return p + 1;
}

namespace {

// TinyXML condenses white space in text by default (a process-wide switch
// other code relies on), which would turn a message's line breaks, tabs and
// runs of spaces into single spaces. Writing them as character references in
// text content keeps them; tags, attributes, CDATA and comments are copied as they are.
std::string KeepTextWhiteSpace(const char* xml) {
    std::string out;
    out.reserve(strlen(xml) + 64);
    const char* p = xml;
    // Example: the text "a b\n" becomes "a&#32;b&#10;".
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
                // A '>' inside a quoted attribute value does not end the tag.
                char quote = 0;
                const char* q = p + 1;
                for (; *q; ++q) {
                    if (quote) {
                        if (*q == quote) quote = 0;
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

// An upper bound on the bytes CopyTree keeps. It counts every element name, attribute name and
// value, and every text node under root, while CopyTree keeps only an element's first text.
size_t KeptBytes(const TiXmlElement& root) {
    size_t bytes = 0;
    for (const TiXmlNode* node = &root; node;) {
        if (const TiXmlElement* element = node->ToElement()) {
            bytes += strlen(element->Value());
            for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next())
                bytes += strlen(a->Name()) + strlen(a->Value());
        } else if (node->ToText()) {
            bytes += strlen(node->Value());
        }
        // Depth first, never above the root.
        if (node->ToElement() && node->FirstChild()) {
            node = node->FirstChild();
            continue;
        }
        while (node && node != &root && !node->NextSibling()) node = node->Parent();
        node = node && node != &root ? node->NextSibling() : nullptr;
    }
    return bytes;
}

}  // namespace

void C_MsgXmlDocument::CopyTree(const TiXmlElement& root) {
    // Reserved in advance so Keep never moves the pool and the views it has given out stay valid.
    m_pool.reserve(KeptBytes(root) + 1);
    // next and m_open grow and shrink together, one entry per element entered and not yet
    // finished, so AddElement links each child to the right parent.
    std::vector<const TiXmlElement*> next;  // per open element, its next child to visit
    auto enter = [&](const TiXmlElement& element) {
        const char* name = element.Value();
        const uint32_t index = AddElement(Keep(name, strlen(name)));
        for (const TiXmlAttribute* a = element.FirstAttribute(); a; a = a->Next()) {
            std::string_view attributeName = Keep(a->Name(), strlen(a->Name()));
            m_attributes.push_back(Attr{attributeName, Keep(a->Value(), strlen(a->Value()))});
            ++m_elements[index].attributeCount;
        }
        const TiXmlNode* first = element.FirstChild();
        if (first && first->ToText()) {
            m_elements[index].firstNodeIsText = true;
            m_elements[index].text = Keep(first->Value(), strlen(first->Value()));
        }
        // anyNode starts true because the first text was already taken from TinyXML.
        m_open.push_back(Open{index, kNone, true});
        next.push_back(element.FirstChildElement());
    };
    enter(root);
    while (!next.empty()) {
        const TiXmlElement* child = next.back();
        // A null cursor means every child element of the top element has been copied.
        if (!child) {
            next.pop_back();
            m_open.pop_back();
            continue;
        }
        // The parent's cursor moves on before enter pushes the child's own entry on top.
        next.back() = child->NextSiblingElement();
        enter(*child);
    }
}

bool C_MsgXmlDocument::ParseWithTinyXml(const char* xml) {
    Clear();
    if (!xml) return false;
    TiXmlDocument document;
    // White space is turned into references first, so TinyXML's condensing cannot change message
    // text.
    document.Parse(KeepTextWhiteSpace(xml).c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (document.Error()) return false;
    // A document with no root element is accepted and stays empty; Add checks Empty.
    if (const TiXmlElement* root = document.RootElement()) CopyTree(*root);
    return true;
}

void C_MsgXmlDocument::Assign(const TiXmlElement& element) {
    Clear();
    CopyTree(element);
}

// Returns a pointer into m_attributes, valid until the next parse; the first match wins.
const std::string_view* C_MsgXmlDocument::Attribute(const Element& element, std::string_view name) const {
    for (uint32_t i = element.firstAttribute; i < element.firstAttribute + element.attributeCount; ++i)
        if (m_attributes[i].name == name) return &m_attributes[i].value;
    return nullptr;
}

// Only direct children are searched, and the first with that name is returned.
uint32_t C_MsgXmlDocument::FirstChild(const Element& element, std::string_view name) const {
    for (uint32_t i = element.firstChild; i != kNone; i = m_elements[i].nextSibling)
        if (m_elements[i].name == name) return i;
    return kNone;
}
