#include "client/tasks/task_report.h"

#include <QDir>
#include <QLocale>

#include "client/results/database.h"
#include "client/results/task_report.h"
#include "common/date_time.h"

namespace kv {

QString TaskReportPath(const QString& folder, const QString& taskName, TReportType type, CivilTime now) {
    const TaskReportType kind = type == TReportType::rtCSV ? TaskReportType::CSV : TaskReportType::HTML;
    return QString::fromStdString(BuildTaskReportFileName(QDir(folder).path().toStdString(),
                                                          taskName.toStdString(), ToQDateTime(now), kind));
}

TaskReportWriter::TaskReportWriter(TDataBase& database, SettingsFunction settings, StatusFunction status,
                                   WrittenFunction written, CivilClock clock)
    : FDatabase(database),
      FSettings(std::move(settings)),
      FStatus(std::move(status)),
      FWritten(std::move(written)),
      FClock(std::move(clock)) {}

void TaskReportWriter::Write(const TTestTask& run) {
    if (run.aMakeReport == TReportType::rtNone || !run.aWasStartedAt) return;
    const TaskReportSettings settings = FSettings ? FSettings() : TaskReportSettings{};
    const CivilTime now = FClock();
    QDir().mkpath(settings.folder);
    const TaskReportType type =
        run.aMakeReport == TReportType::rtCSV ? TaskReportType::CSV : TaskReportType::HTML;
    const std::string path = TaskReportPath(settings.folder, run.aName, run.aMakeReport, now).toStdString();
    const double from = WallToDateTime(*run.aWasStartedAt);
    const double to = WallToDateTime(now);
    TDataBase* db = &FDatabase;
    auto status = FStatus;
    auto written = FWritten;
    const QString name = run.aName;
    auto complete = [db, status, written, name, type, path, settings](std::vector<TDBEntry> entries) {
        if (entries.empty()) return;
        HtmlReportOptions o;
        o.dark = settings.dark;
        o.split = settings.split;
        o.unitIndex = settings.unitIndex;
        o.kind = settings.kind;
        o.zoneIndex = settings.zoneIndex;
        const HostNameFn hostName = [db](int index) { return db->GetHostNameByIndex(index); };
        const TaskReportResult r =
            WriteTaskReport(path, entries, name.toStdString(), type, o, hostName, ReportLocale::FromSystem());
        if (status) status(QString::fromStdString(r.statusText));
        if (r.saved && written) written(name, QString::fromStdString(path));
    };
    // An unknown host has no records (not every host's).
    StartTaskReportQuery(FDatabase, run.aHost.toLower().toStdString(), from, to, complete);
}

}  // namespace kv
