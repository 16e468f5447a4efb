#include "client/tasks/task_report.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include "client/results/database.h"
#include "client/results/date_time.h"
#include "client/results/time_zones.h"
#include "common/app_folders.h"

namespace kv {

namespace {

// Linux file names cannot hold "/" or NUL; control characters are turned into blanks as well, since a
// report name is shown to the user.
QString SafeFileNamePart(const QString& name) {
    QString safe = name;
    for (QChar& c : safe) {
        if (c == QLatin1Char('/') || c.unicode() < 0x20 || c.unicode() == 0x7F) c = QLatin1Char(' ');
    }
    return safe;
}

TTimeKind TimeKindOf(std::int32_t stored) {
    switch (stored) {
        case 1: return ttUTC;
        case 2: return ttTimzeZone;
        default: return ttLocal;
    }
}

int ZoneIndexOf(const std::string& displayText) {
    if (!displayText.empty()) {
        const auto names = GetTimeZoneNames();
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == displayText) return int(i);
        }
    }
    return DefaultTimeZoneIndex();
}

}  // namespace

TaskReportSettings ReportSettingsFromClientSettings(const TClientProgSettings& st) {
    TaskReportSettings r;
    const QString chosen = QString::fromStdString(st.FFolder);
    r.folder = !chosen.isEmpty() && QFileInfo(chosen).isDir() ? chosen
                                                             : QString::fromStdString(GetDocumentsDataFolder());
    r.dark = st.FReportDark;
    r.split = st.FHourBoundary;
    r.unitIndex = st.FUnitIndex;
    r.kind = TimeKindOf(st.FTimeInReports);
    r.zoneIndex = ZoneIndexOf(st.FSelTimeZone);
    return r;
}

QString TaskReportPath(const QString& folder, const QString& taskName, TReportType type, CivilTime now) {
    const QString stamp = QLocale::system().toString(ToQDateTime(now), QStringLiteral("dd-MMM-yyyy HH-mm-ss"));
    const QString ext = type == TReportType::rtCSV ? QStringLiteral(".csv") : QStringLiteral(".htm");
    return QDir(folder).filePath(SafeFileNamePart(taskName).trimmed() + QLatin1Char(' ') + stamp + ext);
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
    const QString path = TaskReportPath(settings.folder, run.aName, run.aMakeReport, now);
    const int hostIndex = FDatabase.GetHostIndex(run.aHost.toLower().toStdString());
    const double from = ToDateTime(ToQDateTime(*run.aWasStartedAt));
    const double to = ToDateTime(ToQDateTime(now));
    TDataBase* db = &FDatabase;
    auto status = FStatus;
    auto written = FWritten;
    const QString name = run.aName;
    const TReportType type = run.aMakeReport;
    auto complete = [db, status, written, name, type, path, settings](std::vector<TDBEntry> entries) {
        if (entries.empty()) return;
        const HostNameFn hostName = [db](int index) { return db->GetHostNameByIndex(index); };
        const ReportLocale locale = ReportLocale::FromSystem();
        bool ok = false;
        if (type == TReportType::rtHTML) {
            HtmlReportOptions o;
            o.dark = settings.dark;
            o.split = settings.split;
            o.unitIndex = settings.unitIndex;
            o.subtitle = "Task name: " + name.toStdString();
            o.kind = settings.kind;
            o.zoneIndex = settings.zoneIndex;
            ok = WriteHTMLReport(path.toStdString(), entries, o, hostName, locale) == 0;
        } else {
            ok = WriteCSVReport(path.toStdString(), entries, settings.unitIndex, settings.kind, settings.zoneIndex,
                                hostName, locale)
                     .empty();
        }
        if (!ok) {
            if (status) status(QStringLiteral("Failed to save report for task \"%1\".").arg(name));
            return;
        }
        if (status) status(QStringLiteral("Saved report for task \"%1\" to \"%2\".").arg(name, path));
        if (written) written(name, path);
    };
    FDatabase.StartReadingEntriesInRange(hostIndex, complete, from, to);
}

}  // namespace kv
