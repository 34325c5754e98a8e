#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A JSON text read in one pass into a flat list of tokens that point into it.
// Nothing is copied until it is asked for, so a text of megabytes (an archive
// record) costs one growing array instead of an allocation per value.
//
// Strict JSON (RFC 8259): anything else is refused, and so are text after the
// value, nesting deeper than kMaxDepth, a control character or an escaped NUL
// in a string, and a lone surrogate. Bytes of a string are not checked as
// UTF-8; that is the reader's conversion's work.
//
// Tokens are numbered from 0, the whole text's value. An array's elements and
// an object's members follow it in order, a member as its name's token then
// its value's: First gives the first, Next the one after a value with all it
// holds.
class C_JsonTokens {
public:
    enum Kind : uint8_t { Null, False, True, Number, String, Array, Object };
    static constexpr uint32_t kNone = UINT32_MAX;
    static constexpr int kMaxDepth = 64;

    // The text must outlive the tokens.
    [[nodiscard]] bool Parse(std::string_view text);

    bool Is(uint32_t token, Kind kind) const { return token < m_tokens.size() && m_tokens[token].kind == kind; }
    // An array's elements, an object's members.
    uint32_t Count(uint32_t token) const { return m_tokens[token].count; }
    // The first element or member name of an array or object that has one.
    uint32_t First(uint32_t token) const { return token + 1; }
    // The token after `token` and all it holds.
    uint32_t Next(uint32_t token) const { return token + m_tokens[token].span; }
    // The value of an object's first member of that name, or kNone.
    uint32_t Member(uint32_t object, std::string_view name) const;
    // An array's element, or kNone.
    uint32_t Element(uint32_t array, uint32_t index) const;

    // A string's value, its escapes undone (UTF-8).
    std::string Text(uint32_t token) const;
    // A string's text as written, without its quotes; its value unless
    // Escaped.
    std::string_view Raw(uint32_t token) const {
        return m_text.substr(m_tokens[token].begin, m_tokens[token].end - m_tokens[token].begin);
    }
    bool Escaped(uint32_t token) const { return m_tokens[token].escaped; }
    // A number's value.
    double NumberValue(uint32_t token) const;

private:
    struct Token {
        uint32_t begin = 0, end = 0;  // of a string between its quotes, or of a number
        uint32_t span = 1;            // this token and all it holds
        uint32_t count = 0;
        Kind kind = Null;
        bool escaped = false;
    };

    bool Value(size_t& at, int depth);
    bool StringAt(size_t& at);
    bool NumberAt(size_t& at);
    void SkipSpace(size_t& at) const;

    std::string_view m_text;
    std::vector<Token> m_tokens;
};
