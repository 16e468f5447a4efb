// The report a finished scheduled task asks for: its file name, the query of the task's host, and the
// writing with the status text the scheduler shows. Main thread (the query delivers there).
#pragma once

#include <QDateTime>
#include <QLocale>

#include <string>
#include <string_view>
#include <vector>

#include "client/results/database.h"
#include "client/results/reports.h"

namespace kv {

enum class TaskReportType { HTML, CSV };

// Every character a file name cannot hold ("/" and control characters) becomes a blank.
std::string MakeFileNameSafe(std::string_view name);

// folder + "/" + the safe, trimmed task name + " " + now as "dd-MMM-yyyy HH-mm-ss" + ".htm" or ".csv",
// the task name shortened (on a character boundary) so that the file name fits in 255 bytes.
std::string BuildTaskReportFileName(const std::string& folder, const std::string& taskName,
                                    const QDateTime& now, TaskReportType type,
                                    const QLocale& locale = QLocale::system());

// Queries the task host's records from `from` to `to`. A host the database does not know has no
// records: onComplete gets none (later, on this thread) and any query already running is left alone.
void StartTaskReportQuery(TDataBase& db, const std::string& host, double from, double to,
                          TDataBase::EntriesCallback onComplete);

struct TaskReportResult {
    bool saved = false;
    std::string statusText;  // the line for the status log
};
// Writes the entries to path with the subtitle "Task name: " + task name (HTML) and gives the status
// line: `Saved report for task "<name>" to "<path>".` or `Failed to save report for task "<name>".`
TaskReportResult WriteTaskReport(const std::string& path, const std::vector<TDBEntry>& entries,
                                 const std::string& taskName, TaskReportType type, HtmlReportOptions options,
                                 const HostNameFn& hostName, const ReportLocale& locale);

}  // namespace kv
