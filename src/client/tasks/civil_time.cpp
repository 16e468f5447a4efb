/*
 * Implements the civil-time helpers. A CivilTime is built from calendar fields as local_days plus
 * a millisecond time of day, and it is split back by flooring to whole days, so weekday, text
 * forms and QDateTime conversions all work from those two parts. Run-length clocks are
 * std::function objects: the boot clock, wrapped by SpedUpClock when the speed-up variable parses
 * to 2..1000. FirstMomentAtOrAfter is the only function that consults a time zone, and both
 * parsers share TimeFromMatch for their hh:mm[:ss[.zzz]] tail.
 */
#include "client/tasks/civil_time.h"

#include <time.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <QRegularExpression>

namespace kv {

using namespace std::chrono;

CivilTime LocalCivilNow() {
    const auto now = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&secs, &tm);
    // % 1000 keeps the sign of a count before 1970, so a negative remainder is moved up by 1000 to
    // stay in 0..999.
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    return MakeCivilTime(tm.tm_year + 1900, unsigned(tm.tm_mon + 1), unsigned(tm.tm_mday), tm.tm_hour,
                         tm.tm_min, tm.tm_sec, int(ms < 0 ? ms + 1000 : ms));
}

// Whole seconds plus nanoseconds truncated to milliseconds: for example 12 s and 345,678,901 ns
// give 12,345 ms.
std::chrono::milliseconds BootClockNow() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return seconds{ts.tv_sec} + duration_cast<milliseconds>(nanoseconds{ts.tv_nsec});
}

MonotonicClock ProgramRunClock() {
    // The variable is read once, when the clock is made; a factor of 1 gives the plain boot clock.
    const int factor = ParseTaskSpeedup(std::getenv(kTaskSpeedupEnv));
    return factor == 1 ? MonotonicClock(BootClockNow) : SpedUpClock(BootClockNow, factor);
}

int ParseTaskSpeedup(const char* text) {
    if (text == nullptr) return 1;
    int factor = 0;
    const char* end = text + std::strlen(text);
    // from_chars skips no blanks and stops at the first non-digit, so " 12" and "12x" fail on rest
    // != end. An overflowing number sets an error. "-5", "0", "1" and "1001" parse but fall
    // outside 2..1000.
    const auto [rest, error] = std::from_chars(text, end, factor);
    return error == std::errc{} && rest == end && factor >= 2 && factor <= 1000 ? factor : 1;
}

MonotonicClock SpedUpClock(MonotonicClock base, int factor) {
    // The origin is read once, here, and later readings stretch only the time since then. For
    // example, with origin 5,000 ms, base now at 8,000 ms and factor 20, the result is 5,000 +
    // 3,000 × 20 = 65,000 ms.
    const milliseconds origin = base();
    return [base = std::move(base), factor, origin] { return origin + (base() - origin) * factor; };
}

CivilTime FirstMomentAtOrAfter(CivilTime t, const QTimeZone& zone) {
    // Without a valid zone or any transitions there is no gap to skip, so t falls due as it is.
    if (!zone.isValid() || !zone.hasTransitions()) return t;
    // The civil reading is within a day of the instant it stands for, whatever the zone's offset.
    const std::int64_t civilMs = t.time_since_epoch().count();
    // The search window reaches 26 hours either side of the civil reading, read as if it were UTC.
    constexpr std::int64_t kDayMs = 26LL * 3600 * 1000;
    const auto utc = [](std::int64_t ms) { return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()); };
    for (const QTimeZone::OffsetData& change :
         zone.transitions(utc(civilMs - kDayMs), utc(civilMs + kDayMs))) {
        const std::int64_t at = change.atUtc.toMSecsSinceEpoch();
        // The offset in force before the transition is read one millisecond earlier, and the
        // transition's own data gives the offset after it. Central Europe in spring: at = 01:00
        // UTC, before = 3,600,000, after = 7,200,000, so a civil 02:30 lies in [02:00, 03:00) and
        // 03:00 is returned.
        const std::int64_t before = std::int64_t(zone.offsetFromUtc(utc(at - 1))) * 1000;
        const std::int64_t after = std::int64_t(change.offsetFromUtc) * 1000;
        // Forward by (after - before): the clocks show at + before, then at + after.
        if (after > before && civilMs >= at + before && civilMs < at + after)
            return CivilTime{milliseconds{at + after}};
    }
    // A change backward, or no forward gap that covers t, leaves t unchanged.
    return t;
}

CivilTime MakeCivilTime(int year, unsigned month, unsigned day, int hour, int minute, int second,
                        int millisecond) {
    const local_days date{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
    // Fields are added as durations with no range check, so an out-of-range time field carries
    // over: hour 24 gives midnight of the next day.
    return CivilTime{date.time_since_epoch()} + MakeTimeOfDay(hour, minute, second, millisecond);
}

TimeOfDay MakeTimeOfDay(int hour, int minute, int second, int millisecond) {
    return hours{hour} + minutes{minute} + seconds{second} + milliseconds{millisecond};
}

local_days CivilDate(CivilTime t) {
    // Flooring rather than truncating keeps a reading before 1970 on its own day, so
    // CivilTimeOfDay is never negative.
    return floor<days>(t);
}

TimeOfDay CivilTimeOfDay(CivilTime t) {
    return t - CivilDate(t);
}

int IsoWeekday(CivilTime t) {
    // iso_encoding numbers Monday 1 through Sunday 7.
    return int(weekday{CivilDate(t)}.iso_encoding());
}

std::int64_t WholeSecondsBetween(CivilTime a, CivilTime b) {
    // Subtracting the smaller value from the larger makes argument order irrelevant; duration_cast
    // then truncates, so 1,999 ms gives 1 s.
    const auto d = a > b ? a - b : b - a;
    return duration_cast<seconds>(d).count();
}

std::int64_t WholeMinutesBetween(CivilTime a, CivilTime b) {
    const auto d = a > b ? a - b : b - a;
    return duration_cast<minutes>(d).count();
}

QDateTime ToQDateTime(CivilTime t) {
    const year_month_day ymd{CivilDate(t)};
    const QDate date(int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())));
    // The fields are copied as they stand into a local-time QDateTime; no zone conversion takes
    // place.
    return QDateTime(date, ToQTime(CivilTimeOfDay(t)), Qt::LocalTime);
}

CivilTime FromQDateTime(const QDateTime& dt) {
    // A QDateTime in any other time spec is first converted to local time, so the fields taken are
    // the local reading.
    const QDateTime local = dt.toLocalTime();
    const QDate d = local.date();
    const QTime tm = local.time();
    return MakeCivilTime(d.year(), unsigned(d.month()), unsigned(d.day()), tm.hour(), tm.minute(),
                         tm.second(), tm.msec());
}

QTime ToQTime(TimeOfDay t) {
    // The count since midnight is narrowed to int, which holds the whole 0..86,399,999 range.
    return QTime::fromMSecsSinceStartOfDay(int(t.count()));
}

QString FormatCivilTime(CivilTime t) {
    const year_month_day ymd{CivilDate(t)};
    // The year is zero-padded to four digits, and the month and day to two, with the time-of-day
    // text after the T, as in "2026-12-14T02:00:05.042".
    return QStringLiteral("%1-%2-%3T%4")
        .arg(int(ymd.year()), 4, 10, QLatin1Char('0'))
        .arg(unsigned(ymd.month()), 2, 10, QLatin1Char('0'))
        .arg(unsigned(ymd.day()), 2, 10, QLatin1Char('0'))
        .arg(FormatTimeOfDay(CivilTimeOfDay(t)));
}

QString FormatTimeOfDay(TimeOfDay t) {
    return ToQTime(t).toString(QStringLiteral("HH:mm:ss.zzz"));
}

namespace {

// hh:mm[:ss[.zzz]] with every field in range.
std::optional<TimeOfDay> TimeFromMatch(const QRegularExpressionMatch& m, int first) {
    // first is the capture index of the hour, followed by minute, seconds and milliseconds. An
    // optional group that did not match captures empty and counts as 0. The patterns allow only
    // two-digit fields and a three-digit fraction, so only the upper bounds need checking: 24:00
    // and 12:60 fail here.
    const int h = m.captured(first).toInt();
    const int mi = m.captured(first + 1).toInt();
    const int s = m.captured(first + 2).isEmpty() ? 0 : m.captured(first + 2).toInt();
    const int ms = m.captured(first + 3).isEmpty() ? 0 : m.captured(first + 3).toInt();
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    return MakeTimeOfDay(h, mi, s, ms);
}

}  // namespace

std::optional<TimeOfDay> ParseTimeOfDay(const QString& text) {
    // The pattern is anchored at both ends, so a leading blank or trailing text fails, and "8:00"
    // fails because each field needs two digits.
    static const QRegularExpression re(QStringLiteral(R"(^(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{3}))?)?$)"));
    const auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    return TimeFromMatch(m, 1);
}

std::optional<CivilTime> ParseCivilTime(const QString& text) {
    static const QRegularExpression re(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{3}))?)?$)"));
    const auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const year_month_day ymd{std::chrono::year{m.captured(1).toInt()} /
                             std::chrono::month{m.captured(2).toUInt()} /
                             std::chrono::day{m.captured(3).toUInt()}};
    // ok() rejects a day the month lacks, such as 30 February, and a month outside 1..12.
    if (!ymd.ok()) return std::nullopt;
    // The time groups start at capture 4, after the three date groups.
    const auto tod = TimeFromMatch(m, 4);
    if (!tod) return std::nullopt;
    return CivilTime{local_days{ymd}.time_since_epoch()} + *tod;
}

}  // namespace kv
