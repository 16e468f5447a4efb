/*
 * Converts between the day-count double and a zone-less wall reading. The clock readers floor an
 * instant to milliseconds, shift it by the local zone's offset when asked, and pass it to
 * WallToDateTime.
 */
#include "common/date_time.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace kv {

using namespace std::chrono;

bool IsCalendarDateTime(double value) {
    return std::isfinite(value) && value >= kMinDateTime && value < kMaxDateTime;
}

double WallToDateTime(WallTime t) {
    const auto day = floor<days>(t);
    const double dayNumber = static_cast<double>(day.time_since_epoch().count() - kDateTimeEpochDays);
    const double fraction = static_cast<double>((t - day).count()) / static_cast<double>(kMsPerDay);
    // Before the epoch the fraction is subtracted, so its size still counts from midnight:
    // 1899-12-29 06:00 is day -1 with fraction 0.25, giving -1.25.
    return dayNumber < 0 ? dayNumber - fraction : dayNumber + fraction;
}

WallTime DateTimeToWall(double value) {
    if (std::isnan(value)) value = 0;
    // The top is held just below kMaxDateTime, so trunc never yields the day after 9999-12-31.
    value = std::clamp(value, kMinDateTime, std::nextafter(kMaxDateTime, 0.0));
    const double day = std::trunc(value);
    // The cap keeps rounding inside the day: 45000.999999999 rounds to 86400000 ms, which is held
    // to 86399999.
    const auto ms = std::min(std::llround(std::fabs(value - day) * static_cast<double>(kMsPerDay)),
                             static_cast<long long>(kMsPerDay - 1));
    const local_days date{days{static_cast<std::int64_t>(day) + kDateTimeEpochDays}};
    return WallTime{date.time_since_epoch()} + milliseconds{ms};
}

namespace {

double DateTimeAt(system_clock::time_point t, bool local) {
    const auto ms = floor<milliseconds>(t);
    seconds offset{0};
    if (local) {
        const std::time_t whole = system_clock::to_time_t(floor<seconds>(ms));
        std::tm fields{};
        localtime_r(&whole, &fields);
        offset = seconds{fields.tm_gmtoff};
    }
    return WallToDateTime(WallTime{ms.time_since_epoch() + offset});
}

}  // namespace

double LocalDateTimeAt(system_clock::time_point t) {
    return DateTimeAt(t, true);
}

double UTCDateTimeAt(system_clock::time_point t) {
    return DateTimeAt(t, false);
}

double LocalDateTimeNow() {
    return LocalDateTimeAt(system_clock::now());
}

}  // namespace kv
