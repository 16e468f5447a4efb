/*
 * Builds the file name for a scheduled task's report, starts the database read of the task host's
 * entries, and writes those entries as HTML or CSV along with a status line. The three public
 * functions share no state. The caller passes the path from BuildTaskReportFileName and the
 * entries delivered to StartTaskReportQuery's callback into WriteTaskReport.
 */
#include "client/results/task_report.h"

#include <QTimer>

namespace kv {
namespace {

// The limit covers only the name plus suffix; the folder part of the path is not counted against
// it.
constexpr std::size_t kMaxFileName = 255;  // bytes, the usual file-system limit

std::string Trim(std::string_view s) {
    std::size_t first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) return "";
    // Only blanks are stripped, and a string made only of blanks becomes empty.
    return std::string(s.substr(first, s.find_last_not_of(' ') - first + 1));
}

// The longest prefix of s of at most max bytes that ends on a UTF-8 character boundary.
std::string CutUtf8(const std::string& s, std::size_t max) {
    if (s.size() <= max) return s;
    // Starts at the first byte that would be dropped and steps back over continuation bytes
    // (10xxxxxx), so a split character is dropped whole. For example, with a 2-byte character at
    // bytes 254–255 and max 255, s[255] is a continuation byte, end becomes 254, and 254 bytes are
    // kept.
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

}  // namespace

std::string MakeFileNameSafe(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        auto u = static_cast<unsigned char>(c);
        // Bytes 0x80 and above are left alone, so UTF-8 text passes through and the length never
        // changes.
        if (c == '/' || u < 0x20 || u == 0x7F) c = ' ';
    }
    return out;
}

std::string BuildTaskReportFileName(const std::string& folder, const std::string& taskName,
                                    const QDateTime& now, TaskReportType type, const QLocale& locale) {
    std::string stamp = MakeFileNameSafe(locale.toString(now, "dd-MMM-yyyy HH-mm-ss").toStdString());
    std::string suffix = " " + stamp + (type == TaskReportType::HTML ? ".htm" : ".csv");
    std::string name = Trim(MakeFileNameSafe(taskName));
    // What remains after the suffix is the name's budget; if the suffix alone reaches 255 bytes,
    // the name becomes empty. Trimming again removes blanks that the cut leaves at the end.
    name = Trim(CutUtf8(name, kMaxFileName > suffix.size() ? kMaxFileName - suffix.size() : 0));
    std::string base = folder;
    // An empty folder yields a bare file name with no leading "/".
    if (!base.empty() && base.back() != '/') base += '/';
    return base + name + suffix;
}

void StartTaskReportQuery(TDataBase& db, const std::string& host, double from, double to,
                          TDataBase::EntriesCallback onComplete) {
    int index = db.GetHostIndex(host);
    if (index < 0) {
        // An unknown host gets its empty result through the event loop rather than at once, so the
        // caller sees the same later delivery as a real query. onComplete is moved into the lambda
        // and not used here afterwards.
        QTimer::singleShot(0, [onComplete = std::move(onComplete)] {
            if (onComplete) onComplete({});
        });
        return;
    }
    db.StartReadingEntriesInRange(index, std::move(onComplete), from, to);
}

TaskReportResult WriteTaskReport(const std::string& path, const std::vector<TDBEntry>& entries,
                                 const std::string& taskName, TaskReportType type, HtmlReportOptions options,
                                 const HostNameFn& hostName, const ReportLocale& locale) {
    bool saved = false;
    if (type == TaskReportType::HTML) {
        // options is a by-value copy, so the subtitle set here does not reach the caller.
        options.subtitle = "Task name: " + taskName;
        saved = WriteHTMLReport(path, entries, options, hostName, locale) == 0;
    } else {
        // A CSV write counts as saved when the writer returns an empty string, while an HTML write
        // needs a return of 0.
        saved = WriteCSVReport(path, entries, options.unitIndex, options.kind, options.zoneIndex, hostName,
                               locale)
                    .empty();
    }
    if (saved) return {true, "Saved report for task \"" + taskName + "\" to \"" + path + "\"."};
    return {false, "Failed to save report for task \"" + taskName + "\"."};
}

}  // namespace kv
