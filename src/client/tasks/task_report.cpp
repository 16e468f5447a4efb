/*
 * Turns a finished scheduled run into a report file. Write reads the settings and the clock once,
 * builds the path from folder, task name and time, widens the time range to the run's span, and
 * starts an asynchronous query for the run's host. When the entries come back, the completion
 * writes HTML or CSV through WriteTaskReport, sends its status line and, on success, the written
 * path. `done` runs on every exit of that completion. File names pass through MakeFileNameSafe,
 * Trim and a UTF-8-aware cut so that name plus time stamp fit in kMaxFileName bytes.
 */
#include "client/tasks/task_report.h"

#include <QDir>
#include <QLocale>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>

#include "client/results/database.h"
#include "common/date_time.h"

namespace kv {
namespace {

constexpr std::size_t kMaxFileName = 255;  // bytes, the usual file-system limit

// Strips only blanks from both ends. Tabs and other control characters are already blanks by the
// time names reach it. An empty or all-blank input gives an empty string.
std::string Trim(std::string_view s) {
    std::size_t first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) return "";
    return std::string(s.substr(first, s.find_last_not_of(' ') - first + 1));
}

// The longest prefix of s of at most max bytes that ends on a UTF-8 character boundary.
std::string CutUtf8(const std::string& s, std::size_t max) {
    if (s.size() <= max) return s;
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

}  // namespace

std::string MakeFileNameSafe(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        auto u = static_cast<unsigned char>(c);
        // Slash, control bytes and DEL become blanks. Bytes of 0x80 and above are left alone, so
        // multi-byte UTF-8 characters pass through whole.
        if (c == '/' || u < 0x20 || u == 0x7F) c = ' ';
    }
    return out;
}

std::string BuildTaskReportFileName(const std::string& folder, const std::string& taskName,
                                    const QDateTime& now, TReportType type, const QLocale& locale) {
    // The stamp goes through the same replacement as the name because its month abbreviation comes
    // from the locale.
    std::string stamp = MakeFileNameSafe(locale.toString(now, "dd-MMM-yyyy HH-mm-ss").toStdString());
    std::string suffix = " " + stamp + (type == TReportType::rtCSV ? ".csv" : ".htm");
    std::string name = Trim(MakeFileNameSafe(taskName));
    // The name gets what is left of the limit after the suffix. Example: " 14-Dec-2026
    // 02-00-05.csv" is 25 bytes, so the name is cut to 230 bytes. Trimming again drops a blank the
    // cut may have left at the end. The limit counts the file name only, not the folder.
    name = Trim(CutUtf8(name, kMaxFileName > suffix.size() ? kMaxFileName - suffix.size() : 0));
    std::string base = folder;
    if (!base.empty() && base.back() != '/') base += '/';
    return base + name + suffix;
}

void StartTaskReportQuery(TDataBase& db, const std::string& host, double from, double to,
                          TDataBase::EntriesCallback onComplete) {
    int index = db.GetHostIndex(host);
    if (index < 0) {
        // An unknown host gets its empty result on a later event-loop turn rather than at once, so
        // callers see the completion after this function returns, as with a real query.
        QTimer::singleShot(0, [onComplete = std::move(onComplete)] {
            if (onComplete) onComplete({});
        });
        return;
    }
    db.StartReadingEntriesInRange(index, std::move(onComplete), from, to);
}

TaskReportResult WriteTaskReport(const std::string& path, const std::vector<TDBEntry>& entries,
                                 const std::string& taskName, TReportType type, HtmlReportOptions options,
                                 const HostNameFn& hostName, const ReportLocale& locale) {
    bool saved = false;
    // Anything other than CSV is written as HTML, and only that branch sets a subtitle.
    if (type != TReportType::rtCSV) {
        options.subtitle = "Task name: " + taskName;
        saved = WriteHTMLReport(path, entries, options, hostName, locale) == 0;
    } else {
        // The CSV writer counts as saved when it returns an empty result, while the HTML writer
        // signals success with 0.
        saved = WriteCSVReport(path, entries, options.unitIndex, options.kind, options.zoneIndex, hostName,
                               locale)
                    .empty();
    }
    if (saved) return {true, "Saved report for task \"" + taskName + "\" to \"" + path + "\"."};
    return {false, "Failed to save report for task \"" + taskName + "\"."};
}

QString TaskReportPath(const QString& folder, const QString& taskName, TReportType type, CivilTime now) {
    return QString::fromStdString(BuildTaskReportFileName(QDir(folder).path().toStdString(),
                                                          taskName.toStdString(), ToQDateTime(now), type));
}

TaskReportWriter::TaskReportWriter(TDataBase& database, SettingsFunction settings, StatusFunction status,
                                   WrittenFunction written, CivilClock clock)
    : database_(database),
      settings_(std::move(settings)),
      status_(std::move(status)),
      written_(std::move(written)),
      clock_(std::move(clock)) {}

void TaskReportWriter::Write(const TTestTask& run, std::function<void()> done) {
    if (run.aMakeReport == TReportType::rtNone || !run.aWasStartedAt) {
        if (done) done();
        return;
    }
    // Settings and time are read once, when the run ends. The completion keeps this copy even if
    // the settings change while the query runs.
    const TaskReportSettings settings = settings_ ? settings_() : TaskReportSettings{};
    const CivilTime now = clock_();
    QDir().mkpath(settings.folder);
    const TReportType type = run.aMakeReport;
    const std::string path = TaskReportPath(settings.folder, run.aName, run.aMakeReport, now).toStdString();
    // A wall clock set back (or a daylight-saving change) during the run stamps its later records
    // before its start: the run's span holds every reading it can have used.
    const CivilTime first =
        run.runSpan ? std::min(run.runSpan->from, *run.aWasStartedAt) : *run.aWasStartedAt;
    const CivilTime last = run.runSpan ? std::max(run.runSpan->to, now) : now;
    const double from = WallToDateTime(first);
    const double to = WallToDateTime(last);
    // The completion captures copies of the callbacks and settings plus a database pointer, not
    // `this`, so it reads no member of the writer when it runs later.
    TDataBase* db = &database_;
    auto status = status_;
    auto written = written_;
    const QString name = run.aName;
    auto complete = [db, status, written, name, type, path, settings,
                     done = std::move(done)](const std::vector<TDBEntry>& entries) {
        // The guard runs `done` on every exit of the completion, including the early return for no
        // entries.
        const auto over = qScopeGuard([&done] {
            if (done) done();
        });
        // No records means no file, no status line and no written call.
        if (entries.empty()) return;
        const HtmlReportOptions o = HtmlOptionsFor(settings);
        const HostNameFn hostName = [db](int index) { return db->GetHostNameByIndex(index); };
        const TaskReportResult r =
            WriteTaskReport(path, entries, name.toStdString(), type, o, hostName, ReportLocale::FromSystem());
        if (status) status(QString::fromStdString(r.statusText));
        if (r.saved && written) written(name, QString::fromStdString(path));
    };
    // An unknown host has no records (not every host's).
    StartTaskReportQuery(database_, run.aHost.toLower().toStdString(), from, to, complete);
}

// Only the display fields are copied. The folder goes into the path instead, and WriteTaskReport
// sets the HTML subtitle.
HtmlReportOptions HtmlOptionsFor(const TaskReportSettings& settings) {
    HtmlReportOptions o;
    o.dark = settings.dark;
    o.split = settings.split;
    o.unitIndex = settings.unitIndex;
    o.kind = settings.kind;
    o.zoneIndex = settings.zoneIndex;
    return o;
}

}  // namespace kv
