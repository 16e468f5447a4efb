/*
 * Checks both conversion directions against hand-fixed values, including dates before 1970 and
 * before 1899-12-30, and checks StampsAt and LocalToUTC with a fixed +2 h offset.
 */
#include "client/results/date_time.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(ResultsDateTime, QtReadingsMeetTheRecordsForm) {
    // The -1.25 row shows that in a negative value only the whole days run backwards: its fraction
    // still counts forward from midnight, so it is 06:00 and not 18:00.
    const struct {
        double value;
        QDateTime wall;
    } rows[] = {
        {45293.75, QDateTime(QDate(2024, 1, 2), QTime(18, 0), Qt::UTC)},
        {25568.75, QDateTime(QDate(1969, 12, 31), QTime(18, 0), Qt::UTC)},
        {-1.25, QDateTime(QDate(1899, 12, 29), QTime(6, 0), Qt::UTC)},
        {-36522.5, QDateTime(QDate(1800, 1, 1), QTime(12, 0), Qt::UTC)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(FromDateTime(r.value), r.wall);
        EXPECT_DOUBLE_EQ(ToDateTime(r.wall), r.value);
    }
}

TEST(ResultsDateTime, StampsOfAnInstantBeforeTheEpoch) {
    // The instant 04:00 UTC reads 06:00 in this zone, both on 1899-12-29, so the local value is
    // -1.25 and the UTC value is -1 - 4/24.
    const QTimeZone plusTwo(2 * 3600);
    const QDateTime instant(QDate(1899, 12, 29), QTime(4, 0), Qt::UTC);
    const StampPair stamps = StampsAt(instant.toMSecsSinceEpoch(), plusTwo);
    EXPECT_DOUBLE_EQ(stamps.utc, -1.0 - 4.0 / 24);
    EXPECT_DOUBLE_EQ(stamps.local, -1.25);
    EXPECT_DOUBLE_EQ(LocalToUTC(-1.25, plusTwo), -1.0 - 4.0 / 24);
}

}  // namespace
}  // namespace kv
