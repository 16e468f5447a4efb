// Naive civil (wall-clock) date-times for the task schedule.
//
// A CivilTime is a local date and time of day read as plain calendar fields, counted in milliseconds:
// no time zone and no daylight-saving rule enters its arithmetic, so "the same time tomorrow" is always
// exactly 24 hours later and a clock change cannot make a schedule skip or repeat a minute. Values compare
// and subtract exactly at millisecond resolution. All functions are reentrant.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include "common/date_time.h"

namespace kv {

using CivilTime = WallTime;                   // the records' wall-clock reading
using TimeOfDay = std::chrono::milliseconds;  // since midnight, 0 .. 86,399,999

// The injected wall clock of the scheduler. The default reads the system clock in the local time zone.
using CivilClock = std::function<CivilTime()>;
CivilTime LocalCivilNow();

// The injected clock a run's length is measured on: it never follows a change of the wall clock, and it
// goes on while the machine sleeps (CLOCK_BOOTTIME), so a run ends when its time is up in real time.
using MonotonicClock = std::function<std::chrono::milliseconds()>;
std::chrono::milliseconds BootClockNow();

// The run-length clock of the program's own scheduler. The tests of the whole programs, which cannot
// inject a clock, set KV_TEST_TASK_SPEEDUP to a whole number 2..1000: runs then last that many times
// less in real time (a one-minute run ends in seconds), while the wall clock, which starts runs and
// stamps records, stays the real one; a report of such a run takes the records of as long a span as the
// run stands for. Unset or anything else: BootClockNow.
inline constexpr const char* kTaskSpeedupEnv = "KV_TEST_TASK_SPEEDUP";
MonotonicClock ProgramRunClock();
// The factor such a text asks for: 2..1000, else 1 (also for none).
int ParseTaskSpeedup(const char* text);
// `base` read `factor` times as fast from the moment of this call.
MonotonicClock SpedUpClock(MonotonicClock base, int factor);

// The moment a civil time of day falls due in `zone`: t itself, or, when the zone's clocks skip it (a
// change forward: 02:30 on the spring day in Central Europe, 00:30 where the change is at midnight),
// the first moment after the gap, when the clocks show its end.
CivilTime FirstMomentAtOrAfter(CivilTime t, const QTimeZone& zone);

CivilTime MakeCivilTime(int year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0,
                        int millisecond = 0);
TimeOfDay MakeTimeOfDay(int hour, int minute, int second = 0, int millisecond = 0);

std::chrono::local_days CivilDate(CivilTime t);
TimeOfDay CivilTimeOfDay(CivilTime t);
// 1 = Monday ... 7 = Sunday.
int IsoWeekday(CivilTime t);

// Whole seconds and minutes between two moments, truncated towards zero, never negative.
std::int64_t WholeSecondsBetween(CivilTime a, CivilTime b);
std::int64_t WholeMinutesBetween(CivilTime a, CivilTime b);

// Conversions to the local-time QDateTime the reports and the window use.
QDateTime ToQDateTime(CivilTime t);
CivilTime FromQDateTime(const QDateTime& dt);
QTime ToQTime(TimeOfDay t);

// Text forms for the task file: "yyyy-MM-ddTHH:mm:ss.zzz" and "HH:mm:ss.zzz". The parsers accept exactly
// these forms (seconds and milliseconds optional) and give nothing for anything else.
QString FormatCivilTime(CivilTime t);
std::optional<CivilTime> ParseCivilTime(const QString& text);
QString FormatTimeOfDay(TimeOfDay t);
std::optional<TimeOfDay> ParseTimeOfDay(const QString& text);

}  // namespace kv
