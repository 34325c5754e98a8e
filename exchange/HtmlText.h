#pragma once
// Text pieces of the web page archive: HTML escaping of hostile text, names
// that are safe as files in the export folder, and relative links built only
// from such names.
//
// Everything that comes from a message (texts, sender and file names, paths)
// passes through AppendHtmlText before it reaches a page; links are made by
// RelativeLink from names that SafeFileName produced.
#include <cstdint>
#include <string>
#include <set>
#include <string_view>
#include <vector>

namespace tovel {

// Appends `utf8` escaped for HTML text and for quoted attribute values:
// & < > " ' become references; bytes that are not well-formed UTF-8 become
// U+FFFD; control characters other than tab and line feed are dropped (a
// carriage return before a line feed too, a lone one becomes a line feed).
void AppendHtmlText(std::string& out, std::string_view utf8);
std::string HtmlText(std::string_view utf8);

// Appends `utf8` as a JavaScript (and JSON) string literal, quotes included:
// " \ < > & and every control character (C0, C1, U+2028, U+2029) become
// \u escapes, so the literal never ends a script element or a line; bytes
// that are not well-formed UTF-8 become U+FFFD; other characters stay UTF-8.
// At most `maxBytes` bytes of `utf8` are taken, cut at a character.
void AppendJsString(std::string& out, std::string_view utf8, size_t maxBytes = SIZE_MAX);

// A name for a file of the export folder made from a name chosen by someone
// else: no path separators or characters Windows forbids, no control
// characters, no leading or trailing dots or spaces, no reserved device names
// (CON, NUL, COM1, ... also with an extension), at most `maxChars` UTF-16
// units with the extension kept. Never empty ("file").
std::wstring SafeFileName(const std::wstring& name, size_t maxChars = 80);

// True when `name` is a single plain name SafeFileName would leave alone.
bool IsSafeFileName(const std::wstring& name);

// `text` without Unicode format characters (bidi embeddings, overrides and
// isolates, zero-width characters, soft hyphen, tags...), which make a name
// read otherwise than it is ("photo\u202Egpj.exe" shows as "photoexe.jpg").
std::wstring WithoutFormatCharacters(const std::wstring& text);
std::string WithoutFormatCharacters(std::string_view utf8);

// The name a copied file gets: the name a message gives it (else the source
// file's own), made safe, ending with the source file's extension, and with
// ".txt" added when that extension is one a browser would render as a page
// or Windows would run (.html, .svg, .js, .exe, ...).
std::wstring CopyFileName(const std::wstring& given, const std::wstring& sourceFileName);

// True when Windows or a browser would run or render a file with this name
// (its last extension) rather than show or save it.
bool HasActiveExtension(const std::wstring& name);

// `name` folded as the file system compares names (upper case, as NTFS does),
// so names that differ only in case, in any script, fold alike.
std::wstring FoldedName(const std::wstring& name);

// The link from a page to a file of the export folder: the names of the
// folders and the file, each percent-encoded as UTF-8, joined with "/",
// preceded by `up` times "../". Empty when any name is not a safe name (so no
// "..", drive, UNC path or scheme can ever come out).
std::string RelativeLink(int up, const std::vector<std::wstring>& names);

// "file:///C:/..." for an absolute local path (link mode to the data folder);
// empty for anything else (UNC paths, relative paths, device paths).
std::string LocalFileUrl(const std::wstring& path);

// Picks unique names inside one folder (compared as the file system does):
// the second "a.png" becomes "a (2).png".
class C_UniqueNames {
public:
    std::wstring Take(const std::wstring& safeName);

private:
    std::set<std::wstring> m_taken;  // folded
};

// "sha256-" + base64 of the SHA-256 of `text`, as a Content-Security-Policy
// source; empty when the hash service is missing.
std::string CspHashSource(std::string_view text);

}  // namespace tovel
