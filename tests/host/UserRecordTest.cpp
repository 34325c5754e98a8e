/*
 * Tests the user record. CurrentUserRecord stays all zero until SetCurrentUser fills in the id,
 * sex code, sign-in time, names and rand()-based fillers. FillUserRecord fills a caller's record
 * in the same way, cuts names to kUserNameUnits, and copies the whole login field into the display
 * field when no display name is given.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "host/UserRecord.h"

namespace {

// A filler is some rand() value r in 0..32767 scaled to the field's range.
bool IsScaledRand(double value, double range) {
    // This inverts the scaling: for example, 2 of range 65535 gives r = round(0.99998) = 1, and 1
    // scaled back and truncated gives 2.00006 → 2, which matches.
    const long r = std::lround(value / range * 32767.0);
    return r >= 0 && r <= 32767 && static_cast<double>(static_cast<uint64_t>(r / 32767.0 * range)) == value;
}

// Runs first in its process: nothing has signed in yet.
TEST(UserRecord, CurrentRecordIsZeroBeforeSignIn) {
    // This depends on test order: it must run before any test in this process signs a user in.
    static const UserRecord zero{};
    EXPECT_EQ(memcmp(&CurrentUserRecord(), &zero, sizeof(UserRecord)), 0);
}

TEST(UserRecord, SignInFillsIdentityAndFillers) {
    srand(20261216);
    // The sign-in time must fall between these two readings.
    const uint32_t before = static_cast<uint32_t>(time(nullptr));
    SetCurrentUser(1001, 2, L"zhang", L"张三");
    const uint32_t after = static_cast<uint32_t>(time(nullptr));
    const UserRecord& r = CurrentUserRecord();
    EXPECT_EQ(r.dwUserId, 1001u);
    EXPECT_EQ(r.wSexCode, 2);
    EXPECT_GE(r.dwTime, before);
    EXPECT_LE(r.dwTime, after);
    EXPECT_EQ(std::wstring(r.szLoginName), L"zhang");
    EXPECT_EQ(std::wstring(r.szDisplayName), L"张三");
    EXPECT_EQ(r.szRecvFolder[0], L'\0');

    EXPECT_TRUE(IsScaledRand(r.dwFiller1, 4294967295.0)) << r.dwFiller1;
    EXPECT_TRUE(IsScaledRand(r.dwFiller3, 4294967295.0)) << r.dwFiller3;
    EXPECT_TRUE(IsScaledRand(r.wFiller2, 65535.0)) << r.wFiller2;
    int nonZero = 0;
    // "zhang" takes 5 units and its terminator the sixth, so filler starts at index 6.
    for (size_t i = 6; i < kUserNameUnits; ++i) {
        EXPECT_TRUE(IsScaledRand(static_cast<uint16_t>(r.szLoginName[i]), 65535.0)) << i;
        nonZero += r.szLoginName[i] != 0;
    }
    EXPECT_GT(nonZero, 40);  // the rest of the field is filler, not zeros
    // Two sign-ins differ in their fillers.
    UserRecord other;
    // The inputs and time are the same as the sign-in, so only rand(), which has moved on since,
    // can make the records differ.
    FillUserRecord(other, 1001, 2, L"zhang", L"张三", r.dwTime);
    EXPECT_NE(memcmp(&other, &r, sizeof(UserRecord)), 0);
}

TEST(UserRecord, NamesAreCutToTheFieldAndDisplayNameDefaultsToLoginField) {
    struct Case {
        size_t length;
        bool terminated;
    } cases[] = {{0, true}, {63, true}, {64, false}, {70, false}};
    for (const Case& c : cases) {
        // The 名 fill is overwritten by repeating a–z letters, so the expected text is plain ASCII.
        std::wstring name(c.length, L'名');
        for (size_t i = 0; i < c.length; ++i) name[i] = static_cast<wchar_t>(L'a' + i % 26);
        UserRecord record;
        FillUserRecord(record, 7, 0, name.c_str(), nullptr, 1700000000);
        const size_t kept = c.length < kUserNameUnits ? c.length : kUserNameUnits;
        EXPECT_EQ(std::wstring(record.szLoginName, kept), name.substr(0, kept)) << c.length;
        if (c.terminated) {
            // A name shorter than the field is followed by a terminator; names that fill or
            // overflow the field are cut with none.
            EXPECT_EQ(record.szLoginName[c.length], L'\0') << c.length;
        }
        // Without a display name the whole field is copied, filler included.
        EXPECT_EQ(memcmp(record.szDisplayName, record.szLoginName, sizeof(record.szLoginName)), 0) << c.length;
        // An empty display name is treated like a null one.
        FillUserRecord(record, 7, 0, name.c_str(), L"", 1700000000);
        EXPECT_EQ(memcmp(record.szDisplayName, record.szLoginName, sizeof(record.szLoginName)), 0) << c.length;
    }
}

}  // namespace
