/*
 * Checks both conversions against hand-worked rows. It also checks how out-of-range, rounding and
 * NaN values are held, and how instants read on the UTC clock and on a fixed zone's local clock.
 * FixedZone changes the process's TZ for one scope, so localtime_r inside the library sees a known
 * offset.
 */
#include "common/date_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

namespace kv {
namespace {

using namespace std::chrono;

WallTime Wall(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    const local_days date{year{y} / month{mo} / day{d}};
    return WallTime{date.time_since_epoch()} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}

// Runs the body with the process's zone set to a fixed POSIX rule, then puts the old one back.
class FixedZone {
  public:
    explicit FixedZone(const char* rule) {
        // The old value is copied before setenv, which may replace the string getenv pointed to.
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", rule, 1);
        ::tzset();
    }
    // With no TZ before, it is unset again; tzset then makes later local-time calls in the process
    // see the zone they saw before.
    ~FixedZone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

  private:
    std::optional<std::string> old_;
};

struct Row {
    double value;
    WallTime wall;
};

TEST(DateTime, ReadingsAndValuesMeetBothWays) {
    const Row rows[] = {
        {0.0, Wall(1899, 12, 30)},
        {0.25, Wall(1899, 12, 30, 6)},
        {2.0, Wall(1900, 1, 1)},
        {25568.75, Wall(1969, 12, 31, 18)},
        {25569.0, Wall(1970, 1, 1)},
        {45293.75, Wall(2024, 1, 2, 18)},
        {-1.0, Wall(1899, 12, 29)},
        {-1.25, Wall(1899, 12, 29, 6)},  // the fraction counts forward from midnight
        {-1.75, Wall(1899, 12, 29, 18)},
        {-36522.0, Wall(1800, 1, 1)},
        {-36522.5, Wall(1800, 1, 1, 12)},
        {-693593.0, Wall(1, 1, 1)},
        {2958465.5, Wall(9999, 12, 31, 12)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        // Each row is checked in both directions, so every value here is also one WallToDateTime
        // produces.
        EXPECT_EQ(DateTimeToWall(r.value), r.wall);
        EXPECT_DOUBLE_EQ(WallToDateTime(r.wall), r.value);
    }
}

// These are checked in one direction only, because the values are rounded, clamped or replaced and
// do not come back; 1e300 is held just below kMaxDateTime and lands on the last millisecond of
// 9999-12-31.
TEST(DateTime, OddValuesStayWithinTheirDayAndTheCalendar) {
    const Row rows[] = {
        {-0.5, Wall(1899, 12, 30, 12)},                         // day 0 either side of zero
        {45000.999999999, Wall(2023, 3, 15, 23, 59, 59, 999)},  // never rounds into the next day
        {-1.999999999, Wall(1899, 12, 29, 23, 59, 59, 999)},
        {std::numeric_limits<double>::quiet_NaN(), Wall(1899, 12, 30)},
        {-1e300, Wall(1, 1, 1)},
        {1e300, Wall(9999, 12, 31, 23, 59, 59, 999)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(DateTimeToWall(r.value), r.wall);
    }
    EXPECT_TRUE(IsCalendarDateTime(-693593.0));
    EXPECT_TRUE(IsCalendarDateTime(2958465.999));
    // The upper bound is exclusive: 2958466.0 would be the first day after 9999-12-31.
    EXPECT_FALSE(IsCalendarDateTime(2958466.0));
    EXPECT_FALSE(IsCalendarDateTime(-693594.0));
    EXPECT_FALSE(IsCalendarDateTime(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(IsCalendarDateTime(std::numeric_limits<double>::quiet_NaN()));
}

TEST(DateTime, InstantsReadOnTheLocalAndTheUTCClock) {
    // Under EST5 each local value is the UTC one less 5/24 of a day. For example, 1899-12-30 02:00
    // UTC is 1899-12-29 21:00 local, which is day -1 with fraction 0.875, so -1.875.
    const FixedZone zone("EST5");  // five hours behind UTC, no summer time
    const struct {
        sys_time<milliseconds> instant;
        double utc;
        double local;
    } rows[] = {
        {sys_days{year{2024} / 1 / 2} + hours{23}, 45293.0 + 23.0 / 24, 45293.75},
        {sys_days{year{1970} / 1 / 1} + hours{5}, 25569.0 + 5.0 / 24, 25569.0},
        {sys_days{year{1969} / 12 / 31} + hours{23}, 25568.0 + 23.0 / 24, 25568.75},
        {sys_days{year{1899} / 12 / 29} + hours{11}, -1.0 - 11.0 / 24, -1.25},
        {sys_days{year{1899} / 12 / 30} + hours{2}, 2.0 / 24, -1.875},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.local);
        EXPECT_DOUBLE_EQ(UTCDateTimeAt(r.instant), r.utc);
        EXPECT_DOUBLE_EQ(LocalDateTimeAt(r.instant), r.local);
    }
}

}  // namespace
}  // namespace kv
