#pragma once
// The sign-in page's answer: the JSON text it passes to the script function
// "msgBox", and what the login window does with it.
//
// Members of the top-level object, matched without regard to case (the first
// match wins): "tamviid" and "sex" read as integers, "loginName" and
// "displayName" as strings. Integers: a number without fraction or exponent
// gives its 64-bit value, true gives 1, a string gives the decimal number at
// its start; anything else gives 0.
#include <cstdint>
#include <optional>
#include <string>

struct LoginResponse {
    int64_t userId = 0;
    int64_t sexCode = 0;
    std::wstring loginName;
    std::wstring displayName;
};

// Limits on the page's text: it describes one user, so anything larger or
// deeper than this is not a sign-in answer and is refused before parsing.
constexpr size_t kMaxLoginResponseChars = 64 * 1024;
constexpr int kMaxLoginResponseDepth = 32;

// False when the text is too large, too deeply nested or not one JSON value.
[[nodiscard]] bool ParseLoginResponse(const std::wstring& text, LoginResponse& response);

// Scheme, host and port of an absolute URL, lower-cased, port always given
// ("https://host:443"); empty when the URL has no host.
std::wstring UrlOrigin(const std::wstring& url);
// True when both URLs have an origin and it is the same; local pages
// ("file:///...") have none and match only the same document.
bool IsSameOrigin(const std::wstring& a, const std::wstring& b);
// True when the page at `pageUrl` may answer for the sign-in page at
// `loginUrl`: the same origin, or the same host moved from http to https (a
// server that upgrades its sign-in page), on the default ports or on the same
// port. Never the other way round.
bool IsLoginPageOrigin(const std::wstring& pageUrl, const std::wstring& loginUrl);

enum class LoginCallResult {
    WrongPage,    // the call did not come from the sign-in page's origin: ignored
    NotParsed,    // not a JSON answer: nothing changed
    NotSignedIn,  // user id 0: login tokens set, window stays open
    SignedIn,     // tokens and current user set; the window closes with 1
};

// One call of "msgBox": logs the text, checks that `pageUrl` (the page that
// called) may answer for `loginUrl`, parses the answer, publishes the login
// tokens and, for a non-zero id, records the current user. Without `pageUrl`
// (a web engine that cannot tell the page's address) the call is logged as
// unchecked and only `loginUrl` must be an address with an origin.
LoginCallResult HandleLoginCall(const std::wstring& text, const std::optional<std::wstring>& pageUrl,
                                const std::wstring& loginUrl);
