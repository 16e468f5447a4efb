// The records' date-times (common/date_time.h: days since 1899-12-30, a wall-clock reading with no zone)
// carried into and out of Qt's date-times and time zones. Stateless, any thread.
#pragma once

#include <QDateTime>
#include <QTimeZone>

#include <cstdint>

namespace kv {

// The wall-clock fields of dt (whatever its zone) as a date-time double.
double ToDateTime(const QDateTime& dt);
// A date-time double as a wall-clock reading, carried in a UTC QDateTime so that no zone rule (a
// daylight-saving gap) can move it.
QDateTime FromDateTime(double value);

// Local and UTC readings of one instant.
struct StampPair {
    double local = 0;
    double utc = 0;
};
// zone invalid: the system's local time.
StampPair StampsAt(std::int64_t msSinceEpoch, const QTimeZone& zone);

// A local wall-clock reading converted to UTC with the rules of zone (invalid: the system's).
double LocalToUTC(double local, const QTimeZone& zone);

}  // namespace kv
