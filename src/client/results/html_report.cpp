// The HTML report: a header with the logo and title, then one table of records, or one per hour of day.
#include <algorithm>
#include <vector>

#include "client/results/report_cells.h"
#include "client/results/report_rows.h"
#include "client/results/report_time.h"
#include "client/results/reports.h"
#include "client/results/svg_logo.h"
#include "common/atomic_file.h"
#include "common/html_escape.h"

namespace kv {
namespace {

// CSS colours of one theme, in the order StyleSheet uses them. shadowAlpha is the alpha of the
// table shadow's rgba.
struct Palette {
    const char* bodyBackground;
    const char* bodyColor;
    const char* h1Color;
    const char* h2Color;
    const char* shadowAlpha;
    const char* border;
    const char* thBackground;
    const char* evenRow;
    const char* hoverRow;
};
constexpr Palette kDark{"#2e2e2e", "#ddd", "#fff", "#fff", "0.5", "#555", "#555", "#3e3e3e", "#555"};
constexpr Palette kLight{"#f4f4f9", "#333",    "#5F5F5F", "#444",   "0.1",
                         "#ddd",    "#3f51b5", "#f9f9f9", "#f1f1f1"};

// Each rule is written without a newline; the caller adds the link rules after it.
std::string StyleSheet(const Palette& p) {
    std::string s;
    s += std::string("body {font-family: Arial, sans-serif; background-color: ") + p.bodyBackground +
         "; color: " + p.bodyColor + "; margin: 0; padding: 0;}";
    s += std::string("h1 {text-align: center; padding: 20px; color: ") + p.h1Color + "; font-size: 24px;}";
    s += std::string("h2 {text-align: left; font-size: 1em; color: ") + p.h2Color + "; margin-left: 5%;}";
    s += std::string(
             "table {width: 90%; margin: 20px auto; border-collapse: collapse; box-shadow: 0 2px 5px "
             "rgba(0, 0, 0, ") +
         p.shadowAlpha + ");}";
    s += std::string("th, td {border: 1px solid ") + p.border + "; padding: 12px 15px; text-align: left;}";
    s += std::string("th {background-color: ") + p.thBackground + "; color: #fff;}";
    s += std::string("tr:nth-child(even) {background-color: ") + p.evenRow + ";}";
    s += std::string("tr:hover {background-color: ") + p.hoverRow + ";}";
    return s;
}

std::string BuildHTMLHeader(const HtmlReportOptions& o) {
    const std::string title = EscapeHtml(o.title);
    // The UTF-8 byte-order mark comes before the doctype, ahead of the meta charset.
    std::string h = "\xEF\xBB\xBF";
    for (const char* line : {"<!DOCTYPE html>", "<html>", "<head>", "<meta charset=\"UTF-8\">",
                             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">"})
        h += std::string(line) + "\n";
    h += "<title>" + title + "</title>\n<style>\n" + StyleSheet(o.dark ? kDark : kLight) + "\n";
    h += "a {color: #3f51b5; text-decoration: none;}\na:hover {text-decoration: underline;}\n";
    h += "</style>\n</head>\n<body>\n";
    // The dark theme draws the logo white and 88 high, the light one grey and 86 high. The render
    // test checks these heights.
    std::string logo = o.dark ? GetLogoSVG(300, 88, "#FFFFFF") : GetLogoSVG(300, 86, "#5F5F5F");
    // The link, title and subtitle are escaped; the logo SVG goes in as markup.
    h += "<h1><a href=\"" + EscapeHtml(o.linkUrl) + "\">" + logo + "</a><BR>\n";
    h += title + "</h1>\n";
    if (!o.subtitle.empty()) h += "<h2>" + EscapeHtml(o.subtitle) + "</h2>\n";
    return h;
}

// The caption and unit arrive already escaped, and the caption may hold <BR>, so nothing is
// escaped here.
std::string TableHead(const std::string& timeCaption, const std::string& unit) {
    return "<table>\n<tr>\n<th>#</th>\n<th>Hostname</th>\n<th>" + timeCaption + "</th>\n<th>TCP Up, " + unit +
           "</th>\n<th>TCP Down, " + unit + "</th>\n<th>UDP Up, " + unit + " (Loss)</th>\n<th>UDP Down, " +
           unit + " (Loss)</th>\n<th>RTT, ms</th>\n<th>Jitter Up, ms</th>\n<th>Jitter Down, ms</th>\n</tr>\n";
}

// Escapes what was appended to out from `from` on (numbers and times seldom hold anything to escape).
void EscapeTail(std::string& out, std::size_t from) {
    auto special = [](char c) { return c == '&' || c == '<' || c == '>' || c == '"' || c == '\''; };
    // Most numbers and times hold no special character, so the tail is rebuilt only when one is
    // found.
    if (std::none_of(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(), special)) return;
    std::string tail = EscapeHtml(std::string_view(out).substr(from));
    out.resize(from);
    out += tail;
}

// A table: its first record and the times of its first and last rows.
struct Table {
    std::size_t first;
    double firstTime, lastTime;
};

// Splits the rows into tables: one for all rows, or, with split, a new one whenever a row's hour
// of day differs from the row before. Times 10:59, 11:05, 11:30 and 12:01 give tables starting at
// rows 0, 1 and 3. Rows at 10:50 on two days in a row stay in one table, because only a change
// between neighbours counts. No times give no table.
std::vector<Table> Tables(const std::vector<double>& times, bool split) {
    std::vector<Table> tables;
    int hour = -1;
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (i == 0 || (split && HourOfDay(times[i]) != hour)) {
            tables.push_back({i, times[i], times[i]});
            hour = HourOfDay(times[i]);
        }
        // Each row moves its table's end time, so lastTime ends as the time of the table's last
        // row.
        tables.back().lastTime = times[i];
    }
    return tables;
}

class HtmlRows {
  public:
    HtmlRows(const std::vector<TDBEntry>& entries, const HtmlReportOptions& o, const HostNameFn& hostName,
             const ReportLocale& locale)
        : entries_(entries),
          times_(ReportTimes(entries, o.kind, o.zoneIndex, locale.localZone)),
          tables_(Tables(times_, o.split)),
          hosts_(entries, hostName, &EscapeHtml),
          cells_(o.unitIndex, locale.numbers),
          timeFormat_(locale.locale, locale.dateTimeFormat) {
        std::string caption = EscapeHtml(GetTimeColumnCaption(o.kind, o.zoneIndex));
        // A caption of several lines becomes one header cell with <BR> breaks. The search goes on
        // from the inserted <BR>, which holds no newline.
        for (std::size_t pos = caption.find('\n'); pos != std::string::npos; pos = caption.find('\n', pos))
            caption.replace(pos, 1, "<BR>");
        tableHead_ = TableHead(caption, EscapeHtml(GetSpeedUnitName(o.unitIndex)));
    }

    void format(std::size_t begin, std::size_t end, std::string& out) const {
        // Each call formats with its own copy of the time format, so the object itself is only
        // read.
        ReportTimeFormat timeFormat = timeFormat_;
        // Finds the first table starting at or after begin; Tables builds them in row order. A
        // chunk that begins inside a table goes on with it and adds no heading.
        auto table = std::lower_bound(tables_.begin(), tables_.end(), begin,
                                      [](const Table& t, std::size_t i) { return t.first < i; });
        for (std::size_t i = begin; i < end; ++i) {
            if (table != tables_.end() && table->first == i) openTable(*table++, out, timeFormat);
            row(i, out, timeFormat);
        }
    }

  private:
    // A table after the first closes the one before it.
    void openTable(const Table& t, std::string& out, ReportTimeFormat& timeFormat) const {
        // The first table always starts at row 0, so each later table closes the one before it;
        // the footer closes the last one.
        if (t.first > 0) out += "</table>\n";
        out += "<h2>";
        std::size_t from = out.size();
        timeFormat.append(out, t.firstTime);
        // Only the appended time is escaped, which leaves the <h2> tag already in out untouched.
        EscapeTail(out, from);
        out += " - ";
        from = out.size();
        timeFormat.append(out, t.lastTime);
        EscapeTail(out, from);
        out += "</h2>\n";
        out += tableHead_;
    }

    void row(std::size_t i, std::string& out, ReportTimeFormat& timeFormat) const {
        const TDBEntry& e = entries_[i];
        const TMinThroughputData& d = e.TPData;
        static constexpr std::string_view kRight = "<td style=\"text-align: right;\">";
        static constexpr std::string_view kEnd = "</td>\n";
        auto cell = [&](bool measured, auto&& value) {
            out += kRight;
            if (measured)
                value();
            else
                out += "N/A";
            out += kEnd;
        };
        auto udp = [&](double speed, float loss) {
            out += kRight;
            const std::size_t from = out.size();
            // Speed and loss both 0 mean not measured. A speed of 0 with some loss still prints 0
            // and the percentage; a loss of 0.025 prints as 2.5 with the locale's separator.
            if (speed == 0 && loss == 0) {
                out += "N/A";
            } else {
                cells_.cur(out, speed);
                out += " (";
                cells_.pct(out, loss);
                out += "%)";
                EscapeTail(out, from);
            }
            out += kEnd;
        };
        out += "<tr>\n<td>";
        AppendNumber(out, i + 1);
        out += "</td>\n<td>";
        // HostTexts is built with EscapeHtml as its form, and its text is appended with no further
        // escaping.
        out += hosts_.of(e.HostIndex);
        out += "</td>\n<td>";
        const std::size_t from = out.size();
        timeFormat.append(out, times_[i]);
        EscapeTail(out, from);
        out += kEnd;
        cell(d.TCP_Upstream != 0, [&] { cells_.cur(out, d.TCP_Upstream); });
        cell(d.TCP_Downstream != 0, [&] { cells_.cur(out, d.TCP_Downstream); });
        udp(d.UDP_Upstream, d.UDP_Loss_Up);
        udp(d.UDP_Downstream, d.UDP_Loss_Down);
        // The round-trip time is always printed, even when 0, unlike the other measures.
        cell(true, [&] { cells_.ms(out, d.RoundTrip); });
        cell(d.JitterUp.Method_RFC3550 != 0, [&] { cells_.ms(out, d.JitterUp.Method_RFC3550); });
        cell(d.JitterDown.Method_RFC3550 != 0, [&] { cells_.ms(out, d.JitterDown.Method_RFC3550); });
        out += "</tr>\n";
    }

    const std::vector<TDBEntry>& entries_;
    const std::vector<double> times_;
    const std::vector<Table> tables_;
    const HostTexts hosts_;
    const ReportCells cells_;
    const ReportTimeFormat timeFormat_;  // copied by each chunk: its day cache is not shared
    std::string tableHead_;
};

// Sends the header, the rows and the footer to sink in that order; the first piece sink refuses
// stops the report with false. HtmlRows is built only after the header is accepted.
bool StreamHTMLReport(const std::vector<TDBEntry>& entries, const HtmlReportOptions& o,
                      const HostNameFn& hostName, const ReportLocale& locale, const ReportSink& sink) {
    if (!sink(BuildHTMLHeader(o))) return false;
    const HtmlRows rows(entries, o, hostName, locale);
    if (!FormatRowsInOrder(
            entries.size(),
            [&](std::size_t begin, std::size_t end, std::string& out) { rows.format(begin, end, out); },
            sink))
        return false;
    // With no entries no table was opened, so only body and html are closed.
    return sink(entries.empty() ? "</body>\n</html>\n" : "</table>\n</body>\n</html>\n");
}

}  // namespace

std::string BuildHTMLReport(const std::vector<TDBEntry>& entries, const HtmlReportOptions& o,
                            const HostNameFn& hostName, const ReportLocale& locale) {
    std::string text;
    // The sink never refuses a piece, so the stream's result is not needed.
    StreamHTMLReport(entries, o, hostName, locale, [&](std::string_view piece) {
        text += piece;
        return true;
    });
    return text;
}

int WriteHTMLReport(const std::string& fileName, const std::vector<TDBEntry>& entries,
                    const HtmlReportOptions& options, const HostNameFn& hostName,
                    const ReportLocale& locale) {
    try {
        AtomicFileWriter file(fileName);
        StreamHTMLReport(entries, options, hostName, locale,
                         [&](std::string_view piece) { return file.write(piece); });
        // A commit with mode 0644 succeeds when it returns an empty result. Anything thrown, from
        // opening the writer on, gives -1.
        return file.commit(0644).empty() ? 0 : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

}  // namespace kv
