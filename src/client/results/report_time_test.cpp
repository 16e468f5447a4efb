/*
 * Checks the time formatter against Qt itself: for each locale and pattern it expects the chosen
 * path (pieces or Qt) and an identical text every seven minutes of three days. It also checks
 * HourOfDay at the edges of a day, including a time before the date-time double's day 0.
 */
#include "client/results/report_time.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include "client/results/date_time.h"
#include "client/results/reports.h"

namespace kv {
namespace {

// The time column must read exactly as Qt writes the pattern, whichever way the text is made.
TEST(ReportTimeFormat, ReadsAsQtWritesIt) {
    struct Case {
        const char* locale;
        QString pattern;  // empty: the locale's short date and long time, as reports use them
        bool fast;
    } cases[] = {
        {"C", "dd/MM/yyyy HH:mm:ss", true},
        {"en_US", {}, true},
        {"de_DE", {}, true},
        {"fr_FR", {}, true},
        {"ja_JP", {}, true},
        {"ko_KR", {}, true},
        {"en_US", "d-MMM-yy h:m:s ap", true},
        {"en_US", "dddd, MMMM d yyy, hh:mm AP", true},
        {"de_DE", "yyyy'T'HH 'Uhr'''' ''", true},
        {"ar_EG", {}, false},          // its own digits
        {"C", "hh:mm:ss.zzz", false},  // milliseconds
        {"C", "h:mm t", false},        // a zone
    };
    const QDate days[] = {QDate(2024, 3, 1), QDate(2024, 12, 31), QDate(1999, 1, 9)};
    for (const auto& c : cases) {
        const QLocale locale(c.locale);
        // An empty pattern is built the way ReportLocale::FromSystem builds one, so the locales'
        // own formats are tested.
        const QString pattern = c.pattern.isEmpty()
                                    ? WithoutZone(locale.dateFormat(QLocale::ShortFormat) + " " +
                                                  locale.timeFormat(QLocale::LongFormat))
                                    : c.pattern;
        SCOPED_TRACE(std::string(c.locale) + " " + pattern.toStdString());
        ReportTimeFormat format(locale, pattern);
        EXPECT_EQ(format.fast(), c.fast);
        for (const QDate& day : days) {
            for (int minute = 0; minute < 24 * 60; minute += 7) {
                // The seconds equal the minute mod 60 and the milliseconds the minute mod 997, so
                // seconds and milliseconds vary across the day, not just hours and minutes.
                const QDateTime wall(day, QTime(minute / 60, minute % 60, minute % 60).addMSecs(minute % 997),
                                     Qt::UTC);
                ASSERT_EQ(format.text(ToDateTime(wall)), locale.toString(wall, pattern).toStdString())
                    << wall.toString(Qt::ISODateWithMs).toStdString();
            }
        }
    }
}

TEST(ReportTimeFormat, HourOfDay) {
    EXPECT_EQ(HourOfDay(ToDateTime(QDateTime(QDate(2024, 3, 1), QTime(0, 0), Qt::UTC))), 0);
    EXPECT_EQ(HourOfDay(ToDateTime(QDateTime(QDate(2024, 3, 1), QTime(10, 59, 59, 999), Qt::UTC))), 10);
    // 1899-12-29 lies before the double's day 0, so t is negative; the floor split must still give
    // 23.
    EXPECT_EQ(HourOfDay(ToDateTime(QDateTime(QDate(1899, 12, 29), QTime(23, 30), Qt::UTC))), 23);
}

}  // namespace
}  // namespace kv
