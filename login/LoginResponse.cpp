/*
 * Turns the sign-in page's text into a LoginResponse and decides whether the calling page may
 * answer at all. ParseLoginResponse skips leading control characters, PrepareJsonText rewrites
 * unknown escapes and limits nesting, and cJSON parses the result. MemberSources then scans the
 * same prepared text again, so that ReadInteger can see how each top-level number was written.
 * UrlOrigin and LocalDocument reduce addresses to comparable strings for IsSameOrigin and
 * IsLoginPageOrigin. HandleLoginCall runs the origin check, the parse and the publishing of tokens
 * and user, in that order.
 */
#include "login/LoginResponse.h"

#include "base/Convert.h"
#include "base/Log.h"
#include "base/PathTokens.h"
#include "host/UserRecord.h"

#include <cJSON.h>

#include <algorithm>

#include <cstdlib>
#include <cwctype>
#include <memory>
#include <vector>

namespace {

// Lets unique_ptr free the parsed tree with cJSON_Delete on every return path.
struct JsonDeleter {
    void operator()(cJSON* item) const { cJSON_Delete(item); }
};

// Prepares the page's UTF-8 text for the parser: an escaped character that
// JSON does not define stands for itself (the backslash is dropped), and the
// nesting depth is checked. False when the text nests too deeply.
bool PrepareJsonText(const std::string& in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    // Brackets are counted only outside strings, so "[" inside a value does not count. For
    // example, `{"a":[{}]}` reaches depth 3, and 33 unclosed openers make this return false.
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (inString) {
            // A known escape is copied as both characters and the next character is skipped, so
            // `\"` does not end the string. A backslash that is the last character falls through
            // and is copied alone.
            if (c == '\\' && i + 1 < in.size()) {
                char next = in[i + 1];
                if (std::string("\"\\/bfnrtu").find(next) == std::string::npos) {
                    out += next;  // "\q" reads as "q"
                    ++i;
                    continue;
                }
                out += c;
                out += next;
                ++i;
                continue;
            }
            if (c == '"') inString = false;
            out += c;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxLoginResponseDepth) return false;
        } else if (c == '}' || c == ']') {
            --depth;
        }
        out += c;
    }
    return true;
}

// Skips the four JSON whitespace characters and returns the first index past them, or s.size().
size_t SkipBlank(const std::string& s, size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    return i;
}

// Returns the index just after the closing quote. A backslash skips the character after it, so
// `\"` does not end the string. An unterminated string returns s.size().
size_t SkipString(const std::string& s, size_t i) {  // i at the opening quote
    for (++i; i < s.size(); ++i) {
        if (s[i] == '\\')
            ++i;
        else if (s[i] == '"')
            return i + 1;
    }
    return s.size();
}

// Returns the end of the value starting at i. A string ends after its quote. An object or array
// ends after its matching bracket, with strings inside skipped whole. Any other value ends at a
// delimiter or blank. For example, "[1,[2]]," ends before the comma, and so does "42,".
size_t SkipValue(const std::string& s, size_t i) {
    if (i >= s.size()) return i;
    if (s[i] == '"') return SkipString(s, i);
    if (s[i] == '{' || s[i] == '[') {
        int depth = 0;
        while (i < s.size()) {
            char c = s[i];
            if (c == '"') {
                i = SkipString(s, i);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if (c == '}' || c == ']') {
                if (--depth == 0) return i + 1;
            }
            ++i;
        }
        return i;
    }
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\t' && s[i] != '\n' &&
           s[i] != '\r')
        ++i;
    return i;
}

// The source text of each member value of the top-level object, in member
// order; the parser keeps only a number's value, but the reading rules depend
// on how the number was written. The text has already been parsed, so it is
// well formed up to the end of the object.
std::vector<std::string> MemberSources(const std::string& s, size_t start) {
    std::vector<std::string> values;
    size_t i = SkipBlank(s, start);
    if (i >= s.size() || s[i] != '{') return values;
    i = SkipBlank(s, i + 1);
    // The scan stops at the first key that is not a string, or at a missing colon or comma.
    // Members after that point get no source, and ReadInteger reads them as 0.
    while (i < s.size() && s[i] == '"') {
        i = SkipBlank(s, SkipString(s, i));
        if (i >= s.size() || s[i] != ':') break;
        i = SkipBlank(s, i + 1);
        size_t end = SkipValue(s, i);
        values.push_back(s.substr(i, end - i));
        i = SkipBlank(s, end);
        if (i >= s.size() || s[i] != ',') break;
        i = SkipBlank(s, i + 1);
    }
    return values;
}

// strtoll reads base 10 and stops at the first non-digit, so "12ab" gives 12 and "ab" gives 0.
// Out-of-range text is clamped to the 64-bit limits, and a null pointer gives 0.
int64_t LeadingNumber(const char* text) { return text ? static_cast<int64_t>(strtoll(text, nullptr, 10)) : 0; }

int64_t ReadInteger(const cJSON* object, const char* name, const std::vector<std::string>& sources) {
    const cJSON* item = cJSON_GetObjectItem(object, name);  // case-insensitive, first match
    if (!item) return 0;
    if (cJSON_IsTrue(item)) return 1;
    if (cJSON_IsString(item)) return LeadingNumber(item->valuestring);
    // false, null, arrays and objects all give 0.
    if (!cJSON_IsNumber(item)) return 0;
    size_t index = 0;
    // The item's position among the parsed members picks its source text. Both cJSON and
    // MemberSources keep members, duplicates included, in text order.
    for (const cJSON* child = object->child; child && child != item; child = child->next) ++index;
    if (index >= sources.size()) return 0;
    const std::string& written = sources[index];
    // A number written "5.0" or "1e2" gives 0 rather than its value. "-7" gives -7.
    if (written.find_first_of(".eE") != std::string::npos) return 0;
    return LeadingNumber(written.c_str());
}

std::wstring ReadString(const cJSON* object, const char* name) {
    const cJSON* item = cJSON_GetObjectItem(object, name);
    // A missing member or any non-string value gives an empty string.
    if (!cJSON_IsString(item) || !item->valuestring) return std::wstring();
    return tovel::FromUtf8(item->valuestring);
}

}  // namespace

bool ParseLoginResponse(const std::wstring& text, LoginResponse& response) {
    // The response is reset first, so every false return leaves zeros and empty strings behind.
    response = LoginResponse();
    // The limit counts wide characters of the input, before conversion to UTF-8.
    if (text.size() > kMaxLoginResponseChars) return false;
    std::string utf8;
    YvoWByte2UTF8(text.c_str(), utf8);
    size_t start = 0;
    // Skips leading bytes 1 through 32 (control characters and space). A zero byte is not skipped.
    while (start < utf8.size() && static_cast<unsigned char>(utf8[start]) >= 1 &&
           static_cast<unsigned char>(utf8[start]) <= 32)
        ++start;
    std::string json;
    if (!PrepareJsonText(utf8.substr(start), json)) return false;
    std::unique_ptr<cJSON, JsonDeleter> root(cJSON_ParseWithLength(json.c_str(), json.size()));
    if (!root) return false;
    // The member sources come from the prepared text, the same text cJSON parsed, so escapes were
    // rewritten identically for both.
    std::vector<std::string> sources = MemberSources(json, 0);
    response.userId = ReadInteger(root.get(), "tamviid", sources);
    response.sexCode = ReadInteger(root.get(), "sex", sources);
    response.loginName = ReadString(root.get(), "loginName");
    response.displayName = ReadString(root.get(), "displayName");
    return true;
}

std::wstring UrlOrigin(const std::wstring& url) {
    size_t colon = url.find(L':');
    if (colon == std::wstring::npos || colon == 0) return std::wstring();
    std::wstring scheme;
    for (size_t i = 0; i < colon; ++i) {
        wchar_t c = url[i];
        if (!(iswalnum(c) || c == L'+' || c == L'-' || c == L'.') || c > 0x7F) return std::wstring();
        scheme += static_cast<wchar_t>(towlower(c));
    }
    if (url.compare(colon + 1, 2, L"//") != 0) return std::wstring();
    size_t hostStart = colon + 3;
    // The authority ends at the first "/", "\", "?" or "#", or at the end of the URL.
    size_t hostEnd = url.find_first_of(L"/\\?#", hostStart);
    if (hostEnd == std::wstring::npos) hostEnd = url.size();
    std::wstring authority = url.substr(hostStart, hostEnd - hostStart);
    size_t at = authority.rfind(L'@');
    // Drops user information up to the last "@", so only host and port remain.
    if (at != std::wstring::npos) authority.erase(0, at + 1);
    std::wstring host, port;
    // A bracketed IPv6 host keeps its brackets. Anything after "]" other than ":port" makes the
    // URL have no origin.
    if (!authority.empty() && authority[0] == L'[') {
        size_t close = authority.find(L']');
        if (close == std::wstring::npos) return std::wstring();
        host = authority.substr(0, close + 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != L':') return std::wstring();
            port = authority.substr(close + 2);
        }
    } else {
        // Without a colon, rfind gives npos and the whole authority becomes the host with no port.
        size_t portColon = authority.rfind(L':');
        host = authority.substr(0, portColon);
        if (portColon != std::wstring::npos) port = authority.substr(portColon + 1);
    }
    if (host.empty()) return std::wstring();
    for (wchar_t& c : host) c = static_cast<wchar_t>(towlower(c));
    for (wchar_t c : port)
        if (c < L'0' || c > L'9') return std::wstring();
    // A default port is filled in only for http and https. Another scheme without a port ends in
    // "host:".
    if (port.empty()) {
        if (scheme == L"https")
            port = L"443";
        else if (scheme == L"http")
            port = L"80";
    } else {
        // Leading zeros are removed but one digit is kept: "0080" becomes "80" and "000" becomes
        // "0".
        port.erase(0, std::min(port.find_first_not_of(L'0'), port.size() - 1));
    }
    return scheme + L"://" + host + L":" + port;
}

namespace {

// A local page ("file:///C:/Tovel/login.html") has no host: only the same
// document counts, whatever its query or fragment.
std::wstring LocalDocument(const std::wstring& url) {
    if (url.size() < 8 || _wcsnicmp(url.c_str(), L"file:///", 8) != 0) return std::wstring();
    std::wstring document = url.substr(0, url.find_first_of(L"?#"));
    for (wchar_t& c : document) c = c == L'\\' ? L'/' : static_cast<wchar_t>(towlower(c));
    return document;
}

}  // namespace

bool IsSameOrigin(const std::wstring& a, const std::wstring& b) {
    std::wstring origin = UrlOrigin(a);
    // When a has an origin, b must have the same one. Otherwise both must be the same non-empty
    // local document, so two addresses with neither never match.
    if (!origin.empty()) return origin == UrlOrigin(b);
    std::wstring document = LocalDocument(a);
    return !document.empty() && document == LocalDocument(b);
}

bool IsLoginPageOrigin(const std::wstring& pageUrl, const std::wstring& loginUrl) {
    if (IsSameOrigin(pageUrl, loginUrl)) return true;
    // Origins read "scheme://host:port".
    std::wstring page = UrlOrigin(pageUrl), login = UrlOrigin(loginUrl);
    const std::wstring http = L"http://", https = L"https://";
    // Only an http sign-in address answered from an https page qualifies here, never the reverse.
    if (login.compare(0, http.size(), http) != 0 || page.compare(0, https.size(), https) != 0) return false;
    std::wstring loginHostPort = login.substr(http.size()), pageHostPort = page.substr(https.size());
    size_t loginColon = loginHostPort.rfind(L':'), pageColon = pageHostPort.rfind(L':');
    if (loginColon == std::wstring::npos || pageColon == std::wstring::npos) return false;
    // Equal colon positions plus equal prefixes mean the host strings are identical.
    if (loginHostPort.compare(0, loginColon, pageHostPort, 0, pageColon) != 0 || loginColon != pageColon) return false;
    std::wstring loginPort = loginHostPort.substr(loginColon + 1), pagePort = pageHostPort.substr(pageColon + 1);
    return loginPort == pagePort || (loginPort == L"80" && pagePort == L"443");
}

LoginCallResult HandleLoginCall(const std::wstring& text, const std::optional<std::wstring>& pageUrl,
                                const std::wstring& loginUrl) {
    YVO_LOG_AT("jsMsgBox", L"Respone: %s\n", text.c_str());
    // Only the configured sign-in page may name the user.
    if (pageUrl) {
        if (!IsLoginPageOrigin(*pageUrl, loginUrl)) {
            YVO_LOG_AT("jsMsgBox", L"Ignored a response from \"%s\": not the login page", pageUrl->c_str());
            return LoginCallResult::WrongPage;
        }
    } else {
        // The view refuses link clicks, so the page is the configured one or
        // where its own forms and scripts led; that much cannot be checked here.
        YVO_LOG_AT("jsMsgBox",
                   L"The web engine cannot tell the page's address (jsGetWebView or wkeGetURL missing): "
                   L"checking only the configured login address \"%s\"",
                   loginUrl.c_str());
        if (!IsSameOrigin(loginUrl, loginUrl)) {
            YVO_LOG_AT("jsMsgBox", L"Ignored a response: the login address has no origin");
            return LoginCallResult::WrongPage;
        }
    }
    LoginResponse response;
    if (!ParseLoginResponse(text, response)) return LoginCallResult::NotParsed;

    // Only the low 32 bits are kept. An id of 4294967296 becomes 0 and gives NotSignedIn, and -1
    // becomes 4294967295.
    unsigned long userId = static_cast<uint32_t>(response.userId);
    // Tokens are published before the zero check, so a NotSignedIn answer also sets them, with id
    // 0.
    SetLoginTokens(response.loginName.c_str(), userId);
    if (userId == 0) return LoginCallResult::NotSignedIn;
    // The sex code keeps only its low 16 bits.
    SetCurrentUser(userId, static_cast<uint16_t>(response.sexCode), response.loginName.c_str(),
                   response.displayName.c_str());
    return LoginCallResult::SignedIn;
}
