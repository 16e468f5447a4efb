#include "client/results/date_time.h"

#include <cmath>

namespace kv {
namespace {

const QDate kEpoch(1899, 12, 30);
constexpr double kMsPerDay = 86'400'000.0;

QDateTime InZone(const QDate& date, const QTime& time, const QTimeZone& zone) {
    return zone.isValid() ? QDateTime(date, time, zone) : QDateTime(date, time, Qt::LocalTime);
}

}  // namespace

double ToDateTime(const QDateTime& dt) {
    double days = static_cast<double>(kEpoch.daysTo(dt.date()));
    double frac = dt.time().msecsSinceStartOfDay() / kMsPerDay;
    // Before the epoch the fraction still counts forward from midnight, away from zero.
    return days >= 0 ? days + frac : days - frac;
}

QDateTime FromDateTime(double value) {
    double day = std::trunc(value);
    auto ms = static_cast<std::int64_t>(std::llround(std::fabs(value - day) * kMsPerDay));
    auto days = static_cast<std::int64_t>(day) + ms / 86'400'000;
    return QDateTime(kEpoch.addDays(days), QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms % 86'400'000)),
                     Qt::UTC);
}

StampPair StampsAt(std::int64_t msSinceEpoch, const QTimeZone& zone) {
    QDateTime local = zone.isValid() ? QDateTime::fromMSecsSinceEpoch(msSinceEpoch, zone)
                                     : QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::LocalTime);
    QDateTime utc = QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC);
    return {ToDateTime(local), ToDateTime(utc)};
}

double LocalToUTC(double local, const QTimeZone& zone) {
    QDateTime wall = FromDateTime(local);
    return ToDateTime(InZone(wall.date(), wall.time(), zone).toUTC());
}

}  // namespace kv
