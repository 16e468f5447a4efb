/*
 * Carries the records' date-time doubles to and from Qt date-times as wall-clock readings.
 * ToDateTime and FromDateTime move the fields across without a zone, and StampsAt and LocalToUTC
 * apply a zone on top of that pair.
 */
#include "client/results/date_time.h"

#include "common/date_time.h"

namespace kv {
namespace {

const QDate kUnixEpoch(1970, 1, 1);

QDateTime InZone(const QDate& date, const QTime& time, const QTimeZone& zone) {
    // An invalid zone stands for the system's local time, as in StampsAt.
    return zone.isValid() ? QDateTime(date, time, zone) : QDateTime(date, time, Qt::LocalTime);
}

}  // namespace

double ToDateTime(const QDateTime& dt) {
    // The days are counted from 1970-01-01, the origin of local_days, so an earlier date gives a
    // negative count.
    const std::chrono::local_days day{std::chrono::days{kUnixEpoch.daysTo(dt.date())}};
    return WallToDateTime(day + std::chrono::milliseconds{dt.time().msecsSinceStartOfDay()});
}

QDateTime FromDateTime(double value) {
    const WallTime wall = DateTimeToWall(value);
    // floor, not truncation, keeps the time of day within one day for dates before 1970: 25568.75
    // gives 1969-12-31 18:00.
    const auto day = std::chrono::floor<std::chrono::days>(wall);
    return QDateTime(kUnixEpoch.addDays(day.time_since_epoch().count()),
                     QTime::fromMSecsSinceStartOfDay(static_cast<int>((wall - day).count())), Qt::UTC);
}

StampPair StampsAt(std::int64_t msSinceEpoch, const QTimeZone& zone) {
    QDateTime local = zone.isValid() ? QDateTime::fromMSecsSinceEpoch(msSinceEpoch, zone)
                                     : QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::LocalTime);
    QDateTime utc = QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC);
    return {ToDateTime(local), ToDateTime(utc)};
}

double LocalToUTC(double local, const QTimeZone& zone) {
    QDateTime wall = FromDateTime(local);
    // Example: -1.25 in a +2 h zone reads as 1899-12-29 06:00. Placed in that zone and moved to
    // 04:00 UTC, it gives -1 - 4/24.
    return ToDateTime(InZone(wall.date(), wall.time(), zone).toUTC());
}

}  // namespace kv
