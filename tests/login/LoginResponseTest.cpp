// The sign-in page's answer: reading rules, the origin check, the bounds on
// the text and what one call of "msgBox" publishes.
#include "login/LoginResponse.h"

#include "base/Convert.h"
#include "base/LogCapture.h"
#include "host/UserRecord.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Converts wide text to UTF-8, so that SCOPED_TRACE and gtest messages can print the response or
// the addresses under test.
std::string Narrow(const wchar_t* text) { return tovel::ToUtf8(text); }

// A zero return from GetEnvironmentVariableW, which includes an unset variable, becomes "<unset>".
// It can therefore never equal an expected value such as "before", "0" or an id.
std::wstring Env(const wchar_t* name) {
    wchar_t buffer[512] = {};
    DWORD n = GetEnvironmentVariableW(name, buffer, 512);
    return n ? std::wstring(buffer, n) : std::wstring(L"<unset>");
}

// One row of the reading table: the input text, whether ParseLoginResponse should return true, and
// the four fields expected afterwards. A field the text does not supply is expected at 0 or empty.
struct ResponseCase {
    const wchar_t* text;
    bool parses;
    int64_t userId;
    int64_t sexCode;
    const wchar_t* loginName;
    const wchar_t* displayName;
};

// Fractions and exponents such as 12345.0, 1.2345e4 and 12345E0 all expect 0, although their value
// is 12345. Only integer literals, booleans and numeric strings set an integer here. A string is
// read by its leading signed digits after blanks, so "  -42abc" gives -42. Values beyond 32 bits
// and past 2^53 keep every digit.
TEST(LoginResponse, ReadingRules) {
    const ResponseCase cases[] = {
        {L"{\"tamviid\":12345,\"sex\":1,\"loginName\":\"zhang.san\",\"displayName\":\"张三\"}", true, 12345, 1,
         L"zhang.san", L"张三"},
        // integers: strings, booleans, fractions, exponents, signs, 64-bit values
        {L"{\"tamviid\":\"12345\"}", true, 12345, 0, L"", L""},
        {L"{\"tamviid\":\"  -42abc\"}", true, -42, 0, L"", L""},
        {L"{\"tamviid\":\"abc\"}", true, 0, 0, L"", L""},
        {L"{\"tamviid\":12345.0}", true, 0, 0, L"", L""},
        {L"{\"tamviid\":1.2345e4}", true, 0, 0, L"", L""},
        {L"{\"tamviid\":12345E0}", true, 0, 0, L"", L""},
        {L"{\"tamviid\":true,\"sex\":false}", true, 1, 0, L"", L""},
        {L"{\"tamviid\":null,\"sex\":[1]}", true, 0, 0, L"", L""},
        {L"{\"tamviid\":-5}", true, -5, 0, L"", L""},
        {L"{\"tamviid\":4294967296}", true, 4294967296LL, 0, L"", L""},
        {L"{\"tamviid\":9007199254740993}", true, 9007199254740993LL, 0, L"", L""},
        {L"{\"sex\":65537}", true, 0, 65537, L"", L""},
        // member names in any case; the first match wins; nested members do not count
        {L"{\"TAMVIID\":7,\"SEX\":2,\"LOGINNAME\":\"a\",\"DisplayName\":\"b\"}", true, 7, 2, L"a", L"b"},
        {L"{\"tamviid\":1,\"TamviId\":2}", true, 1, 0, L"", L""},
        {L"{\"x\":{\"tamviid\":9},\"s\":\"{\\\"tamviid\\\":8\",\"tamviid\":3.5}", true, 0, 0, L"", L""},
        {L"{\"a\":[1,{\"b\":2}],\"tamviid\":77}", true, 77, 0, L"", L""},
        // strings: non-strings are empty, escapes decoded, a missing display name stays empty
        {L"{\"tamviid\":1,\"loginName\":5,\"displayName\":null}", true, 1, 0, L"", L""},
        {L"{\"tamviid\":1,\"loginName\":\"zs\"}", true, 1, 0, L"zs", L""},
        {L"{\"loginName\":\"a\\tb\\n\\u5f20\\q\\/\"}", true, 0, 0, L"a\tb\n张q/", L""},
        // leading blanks and control bytes are skipped; other values parse as non-objects
        {L" \t\r\n{\"tamviid\":5}", true, 5, 0, L"", L""},
        {L"[1,2]", true, 0, 0, L"", L""},
        {L"12345", true, 0, 0, L"", L""},
        // not JSON
        {L"", false, 0, 0, L"", L""},
        {L"   \t ", false, 0, 0, L"", L""},
        {L"{\"tamviid\":", false, 0, 0, L"", L""},
        {L"tamviid=12345", false, 0, 0, L"", L""},
    };
    // Each case parses into a fresh LoginResponse. Refused texts are still checked field by field,
    // so a failed parse must leave every field at 0 or empty.
    for (const ResponseCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "text: " << Narrow(c.text));
        LoginResponse r;
        EXPECT_EQ(ParseLoginResponse(c.text, r), c.parses);
        EXPECT_EQ(r.userId, c.userId);
        EXPECT_EQ(r.sexCode, c.sexCode);
        EXPECT_EQ(r.loginName, c.loginName);
        EXPECT_EQ(r.displayName, c.displayName);
    }
}

TEST(LoginResponse, OversizedOrDeepTextIsRefused) {
    LoginResponse r;
    // 100000 open brackets: refused for depth and length alike, with nothing to close them.
    std::wstring deep(100000, L'[');
    EXPECT_FALSE(ParseLoginResponse(deep, r));
    // The outer object is one level and the brackets add kMaxLoginResponseDepth more. One level
    // past the limit is enough to refuse an otherwise valid text that still carries tamviid.
    std::wstring nested = L"{\"tamviid\":5,\"x\":" + std::wstring(kMaxLoginResponseDepth, L'[') +
                          std::wstring(kMaxLoginResponseDepth, L']') + L"}";
    EXPECT_FALSE(ParseLoginResponse(nested, r));
    // The padding alone is kMaxLoginResponseChars long, and the member text around it pushes the
    // whole response past the character limit.
    std::wstring padded = L"{\"tamviid\":5,\"pad\":\"" + std::wstring(kMaxLoginResponseChars, L'x') + L"\"}";
    EXPECT_FALSE(ParseLoginResponse(padded, r));
    // Brackets inside strings do not count as nesting.
    std::wstring quoted = L"{\"tamviid\":5,\"x\":\"" + std::wstring(1000, L'[') + L"\"}";
    // The 1000 brackets sit inside a string value, so the text parses and tamviid is still read.
    EXPECT_TRUE(ParseLoginResponse(quoted, r));
    EXPECT_EQ(r.userId, 5);
}

// Each of 5000 rounds takes one of two valid seeds and applies 1 to 8 random edits: replacing,
// inserting or deleting one character from an alphabet of JSON punctuation, digits, escape letters
// and a few odd characters. The parser must return on every text; the only checks are the two
// counts at the end.
TEST(LoginResponse, MutatedResponsesNeverCrash) {
    const std::wstring seeds[] = {
        L"{\"tamviid\":12345,\"sex\":1,\"loginName\":\"zhang\",\"displayName\":\"张三\"}",
        L"{\"TAMVIID\":\"-5\",\"x\":[{\"y\":\"\\u5f20\\n\"}],\"displayName\":null}",
    };
    // The terminating null is part of the array, so the index range below is sizeof minus one to
    // keep it out of the choices.
    const wchar_t alphabet[] = L"{}[]\":,\\u0123456789.eE+-tfn \t张\x1\xd800";
    // A fixed seed makes every run produce the same 5000 texts, so a crash repeats.
    std::mt19937 rng(20261216);
    int parsed = 0;
    for (int round = 0; round < 5000; ++round) {
        std::wstring text = seeds[round % 2];
        int edits = 1 + static_cast<int>(rng() % 8);
        // The empty() check matters because a text cut down to nothing would make rng() %
        // text.size() divide by zero.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            size_t at = rng() % text.size();
            wchar_t c = alphabet[rng() % (sizeof(alphabet) / sizeof(wchar_t) - 1)];
            // Picks one of three edits with equal weight: 0 replaces, 1 inserts before `at`, 2
            // deletes.
            switch (rng() % 3) {
            case 0: text[at] = c; break;
            case 1: text.insert(at, 1, c); break;
            default: text.erase(at, 1); break;
            }
        }
        LoginResponse r;
        if (ParseLoginResponse(text, r)) ++parsed;
    }
    // Both kinds of outcome were exercised.
    EXPECT_GT(parsed, 100);
    // With 5000 rounds, at least 101 texts must parse and at least 101 must be refused.
    EXPECT_LT(parsed, 4900);
}

// A pair of addresses and whether IsSameOrigin must call them the same origin; each pair is
// checked in both orders.
struct OriginCase {
    const wchar_t* a;
    const wchar_t* b;
    bool same;
};

// For http and https, the scheme and host are compared without regard to case, and an explicit
// default port (443, 80) equals no port. User info, path, query and fragment are ignored. The user
// info ignores "evil.example/@host" and the backslash variant, whose host is not "host". File
// addresses compare their whole path without regard to case, ignoring query and fragment. An empty
// address or about:blank never matches, not even itself.
TEST(LoginResponse, OriginCheck) {
    const OriginCase cases[] = {
        {L"https://im.tamvi.example/tovel/login/", L"https://im.tamvi.example/other?x=1#y", true},
        {L"https://im.tamvi.example/", L"HTTPS://IM.Tamvi.Example:443/a", true},
        {L"http://host/", L"http://host:80", true},
        {L"https://user:pw@host/", L"https://host/", true},
        {L"https://host/", L"http://host/", false},
        {L"https://host/", L"https://host:8443/", false},
        {L"https://host/", L"https://host.evil.example/", false},
        {L"https://host/", L"https://evil.example/@host/", false},
        {L"https://host/", L"https://evil.example\\@host/", false},
        {L"https://host/", L"about:blank", false},
        {L"https://host/", L"", false},
        {L"", L"", false},
        {L"https://[::1]:8080/", L"https://[::1]:8080/x", true},
        {L"file:///C:/Tovel/login.html", L"file:///c:/tovel/LOGIN.html?x#y", true},
        {L"file:///C:/Tovel/login.html", L"file:///C:/Tovel/other.html", false},
        {L"file:///C:/Tovel/login.html", L"https://host/", false},
    };
    for (const OriginCase& c : cases) {
        SCOPED_TRACE(testing::Message() << Narrow(c.a) << " vs " << Narrow(c.b));
        EXPECT_EQ(IsSameOrigin(c.a, c.b), c.same);
        // Swapping the arguments must give the same answer, so the check is symmetric.
        EXPECT_EQ(IsSameOrigin(c.b, c.a), c.same);
    }
}

// Before each test, both published variables are set to "before" and the global user record is
// cleared, so every test sees exactly what its calls changed. m_log collects the log text written
// during the test.
class LoginCall : public testing::Test {
protected:
    const std::wstring kLoginUrl = L"https://im.tamvi.example/tovel/login/";
    void SetUp() override {
        SetEnvironmentVariableW(L"$(LoginId)", L"before");
        SetEnvironmentVariableW(L"$(LoginName)", L"before");
        CurrentUserRecord() = UserRecord{};
    }
    tovel::LogCapture m_log;
};

// The page address carries a query ("?step=2") but is still the login page's origin. sex 65537 is
// 0x10001, so keeping its low 16 bits stores 1 in wSexCode.
TEST_F(LoginCall, SignedInPublishesTokensAndCurrentUser) {
    EXPECT_EQ(HandleLoginCall(L"{\"tamviid\":12345,\"sex\":65537,\"loginName\":\"zs\",\"displayName\":\"张三\"}",
                              kLoginUrl + L"?step=2", kLoginUrl),
              LoginCallResult::SignedIn);
    EXPECT_EQ(Env(L"$(LoginId)"), L"12345");
    EXPECT_EQ(Env(L"$(LoginName)"), L"zs");
    const UserRecord& user = CurrentUserRecord();
    EXPECT_EQ(user.dwUserId, 12345u);
    EXPECT_EQ(user.wSexCode, 1);  // low 16 bits
    EXPECT_STREQ(user.szLoginName, L"zs");
    EXPECT_STREQ(user.szDisplayName, L"张三");
    // The log records that the call arrived and the raw response text it carried.
    EXPECT_NE(m_log.Text().find(L"[jsMsgBox L"), std::wstring::npos);
    EXPECT_NE(m_log.Text().find(L"Respone: {\"tamviid\":12345"), std::wstring::npos);
}

// The id is cut to its low 32 bits before use. -5 becomes 2^32 - 5 = 4294967291. 4294967296
// becomes 0, and 4294967297 becomes 1. A resulting 0, including the 0 read from 12345.0, counts as
// not signed in. LoginId is still published in every row.
TEST_F(LoginCall, IdsByTheirLow32Bits) {
    struct {
        const wchar_t* text;
        LoginCallResult result;
        const wchar_t* loginId;
    } cases[] = {
        {L"{\"tamviid\":-5,\"loginName\":\"n\"}", LoginCallResult::SignedIn, L"4294967291"},
        {L"{\"tamviid\":4294967296,\"loginName\":\"n\"}", LoginCallResult::NotSignedIn, L"0"},
        {L"{\"tamviid\":4294967297,\"loginName\":\"n\"}", LoginCallResult::SignedIn, L"1"},
        {L"{\"tamviid\":0,\"loginName\":\"n\"}", LoginCallResult::NotSignedIn, L"0"},
        {L"{\"tamviid\":12345.0,\"loginName\":\"n\"}", LoginCallResult::NotSignedIn, L"0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        // All rows run in one test, so the record is cleared for each row; the variables are
        // simply overwritten by every call.
        CurrentUserRecord() = UserRecord{};
        EXPECT_EQ(HandleLoginCall(c.text, kLoginUrl, kLoginUrl), c.result);
        EXPECT_EQ(Env(L"$(LoginId)"), c.loginId);
        EXPECT_EQ(Env(L"$(LoginName)"), L"n");  // overwritten even when not signed in
        // When the row signs in, the expected record id is the expected LoginId text read back as
        // an unsigned number; otherwise the record must stay 0.
        EXPECT_EQ(CurrentUserRecord().dwUserId,
                  c.result == LoginCallResult::SignedIn ? std::wcstoul(c.loginId, nullptr, 10) : 0u);
    }
}

// Non-JSON and empty text give NotParsed. A valid sign-in from another host, from plain http
// instead of https, or from about:blank gives WrongPage. None of these five calls touches the
// variables or the user record. A refused page is logged with its address in quotes.
TEST_F(LoginCall, UnparsableOrForeignCallsChangeNothing) {
    const wchar_t* valid = L"{\"tamviid\":12345,\"loginName\":\"zs\"}";
    EXPECT_EQ(HandleLoginCall(L"not json", kLoginUrl, kLoginUrl), LoginCallResult::NotParsed);
    EXPECT_EQ(HandleLoginCall(L"", kLoginUrl, kLoginUrl), LoginCallResult::NotParsed);
    EXPECT_EQ(HandleLoginCall(valid, L"https://evil.example/tovel/login/", kLoginUrl), LoginCallResult::WrongPage);
    EXPECT_EQ(HandleLoginCall(valid, L"http://im.tamvi.example/tovel/login/", kLoginUrl), LoginCallResult::WrongPage);
    EXPECT_EQ(HandleLoginCall(valid, L"about:blank", kLoginUrl), LoginCallResult::WrongPage);
    EXPECT_EQ(Env(L"$(LoginId)"), L"before");
    EXPECT_EQ(Env(L"$(LoginName)"), L"before");
    EXPECT_EQ(CurrentUserRecord().dwUserId, 0u);
    EXPECT_NE(m_log.Text().find(L"Ignored a response from \"https://evil.example/tovel/login/\""), std::wstring::npos);
}

// A page on https may answer for an http login address on the same host when the ports match,
// counting 443 and 80 as the defaults. Any other port pairing, host, scheme or an empty page
// address is refused. A null page means the engine gave no address, and then only the configured
// login address must be usable.
TEST_F(LoginCall, WhichPagesMayAnswerForTheLoginAddress) {
    const wchar_t* signIn = L"{\"tamviid\":12345,\"loginName\":\"zs\"}";
    struct {
        const wchar_t* page;  // null: the web engine cannot tell the page's address
        const wchar_t* login;
        LoginCallResult result;
    } cases[] = {
        // A server that moves its sign-in page to https on the same host.
        {L"https://sso.example/login/done", L"http://sso.example/login/", LoginCallResult::SignedIn},
        {L"https://SSO.example:443/x", L"http://sso.example:80/", LoginCallResult::SignedIn},
        {L"https://sso.example:8080/x", L"http://sso.example:8080/", LoginCallResult::SignedIn},
        {L"https://sso.example/", L"http://sso.example:8080/", LoginCallResult::WrongPage},
        {L"https://sso.example:8443/", L"http://sso.example/", LoginCallResult::WrongPage},
        {L"https://evil.example/", L"http://sso.example/", LoginCallResult::WrongPage},
        {L"https://sso.example.evil.example/", L"http://sso.example/", LoginCallResult::WrongPage},
        // Never downgraded, never another scheme.
        {L"http://sso.example/", L"https://sso.example/", LoginCallResult::WrongPage},
        {L"ftp://sso.example/", L"http://sso.example/", LoginCallResult::WrongPage},
        {L"", L"http://sso.example/", LoginCallResult::WrongPage},
        // Without the page's address only the configured address is checked.
        {nullptr, L"https://sso.example/login/", LoginCallResult::SignedIn},
        {nullptr, L"file:///C:/Tovel/login.html", LoginCallResult::SignedIn},
        {nullptr, L"", LoginCallResult::WrongPage},
        {nullptr, L"about:blank", LoginCallResult::WrongPage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.page ? c.page : L"(no page address)") + " for " + Narrow(c.login));
        CurrentUserRecord() = UserRecord{};
        SetEnvironmentVariableW(L"$(LoginId)", L"before");
        // Each row resets the record, the id variable and the log, so the log check below sees
        // only this row's messages.
        m_log.Clear();
        // An absent optional models an engine that cannot report the page address; it differs from
        // a present empty string, which is refused.
        std::optional<std::wstring> page;
        if (c.page) page = c.page;
        EXPECT_EQ(HandleLoginCall(signIn, page, c.login), c.result);
        const bool signedIn = c.result == LoginCallResult::SignedIn;
        // LoginId becomes "12345" only on sign-in; every refused row leaves the "before" set just
        // above.
        EXPECT_EQ(Env(L"$(LoginId)"), signedIn ? L"12345" : L"before");
        EXPECT_EQ(CurrentUserRecord().dwUserId, signedIn ? 12345u : 0u);
        // The unchecked page is said in the log.
        EXPECT_EQ(m_log.Text().find(L"cannot tell the page's address") != std::wstring::npos, c.page == nullptr)
            << Narrow(m_log.Text().c_str());
    }
}

}  // namespace
