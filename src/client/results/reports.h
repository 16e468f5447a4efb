// HTML and CSV reports of results-database records. The writers need no window: the report page, the
// scheduler and the console program call them with the records of a query. Every outside text (host
// names, titles, subtitles, the link) is escaped in HTML and quoted where needed in CSV. A report file is
// written completely or not at all; it is streamed to disk as its rows are made, never held whole, and
// the rows of a big report are made on several threads. Host names are asked for on the calling thread
// only. Stateless apart from the time-zone list; any thread.
#pragma once

#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <string>
#include <vector>

#include "client/results/db_entry.h"
#include "common/speed_units.h"

namespace kv {

// How the times of a report are shown.
enum TTimeKind { ttLocal = 0, ttUTC = 1, ttTimzeZone = 2 };

// The product's web site, the target of the logo link.
inline constexpr const char* kProductWebLink = "https://korvelant.example/";

// Locale-dependent pieces of a report.
struct ReportLocale {
    TextLocale numbers;      // separators of every number
    QLocale locale;          // month and day names of dates
    QString dateTimeFormat;  // Qt pattern of the time column: short date, a blank, long time (no zone)
    QTimeZone localZone;     // the zone of local time stamps; invalid: the system's

    // The system locale's separators and formats.
    static ReportLocale FromSystem();
};

// The separators and long time format of a Qt locale, for SetTextLocale at start-up.
// A Qt date-time format without its time-zone field ("t"): report and task times are plain wall-clock
// readings. Quoted text is kept.
QString WithoutZone(const QString& format);
TextLocale TextLocaleFromQLocale(const QLocale& locale);

// Gives the host name of a record's host index ("" when unknown).
using HostNameFn = std::function<std::string(int)>;

// "Time (Local)", "Time (UTC)" or "Time", LF, "(zone display name)".
std::string GetTimeColumnCaption(TTimeKind kind, int zoneIndex);
// The time of a record as the report shows it. A record without a UTC stamp (0) gets one from its
// local stamp and the local zone's rules.
double ConvertEntryTime(TTimeKind kind, int zoneIndex, double local, double utc,
                        const QTimeZone& localZone = {});

struct HtmlReportOptions {
    bool dark = false;
    bool split = false;  // a new table whenever the hour of day changes
    int unitIndex = 1;
    std::string title = "Network Test Report";
    std::string subtitle;  // no heading when empty
    std::string linkUrl = kProductWebLink;
    TTimeKind kind = ttLocal;
    int zoneIndex = 0;
};

// The whole HTML document (UTF-8 with a byte-order mark, lines ended by LF).
std::string BuildHTMLReport(const std::vector<TDBEntry>& entries, const HtmlReportOptions& options,
                            const HostNameFn& hostName, const ReportLocale& locale);
// Writes it to fileName: 0 on success, -1 when the file could not be written.
int WriteHTMLReport(const std::string& fileName, const std::vector<TDBEntry>& entries,
                    const HtmlReportOptions& options, const HostNameFn& hostName, const ReportLocale& locale);

// The whole CSV text (UTF-8 with a byte-order mark, lines ended by LF).
std::string BuildCSVReport(const std::vector<TDBEntry>& entries, int unitIndex, TTimeKind kind, int zoneIndex,
                           const HostNameFn& hostName, const ReportLocale& locale);
// Writes it to fileName: "" on success, else the reason of the failure.
std::string WriteCSVReport(const std::string& fileName, const std::vector<TDBEntry>& entries, int unitIndex,
                           TTimeKind kind, int zoneIndex, const HostNameFn& hostName,
                           const ReportLocale& locale);

// A CSV field, quoted (inner quotes doubled) when it holds a comma, a quote or a line break.
std::string CsvField(std::string_view text);

}  // namespace kv
