/*
 * Turns text from messages into HTML text, JavaScript string literals and Windows file names, and
 * builds relative links and file URLs out of those names. Utf8Length is the shared UTF-8 check:
 * AppendHtmlText and AppendJsString both write U+FFFD for what it rejects. SafeFileName removes
 * format characters, then forbidden characters, lone surrogates, edge dots and spaces, device
 * names and excess length; IsSafeFileName, RelativeLink and CopyFileName all depend on it.
 * FoldedName gives the case-folded key that C_UniqueNames and HasActiveExtension compare on.
 * CspHashSource hashes with the Windows CNG API and encodes the digest as base64.
 */
#include "exchange/HtmlText.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cwctype>

#include "base/Convert.h"

namespace tovel {

namespace {

// Length of the well-formed UTF-8 sequence at p (lead byte 0x80 or above)
// within `left` bytes; 0 when it is not one.
size_t Utf8Length(const unsigned char* p, size_t left) {
    const unsigned char c = p[0];
    auto cont = [&](size_t i) { return i < left && p[i] >= 0x80 && p[i] <= 0xBF; };
    // C0 and C1 are below the range, so their overlong two-byte forms return 0.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // For E0 the second byte must be A0 or more, else the form is overlong; for ED it must be
        // at most 9F, else it encodes a surrogate: ED A0 80 would be U+D800 and gives 0.
        const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return left > 2 && p[1] >= lo && p[1] <= hi && cont(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // F0 needs a second byte of 90 or more (no overlong forms) and F4 at most 8F, so nothing
        // above U+10FFFF passes; F5 and above fall through to 0.
        const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return left > 3 && p[1] >= lo && p[1] <= hi && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

// A NUL is caught by c < 0x20 before wcschr, whose search would otherwise match the string's own
// terminator.
bool IsForbiddenNameChar(wchar_t c) { return c < 0x20 || c == 0x7F || wcschr(L"<>:\"/\\|?*", c) != nullptr; }

bool IsReservedStem(const std::wstring& name) {
    // Only the part before the first dot counts, with trailing spaces dropped, so "con .txt" and
    // "Nul.tar.gz" are both caught.
    std::wstring stem = name.substr(0, name.find(L'.'));
    while (!stem.empty() && stem.back() == L' ') stem.pop_back();
    for (auto& c : stem) c = static_cast<wchar_t>(towupper(c));
    static const wchar_t* const kReserved[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* r : kReserved)
        if (stem == r) return true;
    // COM0-9 and LPT0-9, also with the superscript digits Windows treats alike.
    if (stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0)) {
        const wchar_t d = stem[3];
        return (d >= L'0' && d <= L'9') || d == 0xB9 || d == 0xB2 || d == 0xB3;
    }
    return false;
}

// Unicode general category Cf (format), the code points that matter in names.
bool IsFormatCharacter(wchar_t c) {
    return c == 0x00AD || c == 0x061C || c == 0x070F || c == 0x180E || (c >= 0x0600 && c <= 0x0605) || c == 0x06DD ||
           c == 0x08E2 || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

// Format characters beyond the first plane, as surrogate pairs: the tags
// U+E0001 and U+E0020-U+E007F, and the musical format signs U+1D173-U+1D17A.
bool IsFormatPair(wchar_t high, wchar_t low) {
    return (high == 0xDB40 && (low == 0xDC01 || (low >= 0xDC20 && low <= 0xDC7F))) ||
           (high == 0xD834 && low >= 0xDD73 && low <= 0xDD7A);
}

// Extensions Windows runs or a browser renders as a page of its own, upper
// case, each between spaces.
const wchar_t kActiveExtensions[] =
    L" HTML HTM SHTML SHTM XHTML XHT XHTM MHT MHTML SVG SVGZ XML XSL XSLT HTA JS MJS JSE VBS VBE WSF WSH "
    L"WSC WS EXE COM SCR PIF BAT CMD CPL MSI MSP MST MSC LNK URL REG PS1 PSM1 PSD1 PS1XML JAR DLL SYS OCX "
    L"INF SCF CHM HLP APPLICATION APPREF-MS GADGET WEBSITE XBAP SETTINGCONTENT-MS LIBRARY-MS SEARCH-MS "
    L"SEARCHCONNECTOR-MS ";

// Keeps only A-Z, a-z, 0-9 and - . _ ~ and writes every other byte as %XX in upper-case hex, so a
// space becomes %20 and é (C3 A9) becomes %C3%A9.
void AppendPercentEncoded(std::string& out, const std::string& utf8) {
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : utf8) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

}  // namespace

void AppendHtmlText(std::string& out, std::string_view utf8) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t size = utf8.size();
    for (size_t i = 0; i < size;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            case '\t':
            case '\n': out += static_cast<char>(c); break;
            // At the end of the text (i + 1 >= size) a CR counts as lone and becomes LF; before an
            // LF it is dropped so CRLF yields one LF.
            case '\r':
                if (i + 1 >= size || p[i + 1] != '\n') out += '\n';
                break;
            default:
                // The remaining C0 controls and DEL are dropped without any replacement.
                if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        const size_t n = Utf8Length(p + i, size - i);
        // Each rejected byte gets its own U+FFFD and the scan resumes at the next byte, so "\xC3A"
        // gives U+FFFD followed by "A".
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        // C1 controls (U+0080-U+009F) are dropped like C0 ones.
        if (!(n == 2 && c == 0xC2 && p[i + 1] < 0xA0)) out.append(utf8.data() + i, n);
        i += n;
    }
}

std::string HtmlText(std::string_view utf8) {
    std::string out;
    // The extra 16 bytes leave room for a few entity expansions before the string has to grow.
    out.reserve(utf8.size() + 16);
    AppendHtmlText(out, utf8);
    return out;
}

std::wstring SafeFileName(const std::wstring& name, size_t maxChars) {
    std::wstring safe;
    safe.reserve(name.size());
    // Format characters are removed before the other checks, so the trims and the reserved-name
    // test below see the name as it displays; each forbidden character becomes one underscore.
    for (wchar_t c : WithoutFormatCharacters(name)) safe += IsForbiddenNameChar(c) ? L'_' : c;
    // Unpaired surrogates cannot become UTF-8 file names in a link.
    for (size_t i = 0; i < safe.size(); ++i) {
        const wchar_t c = safe[i];
        // A high surrogate followed by a low one is a pair, kept by skipping over the low unit;
        // any other surrogate unit is replaced.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < safe.size() && safe[i + 1] >= 0xDC00 && safe[i + 1] <= 0xDFFF)
            ++i;
        else if (c >= 0xD800 && c <= 0xDFFF)
            safe[i] = L'_';
    }
    while (!safe.empty() && (safe.back() == L'.' || safe.back() == L' ')) safe.pop_back();
    // Stripping dots and spaces from both ends turns "..", "." or " " into an empty name, which
    // then becomes "file".
    size_t lead = 0;
    while (lead < safe.size() && (safe[lead] == L'.' || safe[lead] == L' ')) ++lead;
    safe.erase(0, lead);
    if (safe.empty()) safe = L"file";
    // The underscore keeps a device stem from surviving: "NUL.txt" becomes "_NUL.txt".
    if (IsReservedStem(safe)) safe.insert(0, L"_");
    // A floor of 16 leaves room for the longest extension kept (12 units) plus a stem of at least
    // 4.
    if (maxChars < 16) maxChars = 16;
    if (safe.size() > maxChars) {
        size_t dot = safe.rfind(L'.');
        // An extension is kept only when it is at most 12 units counting the dot; a longer tail is
        // cut as part of the stem. Example: maxChars 16 and "averyveryverylongname.jpeg" keep
        // ".jpeg" and the first 11 units, giving "averyveryve.jpeg".
        std::wstring ext = dot != std::wstring::npos && safe.size() - dot <= 12 ? safe.substr(dot) : L"";
        std::wstring stem = safe.substr(0, maxChars - ext.size());
        // A cut between a high and a low surrogate would leave an unpaired unit, so the high one
        // goes too; a stem left empty becomes "file".
        if (!stem.empty() && stem.back() >= 0xD800 && stem.back() <= 0xDBFF) stem.pop_back();
        while (!stem.empty() && (stem.back() == L'.' || stem.back() == L' ')) stem.pop_back();
        safe = (stem.empty() ? L"file" : stem) + ext;
    }
    return safe;
}

bool IsSafeFileName(const std::wstring& name) {
    // Passing name.size() + 16 keeps the length limit from changing anything, so a name compares
    // equal only when every other rule leaves it untouched.
    return !name.empty() && name != L"." && name != L".." && SafeFileName(name, name.size() + 16) == name;
}

std::wstring WithoutFormatCharacters(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (IsFormatCharacter(c)) continue;
        // Both units of a format pair are skipped; a high surrogate that starts no format pair is
        // kept, and its partner follows on the next iteration.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && IsFormatPair(c, text[i + 1])) {
            ++i;
            continue;
        }
        out += c;
    }
    return out;
}

std::string WithoutFormatCharacters(std::string_view utf8) {
    // Every format character above starts with one of these bytes; text
    // without them (ASCII, most CJK text) passes as it is.
    bool suspect = false;
    for (unsigned char c : utf8) {
        if (c == 0xC2 || c == 0xD8 || c == 0xDB || c == 0xDC || c == 0xE0 || c == 0xE1 || c == 0xE2 || c == 0xEF ||
            c == 0xF0 || c == 0xF3) {
            suspect = true;
            break;
        }
    }
    if (!suspect) return std::string(utf8);
    // Only text holding one of those lead bytes pays for the round trip through UTF-16.
    return ToUtf8(WithoutFormatCharacters(FromUtf8(std::string(utf8))));
}

bool HasActiveExtension(const std::wstring& name) {
    std::wstring folded = FoldedName(name);
    while (!folded.empty() && (folded.back() == L'.' || folded.back() == L' ')) folded.pop_back();
    const size_t dot = folded.rfind(L'.');
    // A leading dot (".js") counts as no extension, and so does a final dot.
    if (dot == std::wstring::npos || dot == 0 || dot + 1 == folded.size()) return false;
    // The extension is wrapped in spaces before the lookup, so "HT" cannot match inside " HTML ";
    // "photo.jpg.EXE" looks up " EXE ", which is listed.
    return wcsstr(kActiveExtensions, (L" " + folded.substr(dot + 1) + L" ").c_str()) != nullptr;
}

std::wstring CopyFileName(const std::wstring& given, const std::wstring& sourceFileName) {
    const std::wstring source = SafeFileName(sourceFileName);
    std::wstring name = given.empty() ? source : SafeFileName(given);
    const size_t sourceDot = source.rfind(L'.');
    const std::wstring sourceExt = sourceDot == std::wstring::npos || sourceDot == 0 ? L"" : source.substr(sourceDot);
    const size_t dot = name.rfind(L'.');
    const std::wstring ext = dot == std::wstring::npos || dot == 0 ? L"" : name.substr(dot);
    // The source's extension is appended whenever the name's last extension differs from it
    // ignoring case: given "report" and source "data.PDF" give "report.PDF", while "x.pdf" stays
    // as it is. An empty source extension adds nothing.
    if (!sourceExt.empty() && FoldedName(ext) != FoldedName(sourceExt)) name += sourceExt;
    // The test runs on the final name, so "page.html" becomes "page.html.txt".
    if (HasActiveExtension(name)) name += L".txt";
    return name;
}

std::wstring FoldedName(const std::wstring& name) {
    // NTFS compares names by its upper-case table, which is the simple
    // Unicode upper-case mapping (no locale rules, no length changes).
    std::wstring folded = name;
    if (!folded.empty()) {
        // The mapping is written in place into the copy, which has the same length as the input.
        const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.c_str(), static_cast<int>(name.size()),
                                    &folded[0], static_cast<int>(folded.size()), nullptr, nullptr, 0);
        // A failed call returns 0 and a length-changing mapping returns another count; both fall
        // back to towupper per unit, so the result keeps the input's length.
        if (n != static_cast<int>(name.size())) {
            folded = name;
            for (auto& c : folded) c = static_cast<wchar_t>(towupper(c));
        }
    }
    return folded;
}

std::string RelativeLink(int up, const std::vector<std::wstring>& names) {
    // A negative `up` or an empty list gives no link rather than a partial one.
    if (names.empty() || up < 0) return "";
    std::string link;
    for (int i = 0; i < up; ++i) link += "../";
    for (size_t i = 0; i < names.size(); ++i) {
        // One unsafe name empties the whole link, including the parts already built.
        if (!IsSafeFileName(names[i])) return "";
        if (i) link += '/';
        // Example: up 1 and {"files", "a b.png"} give "../files/a%20b.png".
        AppendPercentEncoded(link, ToUtf8(names[i]));
    }
    return link;
}

std::string LocalFileUrl(const std::wstring& path) {
    // The path needs a drive letter, a colon, a separator and at least one more character, so
    // "C:\" alone and relative or UNC paths return empty.
    if (path.size() < 4 || !iswalpha(path[0]) || path[1] != L':' || (path[2] != L'\\' && path[2] != L'/')) return "";
    std::string url = "file:///";
    url += static_cast<char>(path[0]);
    url += ':';
    std::wstring part;
    // The loop runs one past the end so the last part is flushed like the others; at i == 2 the
    // separator after the drive only adds "/".
    for (size_t i = 2; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == L'\\' || path[i] == L'/') {
            if (i > 2) {
                if (part.empty() || part == L"." || part == L"..") return "";
                AppendPercentEncoded(url, ToUtf8(part));
            }
            if (i < path.size()) url += '/';
            part.clear();
        } else {
            part += path[i];
        }
    }
    return url;
}

std::wstring C_UniqueNames::Take(const std::wstring& safeName) {
    // Folded forms are stored, so "A.png" after "a.png" counts as taken and becomes "A (2).png".
    if (m_taken.insert(FoldedName(safeName)).second) return safeName;
    const size_t dot = safeName.rfind(L'.');
    // A name whose only dot is its first character (".gitignore") has no extension here, so its
    // numbered form is ".gitignore (2)".
    const std::wstring stem = dot == std::wstring::npos || dot == 0 ? safeName : safeName.substr(0, dot);
    const std::wstring ext = dot == std::wstring::npos || dot == 0 ? L"" : safeName.substr(dot);
    // A candidate is recorded only when its folded form is free; n keeps counting until one is.
    for (unsigned n = 2;; ++n) {
        std::wstring candidate = stem + L" (" + std::to_wstring(n) + L")" + ext;
        if (m_taken.insert(FoldedName(candidate)).second) return candidate;
    }
}

std::string CspHashSource(std::string_view text) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    // Any nonzero NTSTATUS counts as failure, and every handle opened so far is closed before the
    // empty result is returned.
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return "";
    unsigned char digest[32] = {};
    BCRYPT_HASH_HANDLE hash = nullptr;
    NTSTATUS status = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
    if (status == 0) {
        status = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(text.data())),
                                static_cast<ULONG>(text.size()), 0);
        if (status == 0) status = BCryptFinishHash(hash, digest, sizeof(digest), 0);
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (status != 0) return "";
    static const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = "sha256-";
    // The 32 digest bytes make 11 groups of three, the last with only two bytes, so the base64
    // ends with one '=' and has 44 characters after "sha256-".
    for (size_t i = 0; i < sizeof(digest); i += 3) {
        const unsigned v =
            (digest[i] << 16) | ((i + 1 < 32 ? digest[i + 1] : 0) << 8) | (i + 2 < 32 ? digest[i + 2] : 0);
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < 32 ? kBase64[(v >> 6) & 63] : '=';
        out += i + 2 < 32 ? kBase64[v & 63] : '=';
    }
    return out;
}

}  // namespace tovel

namespace tovel {

void AppendJsString(std::string& out, std::string_view utf8, size_t maxBytes) {
    static const char kHex[] = "0123456789abcdef";
    auto unit = [&](unsigned u) {
        char escaped[6] = {'\\', 'u'};
        for (int k = 0; k < 4; ++k) escaped[2 + k] = kHex[(u >> (12 - 4 * k)) & 15];
        out.append(escaped, sizeof escaped);
    };
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    // The cut applies to the bytes scanned; a character that straddles it is handled where
    // Utf8Length fails.
    const size_t size = std::min(utf8.size(), maxBytes);
    out += '"';
    // Characters that stay as they are go out a run at a time (a search
    // index is megabytes of them); `kept` is where the current run began.
    size_t kept = 0, i = 0;
    auto escape = [&](unsigned u, size_t next) {
        out.append(utf8.data() + kept, i - kept);
        unit(u);
        kept = i = next;
    };
    while (i < size) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&')
                ++i;
            else
                escape(c, i + 1);
            continue;
        }
        const size_t n = Utf8Length(p + i, size - i);
        if (n == 0) {
            // A character cut by maxBytes ends the text; anything else is not UTF-8.
            if (size < utf8.size() && Utf8Length(p + i, utf8.size() - i) > 0) break;
            escape(0xFFFD, i + 1);
            continue;
        }
        unsigned cp = n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
        // C1 controls and the two line terminators JavaScript once took as
        // line ends are escaped; other characters stay UTF-8.
        if (cp < 0xA0 || cp == 0x2028 || cp == 0x2029)
            escape(cp, i + n);
        else
            i += n;
    }
    // Flushes the last run, including when the loop stopped early at a cut character.
    out.append(utf8.data() + kept, i - kept);
    out += '"';
}

}  // namespace tovel
