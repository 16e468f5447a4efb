// The task scheduler: the task list, its file, the overlap rule and the once-a-second check that starts
// and finishes runs.
//
// At most one task runs at a time; a task is accepted only when its weekly schedule never overlaps that
// of a task in the list. Start times are naive civil values from the injected wall clock, so clock
// changes and daylight-saving days cannot shift a schedule: a start time the clocks skip that day falls
// due when the gap ends, and one they show twice starts once. A run lasts its duration on the injected
// monotonic clock, whatever the wall clock does meanwhile. Everything here runs on the main (Qt) thread;
// the checker is a QTimer of that thread. Callbacks may run the event loop or call back into the
// scheduler.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>
#include <QTimeZone>

#include "client/tasks/civil_time.h"
#include "client/tasks/test_task.h"

class QTimer;

namespace kv {

// The window's task list as the scheduler sees it (not owned by the scheduler).
class TaskListControl {
  public:
    virtual ~TaskListControl() = default;
    // Replaces every row in one update; each row holds kTaskColumnCount cells.
    virtual void SetRows(const std::vector<QStringList>& rows) = 0;
    virtual int RowCount() const = 0;
    virtual QString CellText(int row, int column) const = 0;
    virtual void SetCellText(int row, int column, const QString& text) = 0;
};

using TaskCallback = std::function<void(const TTestTask&)>;
using NotifyFunction =
    std::function<void(const QString& title, const QString& subtitle, const QString& text)>;

struct SchedulerOptions {
    QString path;                                  // the task file; empty: the list is never stored
    CivilClock clock = LocalCivilNow;              // local wall clock
    MonotonicClock monotonic = BootClockNow;       // a run's length
    QTimeZone zone = QTimeZone::systemTimeZone();  // the wall clock's: which times a day skips
    NotifyFunction notify;                         // empty: ShowNotification
    bool startChecker = true;                      // false: the owner calls CheckTasks itself (tests)
    std::vector<TTestTask> tasks;                  // the list to start with (a loaded file)
};

class TTestScheduler {
  public:
    enum AddResult { Added = 0, NameExists = 1, Overlaps = 2 };

    explicit TTestScheduler(SchedulerOptions options);
    ~TTestScheduler();
    TTestScheduler(const TTestScheduler&) = delete;
    TTestScheduler& operator=(const TTestScheduler&) = delete;

    // Callbacks get a copy of the task; the end callback's copy still holds its run's start time and
    // the span of wall-clock readings its records lie in (runSpan).
    TaskCallback FOnTaskStart;
    TaskCallback FOnTaskEnd;

    // Adds the task idle, saves and refreshes the rows. On Overlaps `conflict` names the other task.
    // Throws TaskFileError when the file cannot be written (the list has changed already).
    AddResult AddTask(TTestTask task, QString& conflict);
    // Removes every task of that name (trimmed, without case), saves, refreshes. A run of it under way
    // ends as at its finish (notification and end callback), before the save. Throws as AddTask.
    void DeleteTask(const QString& name);
    // Ends the current run without the end callback or a notification.
    void CancelRunningTask();

    // The periodic check: at most one finish, then, with nothing running, at most one start.
    void CheckTasks();

    // Whether the task would be running at t by its schedule; whether `task`'s schedule meets that of a
    // listed task (the first one met is named in `conflict`).
    static bool IsTaskActiveAt(const TTestTask& task, CivilTime t);
    bool FindConflict(const TTestTask& task, QString& conflict) const;

    void AttachLastReportInfo(const QString& taskName, const QString& filePath);
    QString GetLastReportInfo(const QString& taskName) const;

    void SetUIControl(TaskListControl* control);
    void RefreshList();
    void SetRunningMark(const QString& name, bool running);

    int TaskCount() const { return int(FTasks.size()); }
    int RunningCount() const;
    const std::vector<TTestTask>& Tasks() const { return FTasks; }
    // The running task with this name and run start, if it is still running (a run not cancelled).
    bool IsRunStillActive(const TTestTask& run) const;

  private:
    void Save();
    void Notify(const QString& subtitle, const QString& text);
    bool FinishStep(CivilTime now, std::chrono::milliseconds monotonic);
    void StartStep(CivilTime now, std::chrono::milliseconds monotonic);
    // Ends the run of t as its finish does: the copy handed on holds where its records lie.
    void EndRun(TTestTask& t, CivilTime now, std::chrono::milliseconds monotonic);

    std::vector<TTestTask> FTasks;
    TaskListControl* FUIControl = nullptr;
    std::unique_ptr<QTimer> timer_;
    bool FCanExit = false;
    CivilTime FTestStartDate;
    std::vector<TGeneratedReportItem> FReportPaths;
    // Per task (normalized name) the scheduled start of its latest run: a run cancelled within its start
    // window is not started again by the next check.
    std::map<QString, CivilTime> lastOccurrence_;
    QString path_;
    CivilClock clock_;
    MonotonicClock monotonic_;
    QTimeZone zone_;
    NotifyFunction notify_;
};

// The program's one scheduler.
class TScheduleController {
  public:
    // Sets the task file's path (and, for tests, the clocks and the notifier of the scheduler to come);
    // call once before the first Current().
    static void Init(const QString& path, CivilClock clock = {}, NotifyFunction notify = {},
                     MonotonicClock monotonic = {});
    static QString SettingsPath();
    // The scheduler; the first call loads the task file (a broken or missing one gives an empty list).
    // Needs a Qt application object. The scheduler goes when the application quits or at Shutdown().
    static TTestScheduler& Current();
    static bool Exists();
    static void Shutdown();
};

}  // namespace kv
