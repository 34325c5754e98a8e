/*
 * Tokenizes a JSON text into a flat array without copying its strings: strings and numbers hold
 * byte offsets into the text, and arrays and objects hold their member count and the number of
 * tokens in their subtree, themselves included. Parse checks the whole grammar, so Text and
 * NumberValue decode without checking again. An object's members appear as a key token followed by
 * its value's tokens, and Member walks them in that order.
 */
#include "exchange/JsonTokens.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hexadecimal digits of a \u escape at `p`, or -1.
long Hex4(const char* p) {
    long value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = HexDigit(p[i]);
        if (digit < 0) return -1;
        value = value << 4 | digit;
    }
    return value;
}

// Encodes a code point by range as 1 to 4 UTF-8 bytes; U+1F600 gives F0 9F 98 80.
void AppendUtf8(std::string& out, unsigned long c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

bool C_JsonTokens::Parse(std::string_view text) {
    m_text = text;
    m_tokens.clear();
    size_t at = 0;
    bool parsed = false;
    // Offsets are stored as uint32_t, so a text of UINT32_MAX bytes or more is refused.
    if (text.size() < UINT32_MAX) {
        // About one token in 32 bytes of a record; the array grows past that.
        m_tokens.reserve(text.size() / 32 + 4);
        SkipSpace(at);
        parsed = Value(at, 0);
        if (parsed) SkipSpace(at);
    }
    // Any text after the single top-level value fails the parse, and on failure no tokens are left
    // to read.
    if (!parsed || at != text.size()) {
        m_tokens.clear();
        m_text = {};
        return false;
    }
    return true;
}

void C_JsonTokens::SkipSpace(size_t& at) const {
    while (at < m_text.size() && (m_text[at] == ' ' || m_text[at] == '\n' || m_text[at] == '\r' || m_text[at] == '\t'))
        ++at;
}

bool C_JsonTokens::Value(size_t& at, int depth) {
    if (at >= m_text.size()) return false;
    const char c = m_text[at];
    if (c == '"') return StringAt(at);
    if (c == '-' || (c >= '0' && c <= '9')) return NumberAt(at);
    if (c == '[' || c == '{') {
        // kMaxDepth bounds the recursion, one level per nested array or object.
        if (depth >= kMaxDepth) return false;
        const bool object = c == '{';
        const char close = object ? '}' : ']';
        // The container's token is pushed before its children and later addressed by index, since
        // pushing children can reallocate the vector. Example: "[1,[2]]" gives Array(count 2, span
        // 4), Number, Array(count 1, span 2), Number.
        const size_t self = m_tokens.size();
        m_tokens.push_back({});
        m_tokens[self].kind = object ? Object : Array;
        ++at;
        SkipSpace(at);
        uint32_t count = 0;
        if (at < m_text.size() && m_text[at] == close) {
            ++at;
        } else {
            for (;;) {
                if (object) {
                    // A key must be a string; its token comes right before its value's tokens.
                    if (at >= m_text.size() || m_text[at] != '"' || !StringAt(at)) return false;
                    SkipSpace(at);
                    if (at >= m_text.size() || m_text[at] != ':') return false;
                    ++at;
                    SkipSpace(at);
                }
                if (!Value(at, depth + 1)) return false;
                ++count;
                SkipSpace(at);
                if (at >= m_text.size()) return false;
                if (m_text[at] == close) {
                    ++at;
                    break;
                }
                if (m_text[at] != ',') return false;
                ++at;
                SkipSpace(at);
            }
        }
        m_tokens[self].count = count;
        m_tokens[self].span = static_cast<uint32_t>(m_tokens.size() - self);
        return true;
    }
    static const struct {
        const char* word;
        Kind kind;
    } kWords[] = {{"null", Null}, {"false", False}, {"true", True}};
    for (const auto& w : kWords) {
        const size_t n = strlen(w.word);
        // compare fails when fewer than n bytes are left, so a cut-off "nul" is rejected; "nullx"
        // passes here and fails at the caller's next check.
        if (m_text.compare(at, n, w.word) == 0) {
            Token t;
            t.kind = w.kind;
            m_tokens.push_back(t);
            at += n;
            return true;
        }
    }
    return false;
}

bool C_JsonTokens::StringAt(size_t& at) {
    Token t;
    t.kind = String;
    // begin skips the opening quote and end is the closing quote's offset, so the span holds the
    // raw, still escaped content.
    t.begin = static_cast<uint32_t>(++at);
    const char* const text = m_text.data();
    const size_t size = m_text.size();
    for (;;) {
        if (at >= size) return false;
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c == '"') break;
        if (c < 0x20) return false;
        if (c != '\\') {
            ++at;
            continue;
        }
        t.escaped = true;
        if (at + 1 >= size) return false;
        const char e = text[at + 1];
        if (e != 'u') {
            // strchr also matches the terminating NUL of its string, so e == '\0' is rejected
            // separately.
            if (!strchr("\"\\/bfnrt", e) || e == '\0') return false;
            at += 2;
            continue;
        }
        // The backslash, the u and four digits need six bytes, checked before Hex4 reads them.
        if (at + 6 > size) return false;
        const long unit = Hex4(text + at + 2);
        at += 6;
        // Hex4 returns -1 for a bad digit, which this test rejects too.
        if (unit <= 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;  // NUL, or a lone low surrogate
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (at + 6 > size || text[at] != '\\' || text[at + 1] != 'u') return false;
            const long low = Hex4(text + at + 2);
            // A -1 from bad digits is below 0xDC00, so it fails here as well.
            if (low < 0xDC00 || low > 0xDFFF) return false;
            at += 6;
        }
    }
    t.end = static_cast<uint32_t>(at++);
    m_tokens.push_back(t);
    return true;
}

bool C_JsonTokens::NumberAt(size_t& at) {
    Token t;
    t.kind = Number;
    t.begin = static_cast<uint32_t>(at);
    auto digits = [&] {
        const size_t from = at;
        while (at < m_text.size() && m_text[at] >= '0' && m_text[at] <= '9') ++at;
        return at - from;
    };
    // A single 0 cannot be followed by more digits, and a fraction or exponent needs at least one
    // digit: "01" stops after the 0 and the caller rejects the "1", while "1." fails here.
    if (m_text[at] == '-') ++at;
    if (at < m_text.size() && m_text[at] == '0') {
        ++at;
    } else if (digits() == 0) {
        return false;
    }
    if (at < m_text.size() && m_text[at] == '.') {
        ++at;
        if (digits() == 0) return false;
    }
    if (at < m_text.size() && (m_text[at] == 'e' || m_text[at] == 'E')) {
        ++at;
        if (at < m_text.size() && (m_text[at] == '+' || m_text[at] == '-')) ++at;
        if (digits() == 0) return false;
    }
    t.end = static_cast<uint32_t>(at);
    m_tokens.push_back(t);
    return true;
}

uint32_t C_JsonTokens::Member(uint32_t object, std::string_view name) const {
    if (!Is(object, Object)) return kNone;
    uint32_t key = First(object);
    for (uint32_t i = 0; i < m_tokens[object].count; ++i) {
        // A key is decoded only when it holds escapes; the value is the token right after its key,
        // and Next steps past the value to the following key.
        if (Escaped(key) ? Text(key) == name : Raw(key) == name) return key + 1;
        key = Next(key + 1);
    }
    return kNone;
}

uint32_t C_JsonTokens::Element(uint32_t array, uint32_t index) const {
    if (!Is(array, Array) || index >= m_tokens[array].count) return kNone;
    uint32_t element = First(array);
    while (index--) element = Next(element);
    return element;
}

std::string C_JsonTokens::Text(uint32_t token) const {
    const std::string_view raw = Raw(token);
    if (!Escaped(token)) return std::string(raw);
    std::string out;
    out.reserve(raw.size());
    // Parse checked every escape.
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            out += raw[i];
            continue;
        }
        // i now points at the escape letter, which Parse guaranteed is present.
        const char e = raw[++i];
        switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            unsigned long c = static_cast<unsigned long>(Hex4(raw.data() + i + 1));
            i += 4;
            if (c >= 0xD800 && c <= 0xDBFF) {
                const unsigned long low = static_cast<unsigned long>(Hex4(raw.data() + i + 3));
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 6;
            }
            AppendUtf8(out, c);
            break;
        }
        default: out += e; break;  // " \ /
        }
    }
    return out;
}

double C_JsonTokens::NumberValue(uint32_t token) const {
    const Token& t = m_tokens[token];
    const char* begin = m_text.data() + t.begin;
    const char* end = m_text.data() + t.end;
    // Whole numbers of up to 15 digits are exact in a double.
    if (end - begin <= 15) {
        double value = 0;
        const char* p = begin;
        while (p < end && *p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
        if (p == end) return value;
    }
    double value = 0;
    // Locale-independent. Too large or too small to hold is no number.
    if (std::from_chars(begin, end, value).ec != std::errc()) return std::nan("");
    return value;
}
