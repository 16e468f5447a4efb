/*
 * Turns a date-time double into exactly the text QLocale::toString gives for a pattern, for the
 * report's time column. The constructor cuts the pattern into pieces (literal text, runs of date
 * letters, numeric hour, minute and second fields, one AM/PM marker), then checks those pieces
 * against Qt on probe times. The fast path is used only when the locale's zero digit is '0', the
 * cut covers the whole pattern and every probe matches. append splits a time into a day number and
 * the milliseconds into that day. It then lays out the pieces, asking Qt for the date texts once
 * per day, or passes the whole time to Qt.
 */
#include "client/results/report_time.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <chrono>

#include "common/date_time.h"

namespace kv {
namespace {

// Day 0 of WallParts::day; WallDateTime adds the day count to it.
const QDate kUnixEpoch(1970, 1, 1);
constexpr int kMsPerHour = 3'600'000;

// A time cut into a whole day and the milliseconds into that day, which is what both the fast path
// and Qt's path take.
struct WallParts {
    std::int64_t day;  // days since 1970-01-01
    int msOfDay;
};

// floor rounds toward earlier days, so a time before the epoch gets a negative day and msOfDay
// still counts up from midnight. For example 1899-12-29 23:30 gives msOfDay 84,600,000, hour 23.
WallParts Split(double t) {
    const WallTime wall = DateTimeToWall(t);
    const auto day = std::chrono::floor<std::chrono::days>(wall);
    return {day.time_since_epoch().count(), static_cast<int>((wall - day).count())};
}

QDateTime WallDateTime(std::int64_t day, int msOfDay) {
    // Qt::UTC keeps Qt from shifting the wall-clock reading by any zone.
    return QDateTime(kUnixEpoch.addDays(day), QTime::fromMSecsSinceStartOfDay(msOfDay), Qt::UTC);
}

// Where the quoted text starting at i ends, as Qt reads it: '' outside quotes is one quote, '' inside
// quotes is a quote, an unclosed quote runs to the end.
qsizetype QuotedEnd(const QString& p, qsizetype i) {
    // Steps over the opening quote.
    ++i;
    // A lone quote as the last character ends the pattern.
    if (i == p.size()) return i;
    // Two quotes in a row outside quotes form one literal quote, two characters long.
    if (p[i] == u'\'') return i + 1;
    // Example: for 'a''b' starting at 0, 'a' moves to 2, the doubled quote moves to 4, 'b' moves
    // to 5, and the closing quote returns 6.
    while (i < p.size()) {
        if (p[i] != u'\'') {
            ++i;
        } else if (i + 1 < p.size() && p[i + 1] == u'\'') {
            i += 2;
        } else {
            return i + 1;
        }
    }
    return i;
}

// Writes a value below 100 in one or two digits. With twoDigits, 7 becomes "07"; without it, 7
// stays "7", while 23 is "23" either way.
void AppendNumber(std::string& out, int value, bool twoDigits) {
    if (twoDigits || value >= 10) out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
}

}  // namespace

ReportTimeFormat::ReportTimeFormat(const QLocale& locale, const QString& pattern)
    : locale_(locale), pattern_(pattern) {
    // The && chain matters: reproducesQt reads the parts_ that split filled, and it runs only when
    // split succeeded. A locale with other digits never takes the fast path.
    fast_ = locale_.zeroDigit() == u"0" && split() && reproducesQt();
}

// Cuts the pattern into pieces; false when it holds anything the pieces do not cover.
bool ReportTimeFormat::split() {
    // Quoted and non-letter runs render to the same text at any time, so one fixed time is enough
    // to let Qt apply its own quote rules.
    const QDateTime anyTime = WallDateTime(0, 0);
    auto fixed = [&](const QString& text) {
        parts_.push_back({Piece::Fixed, {}, locale_.toString(anyTime, text).toStdString()});
    };
    // Each pass consumes one run of a repeated character; i moves on by run at the end.
    for (qsizetype i = 0; i < pattern_.size();) {
        const QChar c = pattern_[i];
        qsizetype run = 1;
        while (i + run < pattern_.size() && pattern_[i + run] == c) ++run;
        if (c == u'\'') {
            const qsizetype end = QuotedEnd(pattern_, i);
            fixed(pattern_.mid(i, end - i));
            i = end;
            continue;
        }
        // Anything that is not an ASCII letter is literal text.
        if (c.unicode() >= 128 || !c.isLetter()) {  // Qt's fields are ASCII letters
            fixed(pattern_.mid(i, run));
        } else if (c == u'y' || c == u'M' || c == u'd') {
            parts_.push_back({Piece::Date, pattern_.mid(i, run), {}});
        } else if (c == u'a' || c == u'A') {
            // "ap", "AP", "Ap" or a lone "a"/"A". The run is two characters when a 'p' of either
            // case follows. The marker's text for any morning or afternoon comes from rendering
            // 09:00 and 15:00 once.
            run = i + 1 < pattern_.size() && pattern_[i + 1].toLower() == u'p' ? 2 : 1;
            const QString marker = pattern_.mid(i, run);
            am_ = locale_.toString(WallDateTime(0, 9 * kMsPerHour), marker).toStdString();
            pm_ = locale_.toString(WallDateTime(0, 15 * kMsPerHour), marker).toStdString();
            if (twelveHour_) return false;  // one marker is all a time shows
            twelveHour_ = true;
            parts_.push_back({Piece::AmPm, {}, {}});
        } else if (run <= 2 && (c == u'h' || c == u'H' || c == u'm' || c == u's')) {
            const bool two = run == 2;
            Piece p = c == u'm'   ? (two ? Piece::Minute2 : Piece::Minute1)
                      : c == u's' ? (two ? Piece::Second2 : Piece::Second1)
                                  : (two ? Piece::Hour2 : Piece::Hour1);
            parts_.push_back({p, {}, {}, c == u'H'});
        } else {
            return false;
        }
        i += run;
    }
    return true;
}

// The pieces must give Qt's own text on every hour of a few days, or they are not used.
bool ReportTimeFormat::reproducesQt() {
    // Every probe renders both ways on each of these days; any difference disables the fast path.
    const std::int64_t days[] = {kUnixEpoch.daysTo(QDate(2024, 3, 1)), kUnixEpoch.daysTo(QDate(1999, 12, 31)),
                                 kUnixEpoch.daysTo(QDate(2026, 7, 4))};
    for (std::int64_t day : days) {
        for (int probe = 0; probe < 27; ++probe) {
            // Probes 0 to 23 take one time in each hour with varied minutes, seconds and
            // milliseconds; probe 1 is 01:10:18.037. Probes 24 to 26 are 00:00, 12:00 and
            // 23:59:59.999, the edges of the 12-hour clock and of the day.
            int ms = probe < 24 ? probe * kMsPerHour + (probe * 7 + 3) % 60 * 60'000 +
                                      (probe * 13 + 5) % 60 * 1000 + probe * 37
                                : (probe - 24) * (12 * kMsPerHour) - (probe == 26);
            std::string fast, slow;
            appendFast(fast, day, ms);
            appendSlow(slow, day, ms);
            if (fast != slow) return false;
        }
    }
    return true;
}

void ReportTimeFormat::append(std::string& out, double t) {
    const WallParts w = Split(t);
    if (fast_)
        appendFast(out, w.day, w.msOfDay);
    else
        appendSlow(out, w.day, w.msOfDay);
}

void ReportTimeFormat::appendFast(std::string& out, std::int64_t day, int msOfDay) {
    // The date texts depend only on the day, so Qt renders them again only when the day changes.
    // Rows of one day reuse them.
    if (day != cachedDay_) {
        const QDate date = kUnixEpoch.addDays(day);
        dateTexts_.clear();
        // dateTexts_ keeps the order of the Date parts; the date index below walks them in the
        // same order.
        for (const Part& p : parts_)
            if (p.piece == Piece::Date) dateTexts_.push_back(locale_.toString(date, p.pattern).toStdString());
        cachedDay_ = day;
    }
    const int hour = msOfDay / kMsPerHour;
    const int minute = msOfDay / 60'000 % 60;
    const int second = msOfDay / 1000 % 60;
    int hourShown = hour;
    // On the 12-hour clock, 0 shows as 12, 13 to 23 show as 1 to 11, and 12 stays 12. For example
    // 15:20 shows 3.
    if (twelveHour_) hourShown = hour > 12 ? hour - 12 : (hour == 0 ? 12 : hour);
    std::size_t date = 0;
    for (const Part& p : parts_) {
        switch (p.piece) {
            case Piece::Fixed:
                out += p.text;
                break;
            case Piece::Date:
                out += dateTexts_[date++];
                break;
            case Piece::Hour1:
            case Piece::Hour2:
                // An "H" field keeps the 24-hour value even when an AM/PM marker is present.
                AppendNumber(out, p.clock24 ? hour : hourShown, p.piece == Piece::Hour2);
                break;
            case Piece::Minute1:
            case Piece::Minute2:
                AppendNumber(out, minute, p.piece == Piece::Minute2);
                break;
            case Piece::Second1:
            case Piece::Second2:
                AppendNumber(out, second, p.piece == Piece::Second2);
                break;
            case Piece::AmPm:
                out += hour < 12 ? am_ : pm_;
                break;
        }
    }
}

void ReportTimeFormat::appendSlow(std::string& out, std::int64_t day, int msOfDay) const {
    out += locale_.toString(WallDateTime(day, msOfDay), pattern_).toStdString();
}

int HourOfDay(double t) {
    // Uses the same floor split as the report, so the result is always 0 to 23, before 1970 too.
    return Split(t).msOfDay / kMsPerHour;
}

}  // namespace kv
