#pragma once
// Rewriting a message's file element in place: the stored text keeps every
// byte (white space in texts, CDATA, quoting, entities, anything outside the
// root) except the values of its "FilePath" and "Name" attributes.
#include <string>

class TiXmlElement;

// Replaces the values of "FilePath" and "Name" (added when missing) of the
// element of `xml` that `file` was parsed from, `file` belonging to the
// document parsed from that same text. False, with `out` undefined, when the
// text cannot be followed; the caller then serialises the document itself.
// `verified` tells that the spliced tag is certainly the parsed element (its
// name and its path as written match); otherwise the caller should read the
// result back before trusting it.
bool SpliceFileAttributes(const std::string& xml, const TiXmlElement* file, const std::string& filePath,
                          const std::string& name, std::string& out, bool& verified);
