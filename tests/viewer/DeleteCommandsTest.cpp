// Cut-off dates of the delete window and what the delete commands remove.
#include <gmock/gmock.h>

#include "tests/viewer/ViewerFixture.h"
#include "viewer/DeleteCommands.h"

namespace viewertest {
namespace {

using enginetest::kGroup;
using enginetest::kLeftGroup;
using enginetest::kT0;

// Builds a local time. tm_isdst of -1 lets mktime work out daylight saving, and the default
// 10:30:15 lets the cases check that the clock time survives the cut-off.
time_t Local(int year, int month, int day, int hour = 10, int minute = 30, int second = 15) {
    tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return mktime(&local);
}

// A month back from the 31st lands on the previous month's last day at the same clock time:
// 2023-03-31 gives 2023-02-28, and 2024-03-31 in the leap year gives 2024-02-29. A week is 604800
// seconds (7 × 86400), deleting everything uses cut-off 0, and the unknown option 9 gives the
// current time itself.
TEST(CutOffTest, MonthsBackKeepTheTimeAndEndAtTheMonthsLastDay) {
    const struct {
        time_t now;
        int option;
        time_t expected;
    } kCases[] = {
        {Local(2023, 3, 31), kDeleteOlderThanMonth, Local(2023, 2, 28)},
        {Local(2024, 3, 31), kDeleteOlderThanMonth, Local(2024, 2, 29)},
        {Local(2024, 1, 15), kDeleteOlderThanMonth, Local(2023, 12, 15)},
        {Local(2024, 5, 31), kDeleteOlderThanMonth, Local(2024, 4, 30)},
        {Local(2023, 5, 31), kDeleteOlderThanThreeMonths, Local(2023, 2, 28)},
        {Local(2024, 5, 31), kDeleteOlderThanThreeMonths, Local(2024, 2, 29)},
        {Local(2024, 2, 10), kDeleteOlderThanThreeMonths, Local(2023, 11, 10)},
        {Local(2024, 1, 31), kDeleteOlderThanThreeMonths, Local(2023, 10, 31)},
        {Local(2024, 7, 4), kDeleteOlderThanYear, Local(2023, 7, 4)},
        {Local(2024, 2, 29), kDeleteOlderThanYear, Local(2023, 3, 1)},  // normalised by mktime
        {Local(2024, 7, 4), kDeleteOlderThanWeek, Local(2024, 7, 4) - 604800},
        {Local(2024, 7, 4), kDeleteAll, 0},
        {Local(2024, 7, 4), 9, Local(2024, 7, 4)},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(static_cast<uint32_t>(c.expected), CutOff(c.option, c.now))
            << "option " << c.option << " from " << static_cast<long long>(c.now);
    // 1900 is divisible by 100 but not by 400, so it is not a leap year; 2000 is.
    EXPECT_EQ(28, DaysInMonth(1900, 2));
    EXPECT_EQ(29, DaysInMonth(2000, 2));
    EXPECT_EQ(30, DaysInMonth(2023, 11));
}

// A clock the local-time conversion cannot follow back (before 1970, beyond
// 32 bits, or unreadable) gives no cut-off; read as 0 or 0xFFFFFFFF the
// delete would take everything in scope.
TEST(CutOffTest, NoCutOffWhenTheLocalTimeFails) {
    // Fourteen days after the epoch, a month or three months back falls in 1969.
    const time_t kTwoWeeks = 14 * 86400;
    const struct {
        time_t now;
        int option;
    } kCases[] = {
        {kTwoWeeks, kDeleteOlderThanMonth},  // mktime of December 1969
        {kTwoWeeks, kDeleteOlderThanThreeMonths},
        {Local(1970, 6, 1), kDeleteOlderThanYear},
        {3 * 86400, kDeleteOlderThanWeek},  // before 1970
        {604800, kDeleteOlderThanWeek},     // exactly 0
        {-5, kDeleteOlderThanMonth},        // no local time at all
        {-5, kDeleteOlderThanYear},
        {-5, 9},
        {static_cast<time_t>(UINT32_MAX) + 86400 * 400, kDeleteOlderThanYear},  // beyond 32 bits
    };
    for (const auto& c : kCases)
        EXPECT_EQ(std::nullopt, CutOff(c.option, c.now))
            << "option " << c.option << " from " << static_cast<long long>(c.now);
    // Deleting everything needs no local time, so cut-off 0 comes back even for an unreadable
    // clock.
    EXPECT_EQ(std::optional<uint32_t>(0), CutOff(kDeleteAll, -5));  // everything was asked for
}

// Each test starts from the written fixture with services running. The helpers read the message
// database directly: Sessions counts t_session rows of one session id, Messages its
// t_session_records rows.
class DeleteCommandsTest : public ViewerTest {
protected:
    void SetUp() override {
        ViewerTest::SetUp();
        WriteFixture();
        StartServices();
    }
    int64_t Count(const std::string& sql) { return QueryInt(clientdb::kMessageDbName, sql); }
    int64_t Sessions(uint64_t id) {
        return Count("SELECT count(*) FROM t_session WHERE sid_ = " + std::to_string(id) + ";");
    }
    int64_t Messages(uint64_t id) {
        return Count("SELECT count(*) FROM t_session_records WHERE sid_ = " + std::to_string(id) + ";");
    }
};

TEST_F(DeleteCommandsTest, SessionWithCutOffKeepsTheSessionAndNewerMessages) {
    // Session 11 holds 40 messages, one a minute, m0 at kT0 to m39 at kT0+39 min. A cut-off of
    // kT0+20 min keeps m20 to m39, so 20 messages and their 20 read states remain.
    DeleteSessionRecords(m_services, 11, kT0 + 20 * 60);
    m_root.Reset();  // let the test read the files
    EXPECT_EQ(1, Sessions(11));
    EXPECT_EQ(20, Messages(11));
    EXPECT_EQ(20, Count("SELECT count(*) FROM t_msg_read WHERE sid_ = 11;"));
    // Session 12 is not part of the call and keeps both its messages.
    EXPECT_EQ(2, Messages(12));
}

TEST_F(DeleteCommandsTest, WholeSessionGoesWithMessagesAndReadStates) {
    // Cut-off 0 removes the session row as well, not only its messages.
    DeleteSessionRecords(m_services, 11, 0);
    EXPECT_EQ(0, Sessions(11));
    EXPECT_EQ(0, Messages(11));
    EXPECT_EQ(0, Count("SELECT count(*) FROM t_msg_read WHERE sid_ = 11;"));
    EXPECT_EQ(1, Sessions(12));
}

TEST_F(DeleteCommandsTest, EverythingOfTheMultiPersonKindLeavesOneToOneSessions) {
    // Only the two groups are of this kind; the fixture's other three sessions remain, session 11
    // with all 40 messages.
    DeleteAllRecords(m_services, kKindMultiSession, 0);
    EXPECT_EQ(0, Sessions(kGroup) + Sessions(kLeftGroup));
    EXPECT_EQ(0, Messages(kGroup) + Messages(kLeftGroup));
    EXPECT_EQ(3, Count("SELECT count(*) FROM t_session;"));
    EXPECT_EQ(40, Messages(11));
}

TEST_F(DeleteCommandsTest, OldSessionsOfTheMenuKindOnly) {
    // Older than the cut-off: 12 and 13 (one-to-one and service) and the left group.
    DeleteAllRecords(m_services, kKindSession, 1700000050);
    EXPECT_EQ(0, Sessions(12) + Sessions(13));
    EXPECT_EQ(0, Messages(12) + Messages(13));
    EXPECT_EQ(1, Sessions(kLeftGroup));
    EXPECT_EQ(2, Messages(kLeftGroup));
    EXPECT_EQ(1, Sessions(11));

    // The same cut-off on the multi-person kind removes the older left group and keeps the active
    // one.
    DeleteAllRecords(m_services, kKindMultiSession, 1700000050);
    EXPECT_EQ(0, Sessions(kLeftGroup));
    EXPECT_EQ(1, Sessions(kGroup));
}

TEST_F(DeleteCommandsTest, NoCutOffDeletesNothing) {
    int calls = 0;
    // Fourteen days after the epoch has no month-back cut-off, as it would fall in 1969, so
    // DeleteWithCutOff returns false without calling the delete.
    EXPECT_FALSE(DeleteWithCutOff(kDeleteOlderThanMonth, 14 * 86400, [&](uint32_t cutOff) {
        ++calls;
        DeleteSessionRecords(m_services, 11, cutOff);
    }));
    EXPECT_EQ(0, calls);
    EXPECT_EQ(1, Sessions(11));
    EXPECT_EQ(40, Messages(11));
    // With a cut-off the delete runs.
    EXPECT_TRUE(DeleteWithCutOff(kDeleteOlderThanWeek, kT0 + 20 * 60 + 604800, [&](uint32_t cutOff) {
        ++calls;
        DeleteSessionRecords(m_services, 11, cutOff);
    }));
    EXPECT_EQ(1, calls);
    EXPECT_EQ(20, Messages(11));
}

}  // namespace
}  // namespace viewertest
