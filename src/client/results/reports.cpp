/*
 * Builds CSV reports and the locale, time and text helpers the reports share. StreamCSVReport
 * sends the header to the sink first, then builds a CsvRows on the calling thread. That step
 * converts every record time (in parallel chunks) and fetches every host name once, before
 * FormatRowsInOrder formats the rows on worker threads and feeds them to the sink in order.
 * BuildCSVReport collects the pieces into one string. WriteCSVReport streams them into an
 * AtomicFileWriter and commits it.
 */
#include "client/results/reports.h"

#include "client/results/date_time.h"
#include "client/results/report_cells.h"
#include "client/results/report_rows.h"
#include "client/results/report_time.h"
#include "client/results/time_zones.h"
#include "common/atomic_file.h"

namespace kv {

// A quote toggles the quoted state, so a doubled quote leaves it unchanged. Each 't' outside
// quotes is dropped, and simplified removes the blank left behind: "h:mm t" becomes "h:mm".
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
    // locale and format are captured by value, so the function stays usable after this call
    // returns.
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
            // The caption holds a line break here; the CSV header turns it into a blank.
            return "Time\n(" + GetTimeZoneDisplayName(zoneIndex) + ")";
    }
}

double ConvertEntryTime(TTimeKind kind, int zoneIndex, double local, double utc, const QTimeZone& localZone) {
    if (kind == ttLocal) return local;
    // A UTC stamp of 0 or less counts as missing and is derived from the local stamp. Example:
    // 08:00 in New York in July, with no UTC stamp, gives 12:00 UTC.
    double u = utc > 0 ? utc : LocalToUTC(local, localZone);
    return kind == ttUTC ? u : UTCToTimeZone(zoneIndex, u);
}

std::string CsvField(std::string_view text) {
    // Quotes only when needed. For example a"b becomes "a""b", and <b>"x",&co</b> becomes
    // "<b>""x"",&co</b>".
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

HostTexts::HostTexts(const std::vector<TDBEntry>& entries, const HostNameFn& hostName,
                     std::string (*form)(std::string_view)) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const int index = entries[i].HostIndex;
        // Repeats of the previous record's host skip the map lookup. Each distinct index is named
        // and formed once, on the calling thread.
        if (i > 0 && index == entries[i - 1].HostIndex) continue;
        if (!texts_.count(index)) texts_.emplace(index, form(hostName ? hostName(index) : ""));
    }
}

std::vector<double> ReportTimes(const std::vector<TDBEntry>& entries, TTimeKind kind, int zoneIndex,
                                const QTimeZone& localZone) {
    std::vector<double> times(entries.size());
    // ForEachChunk returns only when every chunk is done, so times is complete on return. Each
    // chunk writes only its own indices, so no lock is needed.
    ForEachChunk(entries.size(), [&](std::size_t begin, std::size_t end) {
        // Made inside the chunk because the chunks run on several threads; each gets its own clock
        // state.
        ZoneClock zone(zoneIndex);
        for (std::size_t i = begin; i < end; ++i) {
            const TDBEntry& e = entries[i];
            if (kind != ttTimzeZone)
                times[i] = ConvertEntryTime(kind, zoneIndex, e.TimeStamp, e.TimeStampUTC, localZone);
            else  // as ConvertEntryTime does it, with the zone's offset kept between its transitions
                times[i] =
                    zone.toZone(e.TimeStampUTC > 0 ? e.TimeStampUTC : LocalToUTC(e.TimeStamp, localZone));
        }
    });
    return times;
}

namespace {

// Closes a quoted CSV field whose text starts at `from`, doubling the quotes in it.
void QuoteTail(std::string& out, std::size_t from) {
    // The field is copied only when it holds a quote; otherwise closing it is a single append.
    if (out.find('"', from) != std::string::npos) {
        std::string field;
        for (char c : std::string_view(out).substr(from)) {
            if (c == '"') field += '"';
            field += c;
        }
        out.resize(from);
        out += field;
    }
    out += '"';
}

// Holds everything a row needs, all computed on the calling thread before formatting starts.
// format is const and only reads members, so workers can call it at the same time.
class CsvRows {
  public:
    CsvRows(const std::vector<TDBEntry>& entries, int unitIndex, const HostNameFn& hostName,
            const ReportLocale& locale, TTimeKind kind, int zoneIndex)
        : entries_(entries),
          times_(ReportTimes(entries, kind, zoneIndex, locale.localZone)),
          hosts_(entries, hostName, &CsvField),
          cells_(unitIndex, locale.numbers),
          timeFormat_(locale.locale, locale.dateTimeFormat) {}

    void format(std::size_t begin, std::size_t end, std::string& out) const {
        // append changes its day cache, so the const member cannot be used directly.
        ReportTimeFormat timeFormat = timeFormat_;
        for (std::size_t i = begin; i < end; ++i) row(i, out, timeFormat);
    }

  private:
    // Each row is the number, the host text (already quoted by CsvField), then ten quoted fields:
    // time, TCP up and down, UDP up rate and loss, UDP down rate and loss, RTT, jitter up and
    // down. This matches the twelve header columns.
    void row(std::size_t i, std::string& out, ReportTimeFormat& timeFormat) const {
        const TDBEntry& e = entries_[i];
        const TMinThroughputData& d = e.TPData;
        std::size_t from = 0;
        auto open = [&] {
            out += ",\"";
            from = out.size();
        };
        // open writes ,\" and marks where the field's text begins; QuoteTail doubles any quote in
        // it and closes it. An unmeasured value is written as -1.
        auto field = [&](bool measured, auto&& cell) {
            open();
            if (measured)
                cell();
            else
                out += "-1";
            QuoteTail(out, from);
        };
        // Row numbers start at 1.
        AppendNumber(out, i + 1);
        out += ',';
        out += hosts_.of(e.HostIndex);
        field(true, [&] { timeFormat.append(out, times_[i]); });
        field(d.TCP_Upstream != 0, [&] { cells_.cur(out, d.TCP_Upstream); });
        field(d.TCP_Downstream != 0, [&] { cells_.cur(out, d.TCP_Downstream); });
        // A UDP direction counts as measured when its rate or its loss is nonzero. A direction
        // that lost everything still shows its 0 rate and its loss instead of -1.
        const bool up = d.UDP_Upstream != 0 || d.UDP_Loss_Up != 0;
        const bool down = d.UDP_Downstream != 0 || d.UDP_Loss_Down != 0;
        field(up, [&] { cells_.cur(out, d.UDP_Upstream); });
        field(up, [&] { cells_.pct(out, d.UDP_Loss_Up); });
        field(down, [&] { cells_.cur(out, d.UDP_Downstream); });
        field(down, [&] { cells_.pct(out, d.UDP_Loss_Down); });
        field(true, [&] { cells_.ms(out, d.RoundTrip); });
        field(d.JitterUp.Method_RFC3550 != 0, [&] { cells_.ms(out, d.JitterUp.Method_RFC3550); });
        field(d.JitterDown.Method_RFC3550 != 0, [&] { cells_.ms(out, d.JitterDown.Method_RFC3550); });
        out += '\n';
    }

    // A reference: the records must outlive the formatting.
    const std::vector<TDBEntry>& entries_;
    const std::vector<double> times_;
    const HostTexts hosts_;
    const ReportCells cells_;
    const ReportTimeFormat timeFormat_;  // copied by each chunk: its day cache is not shared
};

bool StreamCSVReport(const std::vector<TDBEntry>& entries, int unitIndex, TTimeKind kind, int zoneIndex,
                     const HostNameFn& hostName, const ReportLocale& locale, const ReportSink& sink) {
    std::string caption = GetTimeColumnCaption(kind, zoneIndex);
    for (char& c : caption)
        if (c == '\n') c = ' ';
    const std::string unit = GetSpeedUnitName(unitIndex);
    const std::string header = "\xEF\xBB\xBF#,Hostname," + caption + ",TCP Up (" + unit + "),TCP Down (" +
                               unit + "),UDP Up (" + unit + "),UDP Loss Up (%),UDP Down (" + unit +
                               "),UDP Loss Down(%),RTT (ms),Jitter Up (ms),Jitter Down (ms)\n";
    // If the sink refuses the header, no row is formatted.
    if (!sink(header)) return false;
    const CsvRows rows(entries, unitIndex, hostName, locale, kind, zoneIndex);
    return FormatRowsInOrder(
        entries.size(),
        [&](std::size_t begin, std::size_t end, std::string& out) { rows.format(begin, end, out); }, sink);
}

}  // namespace

std::string BuildCSVReport(const std::vector<TDBEntry>& entries, int unitIndex, TTimeKind kind, int zoneIndex,
                           const HostNameFn& hostName, const ReportLocale& locale) {
    std::string text;
    // This sink never refuses, so the result of StreamCSVReport carries nothing here and is not
    // read.
    StreamCSVReport(entries, unitIndex, kind, zoneIndex, hostName, locale, [&](std::string_view piece) {
        text += piece;
        return true;
    });
    return text;
}

std::string WriteCSVReport(const std::string& fileName, const std::vector<TDBEntry>& entries, int unitIndex,
                           TTimeKind kind, int zoneIndex, const HostNameFn& hostName,
                           const ReportLocale& locale) {
    // Any std::exception thrown while opening, streaming or committing, including one rethrown
    // from a row formatter, becomes the returned reason, prefixed with the file name.
    try {
        AtomicFileWriter file(fileName);
        StreamCSVReport(entries, unitIndex, kind, zoneIndex, hostName, locale,
                        [&](std::string_view piece) { return file.write(piece); });
        return file.commit(0644);
    } catch (const std::exception& e) {
        return std::string("Cannot write ") + fileName + ": " + e.what();
    }
}

}  // namespace kv
