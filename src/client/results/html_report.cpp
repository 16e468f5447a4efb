// The HTML report: a header with the logo and title, then one table of records, or one per hour of day.
#include <vector>

#include "client/results/date_time.h"
#include "client/results/report_cells.h"
#include "client/results/reports.h"
#include "client/results/svg_logo.h"
#include "common/atomic_file.h"

namespace kv {
namespace {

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

void BuildHTMLHeader(std::vector<std::string>& lines, const HtmlReportOptions& o) {
    const std::string title = EscapeHtml(o.title);
    for (const char* line : {"<!DOCTYPE html>", "<html>", "<head>", "<meta charset=\"UTF-8\">",
                             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">"})
        lines.emplace_back(line);
    lines.push_back("<title>" + title + "</title>");
    lines.emplace_back("<style>");
    lines.push_back(StyleSheet(o.dark ? kDark : kLight));
    lines.emplace_back("a {color: #3f51b5; text-decoration: none;}");
    lines.emplace_back("a:hover {text-decoration: underline;}");
    for (const char* line : {"</style>", "</head>", "<body>"}) lines.emplace_back(line);
    std::string logo = o.dark ? GetLogoSVG(300, 88, "#FFFFFF") : GetLogoSVG(300, 86, "#5F5F5F");
    lines.push_back("<h1><a href=\"" + EscapeHtml(o.linkUrl) + "\">" + logo + "</a><BR>");
    lines.push_back(title + "</h1>");
    if (!o.subtitle.empty()) lines.push_back("<h2>" + EscapeHtml(o.subtitle) + "</h2>");
}

void WriteTableHead(std::vector<std::string>& lines, const std::string& timeCaption,
                    const std::string& unit) {
    for (const char* line : {"<table>", "<tr>", "<th>#</th>", "<th>Hostname</th>"}) lines.emplace_back(line);
    lines.push_back("<th>" + timeCaption + "</th>");
    lines.push_back("<th>TCP Up, " + unit + "</th>");
    lines.push_back("<th>TCP Down, " + unit + "</th>");
    lines.push_back("<th>UDP Up, " + unit + " (Loss)</th>");
    lines.push_back("<th>UDP Down, " + unit + " (Loss)</th>");
    for (const char* line :
         {"<th>RTT, ms</th>", "<th>Jitter Up, ms</th>", "<th>Jitter Down, ms</th>", "</tr>"})
        lines.emplace_back(line);
}

std::string Right(const std::string& value) {
    return "<td style=\"text-align: right;\">" + value + "</td>";
}

std::string UdpCell(const ReportCells& cells, double speed, float loss) {
    if (speed == 0 && loss == 0) return "N/A";
    return cells.cur(speed) + " (" + cells.pct(loss) + "%)";
}

void WriteHTMLRow(std::vector<std::string>& lines, int number, const TDBEntry& e, double t,
                  const ReportCells& cells, const HostNameFn& hostName, const ReportLocale& locale) {
    const TMinThroughputData& d = e.TPData;
    auto orNA = [](const std::string& v) { return v.empty() ? std::string("N/A") : v; };
    lines.emplace_back("<tr>");
    lines.push_back("<td>" + std::to_string(number) + "</td>");
    lines.push_back("<td>" + EscapeHtml(hostName ? hostName(e.HostIndex) : "") + "</td>");
    lines.push_back("<td>" + EscapeHtml(FormatReportTime(t, locale)) + "</td>");
    lines.push_back(Right(orNA(cells.speed(d.TCP_Upstream))));
    lines.push_back(Right(orNA(cells.speed(d.TCP_Downstream))));
    lines.push_back(Right(EscapeHtml(UdpCell(cells, d.UDP_Upstream, d.UDP_Loss_Up))));
    lines.push_back(Right(EscapeHtml(UdpCell(cells, d.UDP_Downstream, d.UDP_Loss_Down))));
    lines.push_back(Right(cells.ms(d.RoundTrip)));
    lines.push_back(Right(orNA(cells.jitter(d.JitterUp.Method_RFC3550))));
    lines.push_back(Right(orNA(cells.jitter(d.JitterDown.Method_RFC3550))));
    lines.emplace_back("</tr>");
}

int HourOf(double t) {
    return FromDateTime(t).time().hour();
}

}  // namespace

std::string BuildHTMLReport(const std::vector<TDBEntry>& entries, const HtmlReportOptions& o,
                            const HostNameFn& hostName, const ReportLocale& locale) {
    std::vector<std::string> lines;
    BuildHTMLHeader(lines, o);
    std::string caption = EscapeHtml(GetTimeColumnCaption(o.kind, o.zoneIndex));
    for (std::size_t pos = caption.find('\n'); pos != std::string::npos; pos = caption.find('\n', pos))
        caption.replace(pos, 1, "<BR>");
    const std::string unit = EscapeHtml(GetSpeedUnitName(o.unitIndex));
    ReportCells cells(o.unitIndex, locale.numbers);

    std::size_t heading = 0;  // the line of the open table's heading
    double first = 0, last = 0;
    auto closeTable = [&] {
        lines.emplace_back("</table>");
        lines[heading] = "<h2>" + EscapeHtml(FormatReportTime(first, locale)) + " - " +
                         EscapeHtml(FormatReportTime(last, locale)) + "</h2>";
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TDBEntry& e = entries[i];
        double t = ConvertEntryTime(o.kind, o.zoneIndex, e.TimeStamp, e.TimeStampUTC, locale.localZone);
        if (i == 0 || (o.split && HourOf(t) != HourOf(first))) {
            if (i > 0) closeTable();
            heading = lines.size();
            lines.emplace_back("<h2></h2>");
            WriteTableHead(lines, caption, unit);
            first = t;
        }
        last = t;
        WriteHTMLRow(lines, static_cast<int>(i) + 1, e, t, cells, hostName, locale);
    }
    if (!entries.empty()) closeTable();
    lines.emplace_back("</body>");
    lines.emplace_back("</html>");

    std::string text = "\xEF\xBB\xBF";
    for (const auto& line : lines) text += line + "\n";
    return text;
}

int WriteHTMLReport(const std::string& fileName, const std::vector<TDBEntry>& entries,
                    const HtmlReportOptions& options, const HostNameFn& hostName,
                    const ReportLocale& locale) {
    return WriteFileAtomically(fileName, BuildHTMLReport(entries, options, hostName, locale), 0644).empty()
               ? 0
               : -1;
}

}  // namespace kv
