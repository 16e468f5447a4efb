// The scheduler across changes of the wall clock: the daylight-saving days of zones whose change falls
// at 02:00 or 03:00 and of zones whose change falls at midnight, and a clock set back by hand. Time is
// a true (UTC) instant moved by hand; the wall clock the scheduler sees is that instant in the zone,
// the monotonic clock the instant itself.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include "client/results/database.h"
#include "client/tasks/task_report.h"
#include "client/tasks/tasks_test_support.h"
#include "client/tasks/test_scheduler.h"

namespace kv {
namespace {

using namespace std::chrono;

struct ZoneClock {
    QTimeZone zone;
    std::int64_t utcMs = 0;
    std::int64_t setAheadMs = 0;  // how far the user has set the wall clock from the true time

    CivilTime civil() const {
        const std::int64_t shown = utcMs + setAheadMs;
        const auto at = QDateTime::fromMSecsSinceEpoch(shown, QTimeZone::utc());
        return CivilTime{milliseconds{shown + std::int64_t(zone.offsetFromUtc(at)) * 1000}};
    }
    milliseconds monotonic() const { return milliseconds{utcMs}; }
};

std::int64_t UtcMs(int year, int month, int day, int hour, int minute) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone::utc()).toMSecsSinceEpoch();
}

struct TaskRun {
    QString startedAt;         // wall clock, "yyyy-MM-ddTHH:mm:ss.zzz"
    std::int64_t seconds = 0;  // its length on the true clock
    TaskRunSpan span;
};

// A scheduler on the zone's clocks, checked once a second from `fromUtc` for `hours`.
struct ZoneHarness {
    ZoneClock clock;
    std::unique_ptr<TTestScheduler> scheduler;
    std::vector<TaskRun> runs;
    std::vector<std::int64_t> startedMs;
    std::function<void(const TTestTask&)> onEnd;

    ZoneHarness(const char* zone, std::vector<TTestTask> tasks) {
        clock.zone = QTimeZone(zone);
        SchedulerOptions o;
        o.clock = [this] { return clock.civil(); };
        o.monotonic = [this] { return clock.monotonic(); };
        o.zone = clock.zone;
        o.notify = [](const QString&, const QString&, const QString&) {};
        o.startChecker = false;
        o.tasks = std::move(tasks);
        scheduler = std::make_unique<TTestScheduler>(std::move(o));
        scheduler->FOnTaskStart = [this](const TTestTask& t) {
            runs.push_back({FormatCivilTime(*t.aWasStartedAt), 0, {}});
            startedMs.push_back(clock.utcMs);
        };
        scheduler->FOnTaskEnd = [this](const TTestTask& t) {
            runs.back().seconds = (clock.utcMs - startedMs.back()) / 1000;
            if (t.runSpan) runs.back().span = *t.runSpan;
            if (onEnd) onEnd(t);
        };
    }
    void CheckFrom(std::int64_t fromUtc, int hours, const std::function<void()>& eachSecond = {}) {
        for (std::int64_t s = 0; s < std::int64_t(hours) * 3600; ++s) {
            clock.utcMs = fromUtc + s * 1000;
            if (eachSecond) eachSecond();
            scheduler->CheckTasks();
        }
    }
};

TEST(SchedulerClockChange, DaylightSavingDaysInZonesThatChangeAtNightOrAtMidnight) {
    ASSERT_TRUE(QTimeZone("Europe/Berlin").isValid());
    ASSERT_TRUE(QTimeZone("America/Santiago").isValid());
    struct Case {
        const char* name;
        const char* zone;
        std::int64_t fromUtc;  // checks run for three hours from here
        int hour, minute, duration;
        std::vector<TaskRun> want;  // start on the wall clock, length on the true clock
    } cases[] = {
        // 02:00 becomes 03:00: 02:30 does not exist that day and falls due when the gap ends.
        {"Berlin, spring, a start in the gap",
         "Europe/Berlin",
         UtcMs(2026, 3, 28, 23, 30),
         2,
         30,
         5,
         {{"2026-03-29T03:00:00.000", 298, {}}}},
        {"Berlin, spring, a run across the gap",
         "Europe/Berlin",
         UtcMs(2026, 3, 28, 23, 30),
         1,
         59,
         5,
         {{"2026-03-29T01:59:00.000", 298, {}}}},
        // 03:00 becomes 02:00 again: 02:30 is shown twice, and the task runs once.
        {"Berlin, autumn, a start in the hour shown twice",
         "Europe/Berlin",
         UtcMs(2026, 10, 24, 23, 30),
         2,
         30,
         10,
         {{"2026-10-25T02:30:00.000", 598, {}}}},
        {"Berlin, autumn, a run across the change",
         "Europe/Berlin",
         UtcMs(2026, 10, 24, 23, 30),
         2,
         50,
         20,
         {{"2026-10-25T02:50:00.000", 1198, {}}}},
        // Saturday 24:00 becomes Sunday 01:00.
        {"Santiago, spring, a start in the gap at midnight",
         "America/Santiago",
         UtcMs(2026, 9, 6, 2, 30),
         0,
         30,
         5,
         {{"2026-09-06T01:00:00.000", 298, {}}}},
        {"Santiago, spring, midnight itself",
         "America/Santiago",
         UtcMs(2026, 9, 6, 2, 30),
         0,
         0,
         5,
         {{"2026-09-06T01:00:00.000", 298, {}}}},
        // Saturday 24:00 becomes Saturday 23:00 again.
        {"Santiago, autumn, a start in the hour shown twice",
         "America/Santiago",
         UtcMs(2026, 4, 5, 1, 30),
         23,
         30,
         10,
         {{"2026-04-04T23:30:00.000", 598, {}}}},
        {"Santiago, autumn, a run across midnight and the change",
         "America/Santiago",
         UtcMs(2026, 4, 5, 1, 30),
         23,
         50,
         30,
         {{"2026-04-04T23:50:00.000", 1798, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZoneHarness h(c.zone, {testing::MakeTask("T", c.hour, c.minute, c.duration)});
        h.CheckFrom(c.fromUtc, 3);
        ASSERT_EQ(h.runs.size(), c.want.size());
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ(h.runs[i].startedAt.toStdString(), c.want[i].startedAt.toStdString());
            EXPECT_EQ(h.runs[i].seconds, c.want[i].seconds);
        }
        EXPECT_EQ(h.scheduler->RunningCount(), 0);
    }
}

// The day's other times are untouched: on the spring day a task at 03:00 still starts at 03:00, and
// the times around a gap keep their minute.
TEST(SchedulerClockChange, GapsMoveOnlyTheTimesTheySkip) {
    const QTimeZone berlin("Europe/Berlin");
    struct Case {
        CivilTime at, due;
    } cases[] = {
        {MakeCivilTime(2026, 3, 29, 1, 59), MakeCivilTime(2026, 3, 29, 1, 59)},
        {MakeCivilTime(2026, 3, 29, 2, 0), MakeCivilTime(2026, 3, 29, 3, 0)},
        {MakeCivilTime(2026, 3, 29, 2, 59, 59), MakeCivilTime(2026, 3, 29, 3, 0)},
        {MakeCivilTime(2026, 3, 29, 3, 0), MakeCivilTime(2026, 3, 29, 3, 0)},
        {MakeCivilTime(2026, 3, 30, 2, 30), MakeCivilTime(2026, 3, 30, 2, 30)},
        {MakeCivilTime(2026, 10, 25, 2, 30), MakeCivilTime(2026, 10, 25, 2, 30)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatCivilTime(FirstMomentAtOrAfter(c.at, berlin)).toStdString(),
                  FormatCivilTime(c.due).toStdString());
    }
    EXPECT_EQ(FirstMomentAtOrAfter(MakeCivilTime(2026, 3, 29, 2, 30), QTimeZone::utc()),
              MakeCivilTime(2026, 3, 29, 2, 30));
}

// The wall clock set back an hour, then forward two, in the middle of runs: each run lasts its
// duration, and its report holds the cycles stamped before and after the change.
TEST(SchedulerClockChange, ARunOutlastsAClockSetByHandAndReportsEveryCycle) {
    struct Case {
        const char* name;
        std::int64_t setByMs;
    } cases[] = {{"set back an hour", -3'600'000}, {"set forward two hours", 7'200'000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestApp();
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath("data"));
        ZoneHarness h("UTC", {});
        TDataBase::Options dbClock;
        dbClock.nowMs = [&h] { return h.clock.civil().time_since_epoch().count(); };
        dbClock.localZone = "UTC";
        TDataBase db(dir.filePath("data/").toStdString(), dbClock);
        QStringList statuses;
        TaskReportWriter writer(
            db, [&] { return TaskReportSettings{dir.filePath("reports")}; },
            [&](const QString& s) { statuses << s; }, [](const QString&, const QString&) {},
            [&h] { return h.clock.civil(); });
        h.onEnd = [&](const TTestTask& run) { writer.Write(run); };
        TTestTask task = testing::MakeTask("Nightly", 10, 0, 20);
        task.aMakeReport = TReportType::rtCSV;
        QString conflict;
        ASSERT_EQ(h.scheduler->AddTask(task, conflict), TTestScheduler::Added);

        TThroughputData cycle;
        cycle.TCP_Upstream = 90;
        cycle.RoundTrip = 0.5;
        const std::int64_t from = UtcMs(2026, 6, 1, 9, 59);
        h.CheckFrom(from, 1, [&] {
            const std::int64_t s = (h.clock.utcMs - from) / 1000;
            if (s == 11 * 60) h.clock.setAheadMs = c.setByMs;
            if (s == 6 * 60 || s == 16 * 60) {
                EXPECT_TRUE(db.AddNewChunk(cycle, 1, 0, "127.0.0.1"));
            }
        });
        ASSERT_EQ(h.runs.size(), 1u);
        EXPECT_EQ(h.runs[0].startedAt.toStdString(), "2026-06-01T10:00:00.000");
        EXPECT_EQ(h.runs[0].seconds, 1198);
        ASSERT_TRUE(test::RunEventsUntil([&] { return !statuses.isEmpty(); }, seconds(5)));
        ASSERT_TRUE(statuses[0].startsWith("Saved report")) << statuses.join("\n").toStdString();
        const QString path = statuses[0].section('"', 3, 3);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // A heading, then one line per cycle.
        const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
        EXPECT_EQ(lines.size(), 3) << path.toStdString();
    }
}

}  // namespace
}  // namespace kv
