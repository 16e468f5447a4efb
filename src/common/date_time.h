// The date-time form of the records and files: a double counting days since 1899-12-30 00:00. Its
// integer part (truncated towards zero) is the day and the size of its fraction the time of day, always
// counted forward from midnight, so before the epoch -1.25 is 1899-12-29 06:00 and not 18:00 of the day
// before. The value is a wall-clock reading (local, UTC or another zone's) with no zone attached.
//
// Every conversion between this form and a calendar reading goes through here; times of day are whole
// milliseconds. Stateless, any thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace kv {

// A wall-clock reading: calendar date and time of day, no zone.
using WallTime = std::chrono::local_time<std::chrono::milliseconds>;

// 1899-12-30 as a day count from 1970-01-01.
constexpr std::int64_t kDateTimeEpochDays = -25569;
constexpr std::int64_t kMsPerDay = 86'400'000;

// The range that holds calendar dates: 0001-01-01 00:00 up to the end of 9999-12-31.
constexpr double kMinDateTime = -693593.0;
constexpr double kMaxDateTime = 2958466.0;
// Finite and within the calendar's range; other values (from a peer or a damaged file) name no date.
bool IsCalendarDateTime(double value);

double WallToDateTime(WallTime t);
// The day is the integer part; the fraction is rounded to the millisecond but never reaches the next
// day. Values outside the calendar's range are held to it (not a number: the epoch).
WallTime DateTimeToWall(double value);

// An instant as the local and the UTC wall clock read it.
double LocalDateTimeAt(std::chrono::system_clock::time_point t);
double UTCDateTimeAt(std::chrono::system_clock::time_point t);
double LocalDateTimeNow();

}  // namespace kv
