// The report a finished run leaves behind: the results of the task's host over the run, as HTML or CSV,
// in the reports folder under the task's name and the time it was written.
//
// Main thread only; the database query runs on the database's own thread and its completion comes back
// through the event loop. A run without records writes nothing and says nothing. Success and failure
// become status event 14; a written file is remembered with the scheduler for the task list's hint.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QDateTime>
#include <QLocale>
#include <QString>

#include "client/results/database.h"
#include "client/results/reports.h"
#include "client/tasks/civil_time.h"
#include "client/tasks/test_task.h"

namespace kv {

// Every character a file name cannot hold ("/" and control characters) becomes a blank.
std::string MakeFileNameSafe(std::string_view name);

// folder + "/" + the safe, trimmed task name + " " + now as "dd-MMM-yyyy HH-mm-ss" + ".csv" for CSV, else
// ".htm", the task name shortened (on a character boundary) so that the file name fits in 255 bytes.
std::string BuildTaskReportFileName(const std::string& folder, const std::string& taskName,
                                    const QDateTime& now, TReportType type,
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
                                 const std::string& taskName, TReportType type, HtmlReportOptions options,
                                 const HostNameFn& hostName, const ReportLocale& locale);

// The report settings of the moment (the settings page, or the settings file in console mode).
struct TaskReportSettings {
    QString folder;  // the reports folder; created when missing
    bool dark = false;
    bool split = true;
    int unitIndex = 1;
    TTimeKind kind = ttLocal;
    int zoneIndex = 0;
};
// The HTML writer's options for these settings (title and link as every report has them, no subtitle).
HtmlReportOptions HtmlOptionsFor(const TaskReportSettings& settings);

// folder/NAME dd-MMM-yyyy HH-mm-ss.htm (or .csv): the name trimmed, with characters a file name cannot
// hold turned into blanks.
QString TaskReportPath(const QString& folder, const QString& taskName, TReportType type, CivilTime now);

class TaskReportWriter {
  public:
    using SettingsFunction = std::function<TaskReportSettings()>;
    using StatusFunction = std::function<void(const QString& text)>;
    using WrittenFunction = std::function<void(const QString& taskName, const QString& path)>;

    // The database must outlive the writer.
    TaskReportWriter(TDataBase& database, SettingsFunction settings, StatusFunction status,
                     WrittenFunction written, CivilClock clock = LocalCivilNow);

    // Starts the query of the run's host from the run's start (or its span's, runSpan) to now; the file
    // follows when it is done.
    // `done` runs once it is over, whether a file was written or not (at once when none is asked for).
    void Write(const TTestTask& run, std::function<void()> done = {});

  private:
    TDataBase& database_;
    SettingsFunction settings_;
    StatusFunction status_;
    WrittenFunction written_;
    CivilClock clock_;
};

}  // namespace kv
