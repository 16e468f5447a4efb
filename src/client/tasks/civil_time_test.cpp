/*
 * Checks the civil-time helpers against fixed values: weekday and time of day across midnight, and
 * truncated distances in both argument orders. It also covers text forms that round-trip,
 * malformed texts that parse to nothing, a QDateTime round trip that keeps the fields, and the
 * parsing and scaling of the speed-up factor.
 */
#include "client/tasks/civil_time.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(CivilTime, CalendarFieldsAndDistances) {
    const CivilTime t = MakeCivilTime(2024, 9, 1, 23, 59, 59, 999);
    EXPECT_EQ(IsoWeekday(t), 7);  // a Sunday
    // One millisecond later crosses midnight into Monday, which is numbered 1.
    EXPECT_EQ(IsoWeekday(t + std::chrono::milliseconds{1}), 1);
    EXPECT_EQ(CivilTimeOfDay(t), MakeTimeOfDay(23, 59, 59, 999));
    // 1,999 ms truncates to one whole second in either argument order.
    EXPECT_EQ(WholeSecondsBetween(t, t - std::chrono::milliseconds{1999}), 1);
    EXPECT_EQ(WholeSecondsBetween(t - std::chrono::milliseconds{1999}, t), 1);
    // 119 s truncates to one whole minute.
    EXPECT_EQ(WholeMinutesBetween(t, t - std::chrono::seconds{119}), 1);
}

TEST(CivilTime, TextFormsRoundTrip) {
    const CivilTime t = MakeCivilTime(2026, 12, 14, 2, 0, 5, 42);
    EXPECT_EQ(FormatCivilTime(t), "2026-12-14T02:00:05.042");
    EXPECT_EQ(ParseCivilTime(FormatCivilTime(t)), t);
    EXPECT_EQ(ParseCivilTime("2026-12-14T02:00"), MakeCivilTime(2026, 12, 14, 2, 0));
    EXPECT_EQ(FormatTimeOfDay(MakeTimeOfDay(8, 0)), "08:00:00.000");
    EXPECT_EQ(ParseTimeOfDay("23:59:59.999"), MakeTimeOfDay(23, 59, 59, 999));
    EXPECT_EQ(ParseTimeOfDay("08:00"), MakeTimeOfDay(8, 0));
    // Each bad time breaks one rule: a one-digit hour, hour 24, minute or second 60, a one-digit
    // fraction, a leading blank, or trailing text.
    for (const char* bad : {"", "8:00", "24:00", "12:60", "12:00:60", "12:00:00.5", " 12:00", "12:00x"})
        EXPECT_FALSE(ParseTimeOfDay(bad)) << bad;
    // 30 February and month 13 fail the calendar check; a blank in place of T, or a missing time,
    // fails the pattern.
    for (const char* bad : {"2026-02-30T00:00", "2026-13-01T00:00", "2026-12-14 02:00", "2026-12-14"})
        EXPECT_FALSE(ParseCivilTime(bad)) << bad;
}

TEST(CivilTime, QDateTimeKeepsCivilFields) {
    const CivilTime t = MakeCivilTime(2025, 3, 30, 12, 34, 56, 789);
    const QDateTime dt = ToQDateTime(t);
    EXPECT_EQ(dt.date(), QDate(2025, 3, 30));
    EXPECT_EQ(dt.time(), QTime(12, 34, 56, 789));
    EXPECT_EQ(FromQDateTime(dt), t);
}

TEST(CivilTime, RunClockSpeedsUpOnlyForAWholeFactorInRange) {
    const std::pair<const char*, int> cases[] = {{nullptr, 1}, {"", 1},    {"1", 1},      {"0", 1},
                                                 {"-5", 1},    {"12x", 1}, {" 12", 1},    {"1001", 1},
                                                 {"2", 2},     {"60", 60}, {"1000", 1000}};
    for (const auto& [text, factor] : cases)
        EXPECT_EQ(ParseTaskSpeedup(text), factor) << (text ? text : "(unset)");

    std::chrono::milliseconds now{5000};
    // A hand-moved fake clock; the sped-up clock's origin is 5,000 ms, the value read at this
    // call.
    const MonotonicClock fast = SpedUpClock([&now] { return now; }, 20);
    EXPECT_EQ(fast(), std::chrono::milliseconds{5000});
    now += std::chrono::milliseconds{3000};
    EXPECT_EQ(fast(), std::chrono::milliseconds{65000});  // a one-minute run is over after 3 s
}

}  // namespace
}  // namespace kv
