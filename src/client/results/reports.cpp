#include "client/results/reports.h"

#include "client/results/date_time.h"
#include "client/results/report_cells.h"
#include "client/results/time_zones.h"
#include "common/atomic_file.h"

namespace kv {

QString WithoutZone(const QString& format) {
    QString out;
    bool quoted = false;
    for (QChar c : format) {
        if (c == u'\'') quoted = !quoted;
        if (!quoted && c == u't') continue;
        out += c;
    }
    return out.simplified();
}

TextLocale TextLocaleFromQLocale(const QLocale& locale) {
    TextLocale t;
    t.decimalSeparator = locale.decimalPoint().toStdString();
    t.thousandsSeparator = locale.groupSeparator().toStdString();
    t.formatLongTime = [locale, format = WithoutZone(locale.timeFormat(QLocale::LongFormat))](double time) {
        return locale.toString(FromDateTime(time), format).toStdString();
    };
    return t;
}

ReportLocale ReportLocale::FromSystem() {
    QLocale system = QLocale::system();
    ReportLocale r;
    r.numbers = TextLocaleFromQLocale(system);
    r.locale = system;
    r.dateTimeFormat =
        WithoutZone(system.dateFormat(QLocale::ShortFormat) + " " + system.timeFormat(QLocale::LongFormat));
    return r;
}

std::string GetTimeColumnCaption(TTimeKind kind, int zoneIndex) {
    switch (kind) {
        case ttLocal:
            return "Time (Local)";
        case ttUTC:
            return "Time (UTC)";
        default:
            return "Time\n(" + GetTimeZoneDisplayName(zoneIndex) + ")";
    }
}

double ConvertEntryTime(TTimeKind kind, int zoneIndex, double local, double utc, const QTimeZone& localZone) {
    if (kind == ttLocal) return local;
    double u = utc > 0 ? utc : LocalToUTC(local, localZone);
    return kind == ttUTC ? u : UTCToTimeZone(zoneIndex, u);
}

std::string EscapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string FormatReportTime(double t, const ReportLocale& locale) {
    return locale.locale.toString(FromDateTime(t), locale.dateTimeFormat).toStdString();
}

namespace {

std::string WriteCSVRow(int number, const TDBEntry& e, double t, const ReportCells& cells,
                        const HostNameFn& hostName, const ReportLocale& locale) {
    const TMinThroughputData& d = e.TPData;
    auto or1 = [](const std::string& v) { return v.empty() ? std::string("-1") : v; };
    bool up = d.UDP_Upstream != 0 || d.UDP_Loss_Up != 0;
    bool down = d.UDP_Downstream != 0 || d.UDP_Loss_Down != 0;
    const std::string fields[] = {
        FormatReportTime(t, locale),
        or1(cells.speed(d.TCP_Upstream)),
        or1(cells.speed(d.TCP_Downstream)),
        up ? cells.cur(d.UDP_Upstream) : "-1",
        up ? cells.pct(d.UDP_Loss_Up) : "-1",
        down ? cells.cur(d.UDP_Downstream) : "-1",
        down ? cells.pct(d.UDP_Loss_Down) : "-1",
        cells.ms(d.RoundTrip),
        or1(cells.jitter(d.JitterUp.Method_RFC3550)),
        or1(cells.jitter(d.JitterDown.Method_RFC3550)),
    };
    std::string row = std::to_string(number) + "," + CsvField(hostName ? hostName(e.HostIndex) : "");
    for (const auto& f : fields) {
        row += ",\"";
        for (char c : f) row += c == '"' ? std::string("\"\"") : std::string(1, c);
        row += "\"";
    }
    return row;
}

}  // namespace

std::string BuildCSVReport(const std::vector<TDBEntry>& entries, int unitIndex, TTimeKind kind, int zoneIndex,
                           const HostNameFn& hostName, const ReportLocale& locale) {
    std::string caption = GetTimeColumnCaption(kind, zoneIndex);
    for (char& c : caption)
        if (c == '\n') c = ' ';
    const std::string unit = GetSpeedUnitName(unitIndex);
    std::string text = "\xEF\xBB\xBF#,Hostname," + caption + ",TCP Up (" + unit + "),TCP Down (" + unit +
                       "),UDP Up (" + unit + "),UDP Loss Up (%),UDP Down (" + unit +
                       "),UDP Loss Down(%),RTT (ms),Jitter Up (ms),Jitter Down (ms)\n";
    ReportCells cells(unitIndex, locale.numbers);
    int number = 0;
    for (const TDBEntry& e : entries) {
        double t = ConvertEntryTime(kind, zoneIndex, e.TimeStamp, e.TimeStampUTC, locale.localZone);
        text += WriteCSVRow(++number, e, t, cells, hostName, locale) + "\n";
    }
    return text;
}

std::string WriteCSVReport(const std::string& fileName, const std::vector<TDBEntry>& entries, int unitIndex,
                           TTimeKind kind, int zoneIndex, const HostNameFn& hostName,
                           const ReportLocale& locale) {
    return WriteFileAtomically(fileName,
                               BuildCSVReport(entries, unitIndex, kind, zoneIndex, hostName, locale), 0644);
}

}  // namespace kv
