#pragma once
// Which texts can be written as element or attribute names and read back.
#include <string>

namespace tovel {

// A name the XML reader accepts: a letter, "_" or any non-ASCII character
// first, then also digits, "-", "." and ":". Names are UTF-8.
inline bool IsXmlName(const std::string& name) {
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
        const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
        if (!letter && !(i > 0 && other)) return false;
    }
    return true;
}

}  // namespace tovel
