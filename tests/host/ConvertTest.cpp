/*
 * Tests the string conversion helpers between wide strings, UTF-8 and the ANSI code page. Each
 * table case is converted every way and compared byte for byte, and separate tests check what
 * empty, null and malformed input leave in the output and return.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "base/Convert.h"

namespace {

TEST(Convert, RunsWithChineseAnsiCodePage) {
    // The whole test suite runs under a zh_CN locale; several conversions depend on it.
    EXPECT_EQ(GetACP(), 936u);
}

// Each return value must equal the output's length in units of its own type: bytes for narrow
// strings and wchar_t for wide ones. The surrogate-pair case therefore counts four wide units.
TEST(Convert, RoundTripsThroughEveryEncoding) {
    struct Case {
        const wchar_t* wide;
        const char* utf8;
        const char* gbk;  // nullptr: not representable in code page 936
    } cases[] = {
        {L"abc", "abc", "abc"},
        {L"中文", "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},
        {L"a\U0001F600b",
         "a\xF0\x9F\x98\x80"
         "b",
         nullptr},  // surrogate pair
    };
    for (const auto& c : cases) {
        std::string utf8;
        EXPECT_EQ(YvoWByte2UTF8(c.wide, utf8), static_cast<int>(strlen(c.utf8)));
        EXPECT_EQ(utf8, c.utf8);
        std::wstring wide;
        EXPECT_EQ(YvoUTF8toWByte(c.utf8, wide), static_cast<int>(wcslen(c.wide)));
        EXPECT_EQ(wide, c.wide);
        // The ANSI conversions run only for cases that code page 936 can hold. The surrogate-pair
        // case checks only the UTF-8 round trip.
        if (c.gbk) {
            std::string ansi;
            EXPECT_EQ(YvoWByte2MByte(c.wide, ansi), static_cast<int>(strlen(c.gbk)));
            EXPECT_EQ(ansi, c.gbk);
            EXPECT_EQ(YvoUTF8toMByte(c.utf8, ansi), static_cast<int>(strlen(c.gbk)));
            EXPECT_EQ(ansi, c.gbk);
            EXPECT_EQ(YvoMByte2WByte(c.gbk, wide), static_cast<int>(wcslen(c.wide)));
            EXPECT_EQ(wide, c.wide);
        }
    }
}

// Every output starts as "stale", so each check shows that the function clears it rather than
// leaving the old contents.
TEST(Convert, EmptyAndNullInputClearOutputAndReturnZero) {
    std::string narrow = "stale";
    std::wstring wide = L"stale";
    EXPECT_EQ(YvoWByte2MByte(nullptr, narrow), 0);
    EXPECT_TRUE(narrow.empty());
    narrow = "stale";
    EXPECT_EQ(YvoWByte2UTF8(L"", narrow), 0);
    EXPECT_TRUE(narrow.empty());
    EXPECT_EQ(YvoUTF8toWByte(nullptr, wide), 0);
    EXPECT_TRUE(wide.empty());
    wide = L"stale";
    EXPECT_EQ(YvoMByte2WByte("", wide), 0);
    EXPECT_TRUE(wide.empty());
}

TEST(Convert, InvalidUtf8IsReplacedNotFatal) {
    std::wstring wide;
    // A lone continuation byte: the system substitutes U+FFFD rather than failing.
    EXPECT_GT(YvoUTF8toWByte("a\x80z", wide), 0);
    // Only the ends are checked, because the character put in place of the bad byte comes from the
    // system.
    EXPECT_EQ(wide.front(), L'a');
    EXPECT_EQ(wide.back(), L'z');
}

}  // namespace
