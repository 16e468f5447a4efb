/*
 * Builds the texts for the task list's row cells and tracks where a run's records lie in
 * wall-clock time. A run clock keeps the lowest and highest offsets it has seen between wall-clock
 * and monotonic readings, so the span it reports still covers the run if the wall clock is changed
 * during it. Days are shown Monday-first or Sunday-first, depending on the system locale.
 */
#include "client/tasks/test_task.h"

#include <QLocale>

#include <algorithm>

namespace kv {

// Each reading gives an offset; if the wall clock is set back 60 s during a run, the lowest offset
// drops by 60 s, and `earliest` moves back with it.
void TaskRunClock::see(CivilTime civil, std::chrono::milliseconds monotonic) {
    const std::chrono::milliseconds offset = civil.time_since_epoch() - monotonic;
    lowestOffset = std::min(lowestOffset, offset);
    highestOffset = std::max(highestOffset, offset);
}

CivilTime TaskRunClock::earliest() const {
    return CivilTime{started + lowestOffset};
}

// Any later monotonic reading plus the highest offset seen gives the latest wall-clock time the
// run could show.
CivilTime TaskRunClock::latest(std::chrono::milliseconds monotonic) const {
    return CivilTime{monotonic + highestOffset};
}

namespace {

const QString kCellIndent = QStringLiteral("    ");

QString ProtocolPart(std::int32_t index) {
    static const char* const names[] = {"TCP+UDP", "TCP", "UDP"};
    return index >= 0 && index < 3 ? QString::fromLatin1(names[index]) : QString();
}

QString ClassPart(std::int32_t index) {
    static const char* const names[] = {"BE", "BG", "EE", "AV", "VO", "CT", "UD"};
    return index >= 0 && index < 7 ? QString::fromLatin1(names[index]) : QString();
}

// Indexes outside the name tables give empty parts; only when both are empty does the cell read
// "Default".
QString SettingsCell(const TTestTask& task) {
    const QString proto = ProtocolPart(task.aProtoIndex);
    const QString cls = ClassPart(task.aQoSIndex);
    if (proto.isEmpty() && cls.isEmpty()) return kCellIndent + QStringLiteral("Default");
    QString text = proto + QLatin1Char('/') + cls;
    if (task.aDoLimitRate) text += QLatin1Char('/') + QString::number(task.aRateLimit);
    return kCellIndent + text;
}

QString ReportCell(TReportType type) {
    switch (type) {
        case TReportType::rtHTML:
            return kCellIndent + QStringLiteral("HTML");
        case TReportType::rtCSV:
            return kCellIndent + QStringLiteral("CSV");
        default:
            return kCellIndent + QStringLiteral("No");
    }
}

}  // namespace

QString NormalizedTaskName(const QString& name) {
    return name.trimmed().toLower();
}

int DaysSelectedCount(const TTaskDays& days) {
    int n = 0;
    for (bool d : days) n += d ? 1 : 0;
    return n;
}

// Qt numbers weekdays with Monday as 1 and Sunday as 7; any value outside that range is treated as
// Sunday.
int FistDayOfAWeek() {
    const int day = int(QLocale::system().firstDayOfWeek());
    return day >= 1 && day <= 7 ? day : 7;
}

QString DaysToString(const TTaskDays& days, bool sundayFirst) {
    const int count = DaysSelectedCount(days);
    if (count == 7) return QStringLiteral("Every day");
    if (count == 0) return QStringLiteral("None");
    static const char* const names[] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};
    QStringList parts;
    for (int i = 0; i < 7; ++i) {
        // Sunday-first order starts at index 6: i = 0 gives Su and i = 1 gives Mo, so Monday and
        // Sunday show as "Su,Mo".
        const int day = sundayFirst ? (i + 6) % 7 : i;
        if (days[std::size_t(day)]) parts << QString::fromLatin1(names[day]);
    }
    return parts.join(QLatin1Char(','));
}

QString DaysToString(const TTaskDays& days) {
    return DaysToString(days, FistDayOfAWeek() == 7);
}

QString FormatHostPort(const QString& host, std::int32_t port) {
    // A host with a colon that is not already bracketed gets brackets: "::1" with port 80 gives
    // "[::1]:80".
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        return QStringLiteral("[%1]:%2").arg(host).arg(port);
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

QString RunningCellText(bool running) {
    return kCellIndent + (running ? QStringLiteral("Yes") : QStringLiteral("No"));
}

// The cells follow the list's column order; the running cell is built by the same function that
// SetRunningMark's updates use.
QStringList TaskRowTexts(const TTestTask& task) {
    return {task.aName,
            kCellIndent + FormatHostPort(task.aHost, task.aPort),
            kCellIndent + ToQTime(task.aStart).toString(QStringLiteral("HH:mm")),
            kCellIndent + QString::number(task.aDuration),
            SettingsCell(task),
            kCellIndent + DaysToString(task.aDaysOfWeek),
            RunningCellText(task.IsRunning()),
            ReportCell(task.aMakeReport)};
}

}  // namespace kv
