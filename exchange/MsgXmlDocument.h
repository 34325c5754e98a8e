#pragma once
// A read-only view of one wrapped message document ("<MsgRich>" + stored
// fragment + "</MsgRich>"), holding exactly what the transcript needs:
// elements in document order with their attributes, and for each element the
// text of its first child node when that node is text.
//
// Two ways to fill it, giving the same view:
//  - ParseFast, a single-pass reader for the grammar the engine writes
//    (elements, quoted attributes, text with the five named entities and
//    numeric character references, CDATA). On anything else (comments,
//    declarations, odd entities, unquoted attributes, malformed UTF-8 lead
//    bytes, ...) it gives up and returns false without judging the text;
//  - ParseWithTinyXml, TinyXML with the white-space handling the transcript
//    has always used; false means the text is not XML.
// The view's texts are exactly those TinyXML would yield: text runs keep their
// white space, runs of white space alone are not nodes, CDATA is kept as is.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TiXmlElement;

class C_MsgXmlDocument {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    struct Element {
        std::string_view name;
        uint32_t firstAttribute = 0;
        uint32_t attributeCount = 0;
        uint32_t firstChild = kNone;   // first child element
        uint32_t nextSibling = kNone;  // next element of the same parent
        bool firstNodeIsText = false;  // the first child node is text (or CDATA)
        std::string_view text;         // that text, when firstNodeIsText
    };

    [[nodiscard]] bool ParseFast(const char* xml);
    [[nodiscard]] bool ParseWithTinyXml(const char* xml);
    // The subtree of one TinyXML element (its root becomes element 0).
    void Assign(const TiXmlElement& element);

    bool Empty() const { return m_elements.empty(); }
    const Element& At(uint32_t index) const { return m_elements[index]; }
    // The value of attribute `name`, or null when the element has none.
    const std::string_view* Attribute(const Element& element, std::string_view name) const;
    // The first child element named `name`, or kNone.
    uint32_t FirstChild(const Element& element, std::string_view name) const;

private:
    struct Attr {
        std::string_view name, value;
    };
    struct Open {
        uint32_t element;
        uint32_t lastChild;
        bool anyNode;
    };

    void Clear();
    uint32_t AddElement(std::string_view name);
    void NoteText(std::string_view text);
    std::string_view Keep(const char* data, size_t size);
    void CopyTree(const TiXmlElement& root);

    const char* StartTag(const char* p);
    const char* EndTag(const char* p);
    const char* Text(const char* p);
    const char* AttributeValue(const char* p, std::string_view& value);
    bool DecodeEntities(std::string_view& text);

    std::vector<Element> m_elements;
    std::vector<Attr> m_attributes;
    std::vector<Open> m_open;
    // Decoded texts. Reserved before a parse to more than it can take, so the
    // views into it stay valid; texts needing no decoding point into the input.
    std::string m_pool;
};
