/*
 * Tests for the task scheduler, driven through a harness whose fake clock supplies both the
 * wall-clock and the monotonic readings. The harness turns the timer off, so each check happens
 * only when a test calls CheckAt. Notifications and the start and end callbacks are recorded for
 * assertions. The cases cover the start window, the early finish, re-entrant callbacks, runs past
 * midnight, cancelling and deleting, the weekly overlap rule, name matching, the task file, the
 * row texts, report lookup, the real timer and the program-wide controller.
 */
#include "client/tasks/test_scheduler.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "client/tasks/task_file.h"
#include "client/tasks/tasks_test_support.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

using namespace std::chrono;
using testing::FakeClock;
using testing::FakeTaskList;
using testing::kOnly;
using testing::MakeTask;

struct Note {
    QString title, subtitle, text;
};

// A scheduler on a fake clock that records notifications and callbacks.
struct Harness {
    // The tests set `clock.now` to control time; the scheduler reads both of its clocks from this
    // one object.
    FakeClock clock;
    std::vector<Note> notes;
    std::vector<QString> starts, ends;
    std::unique_ptr<TTestScheduler> scheduler;

    explicit Harness(std::vector<TTestTask> tasks = {}, QString path = {}) {
        SchedulerOptions o;
        o.path = std::move(path);
        o.clock = clock.Clock();
        o.monotonic = clock.Monotonic();
        // UTC has no daylight-saving gaps, so a start time is never moved to the end of a skipped
        // hour.
        o.zone = QTimeZone::utc();
        o.notify = [this](const QString& a, const QString& b, const QString& c) {
            notes.push_back({a, b, c});
        };
        // With no timer, a check happens only when a test calls CheckTasks, so results do not
        // depend on real time passing.
        o.startChecker = false;
        o.tasks = std::move(tasks);
        scheduler = std::make_unique<TTestScheduler>(std::move(o));
        scheduler->FOnTaskStart = [this](const TTestTask& t) { starts.push_back(t.aName); };
        scheduler->FOnTaskEnd = [this](const TTestTask& t) { ends.push_back(t.aName); };
    }
    void CheckAt(CivilTime t) {
        clock.now = t;
        scheduler->CheckTasks();
    }
};

// Monday 2 March 2026 at the given time.
CivilTime Mon(int h, int m, int s = 0, int ms = 0) {
    return MakeCivilTime(2026, 3, 2, h, m, s, ms);
}

// The start window is four whole seconds after the start time: 10:00:04.999 is 4 whole seconds
// late and starts, while 10:00:05 is 5 and is skipped. The last two cases show a start only when
// the task's day flag is set for that date: the Tuesday-only task does not start on Monday and
// does start on Tuesday.
TEST(TestScheduler, StartsOnlyInTheFirstFiveSecondsOnAChosenDay) {
    struct Case {
        CivilTime at;
        TTaskDays days;
        bool starts;
    } cases[] = {
        {Mon(9, 59, 59, 999), kOnly(1), false}, {Mon(10, 0, 0), kOnly(1), true},
        {Mon(10, 0, 1), kOnly(1), true},        {Mon(10, 0, 4, 999), kOnly(1), true},
        {Mon(10, 0, 5), kOnly(1), false},       {Mon(10, 1, 0), kOnly(1), false},
        {Mon(10, 0, 2), kOnly(2), false},       {Mon(10, 0, 2) + days{1}, kOnly(2), true},
    };
    for (const auto& c : cases) {
        // Each case gets a new harness, so the record of the last start from one case cannot block
        // the next.
        Harness h({MakeTask("T", 10, 0, 2, c.days)});
        h.CheckAt(c.at);
        EXPECT_EQ(h.starts.size(), c.starts ? 1u : 0u) << FormatCivilTime(c.at).toStdString();
        EXPECT_EQ(h.scheduler->RunningCount(), c.starts ? 1 : 0);
    }
}

// A run ends at the first check where its elapsed whole seconds exceed 2 × 60 − 3 = 117. Started
// at 10:00:01, the run has 117 seconds at 10:01:58, which is not enough, and 118 seconds at
// 10:01:59, when it ends.
TEST(TestScheduler, RunEndsThreeSecondsBeforeItsNominalEnd) {
    Harness h({MakeTask("Two", 10, 0, 2)});
    h.CheckAt(Mon(10, 0, 1));
    ASSERT_EQ(h.starts.size(), 1u);
    CivilTime finishedAt{};
    for (int s = 2; s < 200 && h.ends.empty(); ++s) {
        h.CheckAt(Mon(10, 0, 0) + seconds{s});
        if (!h.ends.empty()) finishedAt = h.clock.now;
    }
    EXPECT_EQ(finishedAt, Mon(10, 1, 59));  // 118 whole seconds after the start
    EXPECT_EQ(h.scheduler->RunningCount(), 0);
    // The same day's start time has passed: no second run.
    h.CheckAt(Mon(10, 2, 0));
    EXPECT_EQ(h.starts.size(), 1u);
}

// A starts at 10:00:03 and has run 118 seconds (more than 117) at 10:02:01. That single check
// finishes A and, with nothing running, starts B, whose 10:02 start is 1 second past. So the three
// notes are A started, A finished and B started.
TEST(TestScheduler, FinishAndNextStartInOneCheck) {
    Harness h({MakeTask("A", 10, 0, 2), MakeTask("B", 10, 2, 2)});
    h.CheckAt(Mon(10, 0, 3));  // three seconds late: A's run lasts into B's start window
    ASSERT_EQ(h.starts, std::vector<QString>{"A"});
    h.CheckAt(Mon(10, 2, 1));
    EXPECT_EQ(h.ends, std::vector<QString>{"A"});
    EXPECT_EQ(h.starts, (std::vector<QString>{"A", "B"}));
    ASSERT_EQ(h.notes.size(), 3u);
    EXPECT_EQ(h.notes[1].subtitle, "Task Finished");
    EXPECT_EQ(h.notes[2].subtitle, "Task Started");
}

// Each callback runs CheckTasks again from inside a check. StartStep marks the run as running
// before it calls the start callback, and EndRun clears the run before it calls the end callback.
// So the nested checks find no new start and nothing left to finish. Resetting `nested` before the
// second check allows up to three nested checks each time.
TEST(TestScheduler, ReentrantCallbacksStartAndFinishOnce) {
    Harness h({MakeTask("R", 10, 0, 1)});
    int nested = 0;
    auto recheck = [&] {
        if (nested++ < 3) h.scheduler->CheckTasks();
    };
    h.scheduler->FOnTaskStart = [&](const TTestTask& t) {
        h.starts.push_back(t.aName);
        recheck();
    };
    h.scheduler->FOnTaskEnd = [&](const TTestTask& t) {
        h.ends.push_back(t.aName);
        EXPECT_TRUE(t.aWasStartedAt.has_value());  // the copy still tells when the run began
        recheck();
    };
    h.CheckAt(Mon(10, 0, 0));
    nested = 0;
    // 58 seconds is more than 1 × 60 − 3 = 57, so this check finishes the one-minute run.
    h.CheckAt(Mon(10, 0, 58));
    EXPECT_EQ(h.starts.size(), 1u);
    EXPECT_EQ(h.ends.size(), 1u);
}

// The run starts Monday 23:59:00 and, with 5 × 60 − 3 = 297 as the limit, has 297 seconds at
// Tuesday 00:03:57 (no finish) and 298 seconds at 00:03:58 (finish). The day change in the middle
// does not affect it.
TEST(TestScheduler, RunPastMidnightStartsOnlyAtItsStartTime) {
    Harness h({MakeTask("Late", 23, 59, 5, kOnly(1))});
    h.CheckAt(Mon(23, 59, 0));
    ASSERT_EQ(h.starts.size(), 1u);
    h.CheckAt(Mon(0, 3, 57) + days{1});
    EXPECT_TRUE(h.ends.empty());
    h.CheckAt(Mon(0, 3, 58) + days{1});
    EXPECT_EQ(h.ends.size(), 1u);

    Harness missed({MakeTask("Late", 23, 59, 5, kOnly(1))});
    // Tuesday's day flag is not set, and Tuesday's own 23:59 start is still ahead, so StartStep
    // skips the task even though the Monday run would cover this moment.
    missed.CheckAt(Mon(0, 0, 0) + days{1});  // inside the run's span, but not at its start
    EXPECT_TRUE(missed.starts.empty());
}

TEST(TestScheduler, NotificationsNameTaskAndHost) {
    // The name contains markup characters, and the test expects them to reach the notification
    // text unchanged.
    TTestTask t = MakeTask("<b>Q&A</b>", 10, 0, 1);
    t.aHost = "srv.example";
    Harness h({t});
    h.CheckAt(Mon(10, 0, 0));
    h.CheckAt(Mon(10, 0, 58));
    ASSERT_EQ(h.notes.size(), 2u);
    EXPECT_EQ(h.notes[0].title, "Korvelant");
    EXPECT_TRUE(h.notes[0].text.startsWith("\"<b>Q&A</b>\" started at ")) << h.notes[0].text.toStdString();
    EXPECT_TRUE(h.notes[0].text.endsWith(". Testing throughput to/from srv.example."));
    EXPECT_TRUE(h.notes[1].text.startsWith("\"<b>Q&A</b>\" finished at "));
    // A wall-clock reading with seconds, no zone name.
    EXPECT_TRUE(h.notes[1].text.contains("58")) << h.notes[1].text.toStdString();
    // The long time format has its zone field removed, so the UTC zone used by this harness must
    // not show up in the text.
    EXPECT_FALSE(h.notes[1].text.contains("UTC")) << h.notes[1].text.toStdString();
}

// Cancelling clears the run's start and its run clock, and sets the row to "    No". No end
// callback is made, and later checks have no run clock to finish. The checks that follow still
// fall in the 10:00 start window, but the scheduler has recorded that this day's start was already
// used, so the task does not start again. The next day's start time differs from the recorded one,
// so that run starts.
TEST(TestScheduler, CancelEndsRunWithoutCallbackOrLaterFinish) {
    Harness h({MakeTask("C", 10, 0, 2)});
    FakeTaskList list;
    h.scheduler->SetUIControl(&list);
    h.CheckAt(Mon(10, 0, 0));
    EXPECT_EQ(list.rows[0][kTaskRunningColumn], "    Yes");
    h.scheduler->CancelRunningTask();
    EXPECT_EQ(list.rows[0][kTaskRunningColumn], "    No");
    // Still inside the start window: the cancelled run is not started again.
    for (int s = 1; s < 200; ++s) h.CheckAt(Mon(10, 0, 0) + seconds{s});
    EXPECT_TRUE(h.ends.empty());
    EXPECT_EQ(h.starts.size(), 1u);
    h.CheckAt(Mon(10, 0, 2) + days{1});  // the next day's run starts as usual
    EXPECT_EQ(h.starts.size(), 2u);
}

// A task deleted while it runs ends that run as its finish would: the notification and the end callback
// (report, settings restored), once, with the run's start; deleting an idle task ends nothing.
TEST(TestScheduler, DeletingARunningTaskEndsItsRun) {
    // Busy runs 10:00–10:30 and Idle starts at 12:00, so only Busy is running when the deletes
    // happen.
    Harness h({MakeTask("Busy", 10, 0, 30), MakeTask("Idle", 12, 0, 5)});
    std::vector<TTestTask> ended;
    h.scheduler->FOnTaskEnd = [&](const TTestTask& run) { ended.push_back(run); };
    FakeTaskList list;
    h.scheduler->SetUIControl(&list);
    h.CheckAt(Mon(10, 0, 1));
    ASSERT_EQ(h.scheduler->RunningCount(), 1);
    // This check makes the run clock record the 10:07:00 reading, which becomes the end of the
    // span handed to the end callback.
    h.CheckAt(Mon(10, 7, 0));
    h.scheduler->DeleteTask("idle");
    EXPECT_TRUE(ended.empty());
    // The name is matched after trimming and lower-casing, so " BUSY" finds "Busy". The delete
    // ends its run with the clock still at 10:07:00, before the task is removed.
    h.scheduler->DeleteTask(" BUSY");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].aName, "Busy");
    ASSERT_TRUE(ended[0].aWasStartedAt.has_value());
    EXPECT_EQ(*ended[0].aWasStartedAt, Mon(10, 0, 1));
    ASSERT_TRUE(ended[0].runSpan.has_value());
    EXPECT_EQ(ended[0].runSpan->from, Mon(10, 0, 1));
    EXPECT_EQ(ended[0].runSpan->to, Mon(10, 7, 0));
    ASSERT_EQ(h.notes.size(), 2u);
    EXPECT_EQ(h.notes[1].subtitle, "Task Finished");
    EXPECT_TRUE(h.notes[1].text.startsWith("\"Busy\" finished at ")) << h.notes[1].text.toStdString();
    EXPECT_EQ(h.scheduler->RunningCount(), 0);
    EXPECT_EQ(h.scheduler->TaskCount(), 0);
    EXPECT_TRUE(list.rows.empty());
    // With the list empty, no later check can finish the run a second time.
    for (int s = 0; s < 3600; s += 10) h.CheckAt(Mon(10, 7, 0) + seconds{s});
    EXPECT_EQ(ended.size(), 1u);
}

// The scan covers a Sunday midnight plus eight days and a minute, so it includes runs that cross
// from one day into the next, even Sunday into Monday (cases 6 and 7). Schedules end exclusively:
// 10:00 for 30 minutes is over by 10:30, so B starting at 10:30 does not overlap, but 31 minutes
// does. In the last case A covers 03:00–03:01 and B covers 03:01 to 03:00 the next day, which
// never overlap.
TEST(TestScheduler, OverlapTable) {
    const TTaskDays every{true, true, true, true, true, true, true};
    struct Case {
        TTestTask existing, added;
        bool overlaps;
    } cases[] = {
        {MakeTask("A", 23, 30, 60, kOnly(1)), MakeTask("B", 0, 15, 10, kOnly(2)), true},
        {MakeTask("A", 23, 30, 60, kOnly(1)), MakeTask("B", 0, 15, 10, kOnly(3)), false},
        {MakeTask("A", 10, 0, 30, kOnly(1)), MakeTask("B", 10, 30, 30, kOnly(1)), false},
        {MakeTask("A", 10, 0, 31, kOnly(1)), MakeTask("B", 10, 30, 30, kOnly(1)), true},
        {MakeTask("A", 10, 0, 60, kOnly(1)), MakeTask("B", 10, 0, 60, kOnly(2)), false},
        {MakeTask("A", 23, 50, 20, kOnly(7)), MakeTask("B", 0, 5, 5, kOnly(1)), true},
        {MakeTask("A", 23, 50, 20, kOnly(6)), MakeTask("B", 0, 5, 5, kOnly(7)), true},
        {MakeTask("A", 0, 0, 1440, every), MakeTask("B", 17, 45, 1, kOnly(4)), true},
        {MakeTask("A", 3, 0, 1, every), MakeTask("B", 3, 1, 1439, every), false},
    };
    for (const auto& c : cases) {
        Harness h({c.existing});
        QString conflict;
        const auto result = h.scheduler->AddTask(c.added, conflict);
        EXPECT_EQ(result, c.overlaps ? TTestScheduler::Overlaps : TTestScheduler::Added)
            << c.added.aName.toStdString() << " at " << FormatTimeOfDay(c.added.aStart).toStdString();
        if (c.overlaps) {
            EXPECT_EQ(conflict, "A");
        }
    }
}

TEST(TestScheduler, NamesAreUniqueWithoutCaseAndBlanks) {
    Harness h;
    QString conflict;
    EXPECT_EQ(h.scheduler->AddTask(MakeTask("Backup", 1, 0, 5), conflict), TTestScheduler::Added);
    // "  backup " and "Backup" both become "backup" once trimmed and lower-cased, so the second
    // add is refused before the overlap check.
    EXPECT_EQ(h.scheduler->AddTask(MakeTask("  backup ", 5, 0, 5), conflict), TTestScheduler::NameExists);
    EXPECT_EQ(h.scheduler->TaskCount(), 1);
    h.scheduler->DeleteTask("BACKUP");
    EXPECT_EQ(h.scheduler->TaskCount(), 0);

    // A loaded name with blanks around it goes by the trimmed text its row shows.
    Harness loaded({MakeTask(" Nightly  ", 1, 0, 5)});
    loaded.scheduler->DeleteTask("nightly");
    EXPECT_EQ(loaded.scheduler->TaskCount(), 0);
}

// The file is rewritten after every add and delete, and the test expects that deleting the last
// task leaves no file at all.
TEST(TestScheduler, ListFileFollowsAddsAndDeletes) {
    QTemporaryDir dir;
    const QString path = dir.filePath(kTaskFileName);
    {
        Harness h({}, path);
        QString conflict;
        ASSERT_EQ(h.scheduler->AddTask(MakeTask("One", 1, 0, 5), conflict), TTestScheduler::Added);
        ASSERT_EQ(h.scheduler->AddTask(MakeTask("Two", 2, 0, 5), conflict), TTestScheduler::Added);
        EXPECT_TRUE(QFile::exists(path));
        h.scheduler->DeleteTask("one");
        EXPECT_EQ(LoadTaskFile(path).size(), 1u);
        h.scheduler->DeleteTask("two");
        EXPECT_FALSE(QFile::exists(path));
    }
    // A folder that cannot take the file: the error reaches the caller, the list has changed already.
    Harness h({}, dir.filePath("missing/" + QString(kTaskFileName)));
    QString conflict;
    // AddTask appends to the list before it saves, so when the save throws the task count is
    // already 1.
    EXPECT_THROW(h.scheduler->AddTask(MakeTask("One", 1, 0, 5), conflict), TaskFileError);
    EXPECT_EQ(h.scheduler->TaskCount(), 1);
}

// The constructor clears the run state of every task it is given, so a task loaded with a start
// time shows as idle and counts as not running.
TEST(TestScheduler, LateListControlShowsLoadedTasksIdle) {
    TTestTask running = MakeTask("B", 2, 0, 5);
    running.aWasStartedAt = Mon(2, 0, 0);
    Harness h({MakeTask("A", 1, 0, 5), running});
    FakeTaskList list;
    h.scheduler->SetUIControl(&list);
    ASSERT_EQ(list.rows.size(), 2u);
    EXPECT_EQ(list.rows[0][0], "A");
    EXPECT_EQ(list.rows[1][kTaskRunningColumn], "    No");
    EXPECT_EQ(h.scheduler->RunningCount(), 0);
    // The list is destroyed before the harness, so the scheduler is detached from it first rather
    // than left holding a pointer to it.
    h.scheduler->SetUIControl(nullptr);
}

// The lookup searches from the newest entry backwards and matches names after trimming and
// lower-casing, so "nightly " is the newest match for " NIGHTLY". A name with no entries gives an
// empty string.
TEST(TestScheduler, LastReportIsTheNewestForTheName) {
    Harness h;
    EXPECT_EQ(h.scheduler->GetLastReportInfo("Nightly"), "");
    h.scheduler->AttachLastReportInfo("Nightly", "/r/1.htm");
    h.scheduler->AttachLastReportInfo("Other", "/r/2.htm");
    h.scheduler->AttachLastReportInfo("nightly ", "/r/3.csv");
    EXPECT_EQ(h.scheduler->GetLastReportInfo(" NIGHTLY"), "/r/3.csv");
    EXPECT_EQ(h.scheduler->GetLastReportInfo("Other"), "/r/2.htm");
}

// These options leave the timer on (its period is 1000 ms), so the start has to come from the
// event loop within five seconds rather than from a direct call.
TEST(TestScheduler, CheckerTimerRunsChecksOnTheEventLoop) {
    test::TestApp();
    FakeClock clock;
    clock.now = Mon(10, 0, 0);
    int starts = 0;
    SchedulerOptions o;
    o.clock = clock.Clock();
    o.notify = [](const QString&, const QString&, const QString&) {};
    o.tasks = {MakeTask("Timer", 10, 0, 2)};
    TTestScheduler scheduler(std::move(o));
    scheduler.FOnTaskStart = [&](const TTestTask&) { ++starts; };
    EXPECT_TRUE(test::RunEventsUntil([&] { return starts > 0; }, 5s));
}

// The first call to Current() loads the file, and later calls return the same object. The run
// start saved in the file is cleared on loading, and Shutdown deletes the scheduler.
TEST(ScheduleController, LoadsTheFileOnFirstUse) {
    test::TestApp();
    QTemporaryDir dir;
    const QString path = dir.filePath(kTaskFileName);
    TTestTask t = MakeTask("Stored", 4, 0, 5);
    t.aWasStartedAt = Mon(4, 0, 0);
    SaveTaskFile(path, {t});
    TScheduleController::Init(path);
    ASSERT_FALSE(TScheduleController::Exists());
    TTestScheduler& s = TScheduleController::Current();
    EXPECT_EQ(&s, &TScheduleController::Current());
    ASSERT_EQ(s.TaskCount(), 1);
    EXPECT_EQ(s.Tasks()[0].aName, "Stored");
    EXPECT_FALSE(s.Tasks()[0].IsRunning());
    TScheduleController::Shutdown();
    EXPECT_FALSE(TScheduleController::Exists());
}

}  // namespace
}  // namespace kv
