#include "client/tasks/test_scheduler.h"

#include "client/results/reports.h"

#include <algorithm>

#include <QCoreApplication>
#include <QLocale>
#include <QTimer>

#include "client/tasks/notifications.h"
#include "client/tasks/task_file.h"

namespace kv {

using namespace std::chrono;

namespace {

constexpr int kCheckPeriodMs = 1000;
// A run ends this many seconds before its nominal end, so that the next run can start on time.
constexpr std::int64_t kFinishEarlySeconds = 3;
// A start is only taken within this many whole seconds after its start time.
constexpr std::int64_t kStartWindowSeconds = 4;
// The overlap scan: from a Sunday midnight over eight days and one minute, minute by minute.
constexpr int kOverlapMoments = 11521;

CivilTime OverlapReferenceDate() {
    return MakeCivilTime(2024, 9, 1);  // a Sunday
}

bool DayFlag(const TTestTask& task, CivilTime t) {
    return task.aDaysOfWeek[std::size_t(IsoWeekday(t) - 1)];
}

// The locale's long time format without its time-zone field: the time is a plain wall-clock reading.
QString LongTimeFormat() {
    return WithoutZone(QLocale::system().timeFormat(QLocale::LongFormat));
}

QString LongTimeText(CivilTime t) {
    return QLocale::system().toString(ToQTime(CivilTimeOfDay(t)), LongTimeFormat());
}

}  // namespace

TTestScheduler::TTestScheduler(SchedulerOptions options)
    : FTasks(std::move(options.tasks)),
      FTestStartDate(OverlapReferenceDate()),
      path_(std::move(options.path)),
      clock_(std::move(options.clock)),
      monotonic_(std::move(options.monotonic)),
      zone_(options.zone),  // copied: QTimeZone has no move constructor
      notify_(std::move(options.notify)) {
    for (auto& t : FTasks) {
        t.aWasStartedAt.reset();
        t.runClock.reset();
    }
    if (!clock_) clock_ = LocalCivilNow;
    if (!monotonic_) monotonic_ = BootClockNow;
    if (!notify_) notify_ = ShowNotification;
    if (options.startChecker) {
        timer_ = std::make_unique<QTimer>();
        timer_->setInterval(kCheckPeriodMs);
        QObject::connect(timer_.get(), &QTimer::timeout, [this] { CheckTasks(); });
        timer_->start();
    }
}

TTestScheduler::~TTestScheduler() {
    FCanExit = true;
    if (timer_) timer_->stop();
}

TTestScheduler::AddResult TTestScheduler::AddTask(TTestTask task, QString& conflict) {
    const QString name = NormalizedTaskName(task.aName);
    for (const auto& t : FTasks) {
        if (NormalizedTaskName(t.aName) == name) return NameExists;
    }
    if (FindConflict(task, conflict)) return Overlaps;
    task.aWasStartedAt.reset();
    FTasks.push_back(std::move(task));
    RefreshList();
    Save();
    return Added;
}

void TTestScheduler::DeleteTask(const QString& name) {
    // Names are unique once trimmed and lower-cased; a name read from the file may carry blanks that
    // the list's trimmed cell text no longer shows.
    const QString key = NormalizedTaskName(name);
    const auto named = [&](const TTestTask& t) { return NormalizedTaskName(t.aName) == key; };
    // A run of the task would otherwise never end: nothing finishes a task the list no longer holds.
    // It ends first, so that a save that fails cannot leave it running.
    // (At most one task runs.)
    const auto running = std::find_if(FTasks.begin(), FTasks.end(),
                                      [&](const TTestTask& t) { return named(t) && t.IsRunning(); });
    if (running != FTasks.end()) EndRun(*running, time_point_cast<milliseconds>(clock_()), monotonic_());
    std::erase_if(FTasks, named);
    RefreshList();
    Save();
}

void TTestScheduler::CancelRunningTask() {
    for (auto& t : FTasks) {
        if (!t.IsRunning()) continue;
        t.aWasStartedAt.reset();
        t.runClock.reset();
        SetRunningMark(t.aName.trimmed(), false);
    }
}

bool TTestScheduler::IsTaskActiveAt(const TTestTask& task, CivilTime t) {
    const CivilTime s = CivilTime{CivilDate(t).time_since_epoch()} + task.aStart;
    const auto length = minutes{task.aDuration};
    if (t >= s && t < s + length && DayFlag(task, t)) return true;
    const CivilTime dayBefore = s - hours{24};
    return t < s && DayFlag(task, dayBefore) && dayBefore + length > t;
}

bool TTestScheduler::FindConflict(const TTestTask& task, QString& conflict) const {
    for (const auto& other : FTasks) {
        CivilTime t = FTestStartDate;
        for (int i = 0; i < kOverlapMoments; ++i, t += minutes{1}) {
            if (IsTaskActiveAt(task, t) && IsTaskActiveAt(other, t)) {
                conflict = other.aName;
                return true;
            }
        }
    }
    return false;
}

void TTestScheduler::CheckTasks() {
    if (FCanExit) return;
    const CivilTime now = time_point_cast<milliseconds>(clock_());
    const milliseconds monotonic = monotonic_();
    for (auto& t : FTasks) {
        if (t.runClock) t.runClock->see(now, monotonic);
    }
    FinishStep(now, monotonic);
    if (RunningCount() == 0) StartStep(now, monotonic);
}

bool TTestScheduler::FinishStep(CivilTime now, milliseconds monotonic) {
    for (auto& t : FTasks) {
        if (!t.IsRunning() || !t.runClock) continue;
        if (duration_cast<seconds>(t.runClock->elapsed(monotonic)).count() <=
            std::int64_t(t.aDuration) * 60 - kFinishEarlySeconds)
            continue;
        EndRun(t, now, monotonic);
        return true;
    }
    return false;
}

void TTestScheduler::EndRun(TTestTask& t, CivilTime now, milliseconds monotonic) {
    // The run is over before anything is called: a callback that lets another check run must not find
    // it still running and finish it a second time.
    TTestTask run = t;
    if (run.runClock) {
        run.runClock->see(now, monotonic);
        run.runSpan = TaskRunSpan{run.runClock->earliest(), run.runClock->latest(monotonic)};
    }
    t.aWasStartedAt.reset();
    t.runClock.reset();
    SetRunningMark(run.aName.trimmed(), false);
    Notify(QStringLiteral("Task Finished"),
           QStringLiteral("\"%1\" finished at %2.").arg(run.aName, LongTimeText(now)));
    if (FOnTaskEnd) FOnTaskEnd(run);
}

void TTestScheduler::StartStep(CivilTime now, milliseconds monotonic) {
    const CivilTime today{CivilDate(now).time_since_epoch()};
    for (auto& t : FTasks) {
        if (t.IsRunning() || !DayFlag(t, now)) continue;
        const CivilTime s = FirstMomentAtOrAfter(today + t.aStart, zone_);
        if (now < s || WholeSecondsBetween(now, s) > kStartWindowSeconds ||
            WholeMinutesBetween(now, s) >= t.aDuration)
            continue;
        // The key is the day's start, so that an hour the clocks show twice starts the task once.
        const QString key = NormalizedTaskName(t.aName);
        if (const auto it = lastOccurrence_.find(key); it != lastOccurrence_.end() && it->second == s)
            continue;
        lastOccurrence_[key] = s;
        t.aWasStartedAt = now;
        t.runClock =
            TaskRunClock{monotonic, now.time_since_epoch() - monotonic, now.time_since_epoch() - monotonic};
        const TTestTask run = t;
        SetRunningMark(run.aName.trimmed(), true);
        Notify(QStringLiteral("Task Started"),
               QStringLiteral("\"%1\" started at %2. Testing throughput to/from %3.")
                   .arg(run.aName, LongTimeText(now), run.aHost));
        if (FOnTaskStart) FOnTaskStart(run);
        return;
    }
}

void TTestScheduler::Notify(const QString& subtitle, const QString& text) {
    notify_(QStringLiteral("Korvelant"), subtitle, text);
}

int TTestScheduler::RunningCount() const {
    int n = 0;
    for (const auto& t : FTasks) n += t.IsRunning() ? 1 : 0;
    return n;
}

bool TTestScheduler::IsRunStillActive(const TTestTask& run) const {
    for (const auto& t : FTasks) {
        if (t.aName == run.aName && t.aWasStartedAt && t.aWasStartedAt == run.aWasStartedAt) return true;
    }
    return false;
}

void TTestScheduler::AttachLastReportInfo(const QString& taskName, const QString& filePath) {
    FReportPaths.push_back({taskName, filePath});
}

QString TTestScheduler::GetLastReportInfo(const QString& taskName) const {
    const QString key = NormalizedTaskName(taskName);
    for (auto it = FReportPaths.rbegin(); it != FReportPaths.rend(); ++it) {
        if (NormalizedTaskName(it->aTaskName) == key) return it->aFilePath;
    }
    return {};
}

void TTestScheduler::SetUIControl(TaskListControl* control) {
    FUIControl = control;
    RefreshList();
}

void TTestScheduler::RefreshList() {
    if (FUIControl == nullptr) return;
    std::vector<QStringList> rows;
    rows.reserve(FTasks.size());
    for (const auto& t : FTasks) rows.push_back(TaskRowTexts(t));
    FUIControl->SetRows(rows);
}

void TTestScheduler::SetRunningMark(const QString& name, bool running) {
    if (FUIControl == nullptr) return;
    for (int row = 0; row < FUIControl->RowCount(); ++row) {
        if (FUIControl->CellText(row, 0).trimmed() == name) {
            FUIControl->SetCellText(row, kTaskRunningColumn, RunningCellText(running));
            return;
        }
    }
}

void TTestScheduler::Save() {
    if (!path_.isEmpty()) SaveTaskFile(path_, FTasks);
}

// ---- the program's scheduler ----

namespace {

QString gSettingsPath;
CivilClock gClock;
MonotonicClock gMonotonic;
NotifyFunction gNotify;
TTestScheduler* gCurrent = nullptr;

}  // namespace

void TScheduleController::Init(const QString& path, CivilClock clock, NotifyFunction notify,
                               MonotonicClock monotonic) {
    gSettingsPath = path;
    gClock = std::move(clock);
    gNotify = std::move(notify);
    gMonotonic = std::move(monotonic);
}

QString TScheduleController::SettingsPath() {
    return gSettingsPath;
}

TTestScheduler& TScheduleController::Current() {
    if (gCurrent == nullptr) {
        SchedulerOptions options;
        options.path = gSettingsPath;
        if (gClock) options.clock = gClock;
        options.monotonic = gMonotonic ? gMonotonic : ProgramRunClock();
        options.notify = gNotify;
        if (!gSettingsPath.isEmpty()) options.tasks = LoadTaskFile(gSettingsPath);
        gCurrent = new TTestScheduler(std::move(options));
        if (auto* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, [] { Shutdown(); });
    }
    return *gCurrent;
}

bool TScheduleController::Exists() {
    return gCurrent != nullptr;
}

void TScheduleController::Shutdown() {
    if (gCurrent == nullptr) return;
    gCurrent->SetUIControl(nullptr);
    delete gCurrent;
    gCurrent = nullptr;
}

}  // namespace kv
