// The time column of a report: a date-time double in the locale's date-time pattern, the text Qt's
// QLocale::toString gives for it. A report formats millions of times, so the common patterns (numeric
// hours, minutes and seconds, AM/PM, any date fields) are laid out here from pieces Qt rendered once,
// the date pieces once per day; a pattern with anything else, or one whose pieces do not reproduce
// Qt's text on a set of probe times, is handed to Qt for every time. One object per thread (it caches).
#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

class ReportTimeFormat {
  public:
    ReportTimeFormat(const QLocale& locale, const QString& pattern);

    // Appends the text of t (days since 1899-12-30, a wall-clock reading).
    void append(std::string& out, double t);
    std::string text(double t) {
        std::string out;
        append(out, t);
        return out;
    }
    // Whether the pieces are used (false: every time goes through Qt).
    bool fast() const { return fast_; }

  private:
    enum class Piece : std::uint8_t { Fixed, Date, Hour1, Hour2, Minute1, Minute2, Second1, Second2, AmPm };
    struct Part {
        Piece piece;
        QString pattern;       // Date: the run of date letters
        std::string text;      // Fixed: the literal text
        bool clock24 = false;  // Hour: "H", never on the 12-hour clock
    };

    bool split();
    bool reproducesQt();
    void appendFast(std::string& out, std::int64_t day, int msOfDay);
    void appendSlow(std::string& out, std::int64_t day, int msOfDay) const;

    QLocale locale_;
    QString pattern_;
    std::vector<Part> parts_;
    bool twelveHour_ = false;
    std::string am_, pm_;
    bool fast_ = false;
    std::int64_t cachedDay_ = INT64_MIN;
    std::vector<std::string> dateTexts_;  // per Date part, for cachedDay_
};

// The hour of day (0..23) of a date-time double, as its wall-clock reading shows it.
int HourOfDay(double t);

}  // namespace kv
