/*
 * Tests the task file's format and its loading rules. A fixed text must be written and read back
 * exactly, and a saved list must read back idle. Malformed documents and fields of the wrong type
 * must throw. An unparsable file is moved aside and replaced on the next save, and tasks outside
 * the editor's ranges are dropped while the others load and the original text is copied aside.
 * GoldenTask and kGolden must describe the same task field for field.
 */
#include "client/tasks/task_file.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "client/tasks/tasks_test_support.h"
#include "client/tasks/test_scheduler.h"

namespace kv {
namespace {

using testing::MakeTask;

// One stored task in the file's form; a file written by an earlier run must keep reading back.
constexpr const char* kGolden = R"({"tasks":[["Nightly","::1","02:05:00.000","2026-03-02T02:05:01.250",90,)"
                                R"([true,false,true,false,false,false,true],2,1,4,true,250,32501]]})";

// Builds the task that kGolden encodes: the run start 02:05:01.250 is its fourth value, and
// Monday, Wednesday and Sunday are the set flags.
TTestTask GoldenTask() {
    TTestTask t = MakeTask("Nightly", 2, 5, 90, {true, false, true, false, false, false, true});
    t.aHost = "::1";
    t.aWasStartedAt = MakeCivilTime(2026, 3, 2, 2, 5, 1, 250);
    t.aMakeReport = TReportType::rtCSV;
    t.aProtoIndex = 1;
    t.aQoSIndex = 4;
    t.aDoLimitRate = true;
    t.aRateLimit = 250;
    t.aPort = 32501;
    return t;
}

// aWasStartedAt is not compared, because TasksFromJson never fills it and LoadTaskFile clears it.
void ExpectSameTask(const TTestTask& a, const TTestTask& b) {
    EXPECT_EQ(a.aName, b.aName);
    EXPECT_EQ(a.aHost, b.aHost);
    EXPECT_EQ(a.aStart, b.aStart);
    EXPECT_EQ(a.aDuration, b.aDuration);
    EXPECT_EQ(a.aDaysOfWeek, b.aDaysOfWeek);
    EXPECT_EQ(a.aMakeReport, b.aMakeReport);
    EXPECT_EQ(a.aProtoIndex, b.aProtoIndex);
    EXPECT_EQ(a.aQoSIndex, b.aQoSIndex);
    EXPECT_EQ(a.aDoLimitRate, b.aDoLimitRate);
    EXPECT_EQ(a.aRateLimit, b.aRateLimit);
    EXPECT_EQ(a.aPort, b.aPort);
}

TEST(TaskFile, GoldenTextWritesAndReads) {
    // Writing must give kGolden byte for byte, so any change to field order, number form or time
    // format fails here.
    EXPECT_EQ(TasksToJson({GoldenTask()}), kGolden);
    const auto tasks = TasksFromJson(kGolden);
    ASSERT_EQ(tasks.size(), 1u);
    ExpectSameTask(tasks[0], GoldenTask());
    // Idle runs are stored as -1; other members are ignored.
    const auto idle = TasksFromJson(
        R"({"x":1,"tasks":[["Idle","h","08:00:00.000",-1,2,[true,true,true,true,true,true,true],0,-1,-1,false,100,32500]]})");
    ASSERT_EQ(idle.size(), 1u);
    EXPECT_FALSE(idle[0].IsRunning());
    // A document without a "tasks" member reads as an empty list.
    EXPECT_TRUE(TasksFromJson(R"({"other":[]})").empty());
}

TEST(TaskFile, SavedListReadsBackIdle) {
    QTemporaryDir dir;
    const QString path = dir.filePath(kTaskFileName);
    // The name holds a non-ASCII letter and quotes to test escaping through JSON. Its duration of
    // 1440 is the top of the editor's range.
    TTestTask second = MakeTask(QString::fromUtf8("Überprüfung \"B\""), 23, 59, 1440);
    second.aHost = "host.example";
    SaveTaskFile(path, {GoldenTask(), second});
    const auto loaded = LoadTaskFile(path);
    ASSERT_EQ(loaded.size(), 2u);
    ExpectSameTask(loaded[0], GoldenTask());
    ExpectSameTask(loaded[1], second);
    EXPECT_FALSE(loaded[0].IsRunning());  // no run survives a restart
    // Saving an empty list deletes the file, and loading the missing file then gives an empty
    // list.
    SaveTaskFile(path, {});
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(LoadTaskFile(path).empty());
}

TEST(TaskFile, WrongContentIsRefused) {
    // Besides documents that are empty, unparsable, not an object or have a non-array "tasks", the
    // task cases hold eleven values, a number as name, hour 25, a word as run start, a fractional
    // duration, six day flags, a number among the flags, report type 3, a number as the rate flag,
    // and a port beyond 32 bits.
    const char* cases[] = {
        "",
        "{",
        "[]",
        "\"tasks\"",
        R"({"tasks":5})",
        R"({"tasks":[5]})",
        R"({"tasks":[["a","h","08:00",-1,2,[true,true,true,true,true,true,true],0,-1,-1,false,100]]})",
        R"({"tasks":[[1,"h","08:00",-1,2,[true,true,true,true,true,true,true],0,-1,-1,false,100,1]]})",
        R"({"tasks":[["a","h","25:00",-1,2,[true,true,true,true,true,true,true],0,-1,-1,false,100,1]]})",
        R"({"tasks":[["a","h","08:00","yesterday",2,[true,true,true,true,true,true,true],0,-1,-1,false,100,1]]})",
        R"({"tasks":[["a","h","08:00",-1,2.5,[true,true,true,true,true,true,true],0,-1,-1,false,100,1]]})",
        R"({"tasks":[["a","h","08:00",-1,2,[true,true,true,true,true,true],0,-1,-1,false,100,1]]})",
        R"({"tasks":[["a","h","08:00",-1,2,[true,true,true,true,true,true,1],0,-1,-1,false,100,1]]})",
        R"({"tasks":[["a","h","08:00",-1,2,[true,true,true,true,true,true,true],3,-1,-1,false,100,1]]})",
        R"({"tasks":[["a","h","08:00",-1,2,[true,true,true,true,true,true,true],0,-1,-1,0,100,1]]})",
        R"({"tasks":[["a","h","08:00",-1,2,[true,true,true,true,true,true,true],0,-1,-1,false,100,4294967296]]})",
    };
    for (const char* text : cases) EXPECT_THROW(TasksFromJson(text), TaskFileError) << text;
}

TEST(TaskFile, BrokenFileIsKeptAsideAndReplacedOnSave) {
    test::TestApp();
    QTemporaryDir dir;
    const QString path = dir.filePath(kTaskFileName);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The truncated text fails to parse, so LoadTaskFile renames the file aside.
        f.write("{\"tasks\": [[\"half");
    }
    SchedulerOptions o;
    o.path = path;
    o.startChecker = false;
    o.tasks = LoadTaskFile(path);
    EXPECT_TRUE(o.tasks.empty());
    // The file was renamed, not copied, so the path stays empty until a save writes it again.
    EXPECT_FALSE(QFile::exists(path));
    QFile aside(path + ".broken");
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), "{\"tasks\": [[\"half");

    // With o.path set, AddTask saves the list, so the following load finds one task while the
    // ".broken" file is left in place.
    TTestScheduler scheduler(std::move(o));
    QString conflict;
    ASSERT_EQ(scheduler.AddTask(MakeTask("New", 6, 0, 5), conflict), TTestScheduler::Added);
    EXPECT_EQ(LoadTaskFile(path).size(), 1u);
    EXPECT_TRUE(QFile::exists(path + ".broken"));
}

TEST(TaskFile, TasksOutsideTheEditorsRangesAreRefused) {
    // name, duration, days, proto, qos, rate, port
    const auto task = [](const char* name, int duration, const char* days, int proto, int qos, int rate,
                         int port) {
        // Host, start time, idle run start, report type and rate flag are fixed; only the given
        // fields vary.
        return std::string("[\"") + name + "\",\"h\",\"08:00:00.000\",-1," + std::to_string(duration) + ",[" +
               days + "],0," + std::to_string(proto) + "," + std::to_string(qos) + ",false," +
               std::to_string(rate) + "," + std::to_string(port) + "]";
    };
    const char* every = "true,true,true,true,true,true,true";
    const char* none = "false,false,false,false,false,false,false";
    struct Case {
        std::string bad;
    } cases[] = {
        {task("port 70000", 2, every, -1, -1, 100, 70000)},
        {task("port 0", 2, every, -1, -1, 100, 0)},
        {task("port 65501", 2, every, -1, -1, 100, 65501)},
        {task("duration 0", 0, every, -1, -1, 100, 1)},
        {task("duration 1441", 1441, every, -1, -1, 100, 1)},
        {task("no day", 2, none, -1, -1, 100, 1)},
        {task("proto 3", 2, every, 3, -1, 100, 1)},
        {task("proto -2", 2, every, -2, -1, 100, 1)},
        {task("qos 7", 2, every, -1, 7, 100, 1)},
        {task("rate 0", 2, every, -1, -1, 0, 1)},
        {task("rate 20001", 2, every, -1, -1, 20001, 1)},
    };
    test::TestApp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bad);
        QTemporaryDir dir;
        const QString path = dir.filePath(kTaskFileName);
        // The good task sits at the top of each range (1440, 2, 6, 20000, 65500), which shows the
        // bounds are inclusive. Most bad ones lie one step outside a bound.
        const std::string text =
            "{\"tasks\":[" + task("good", 1440, every, 2, 6, 20000, 65500) + "," + c.bad + "]}";
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(text.data(), static_cast<qint64>(text.size()));
        }
        const auto loaded = LoadTaskFile(path);
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(loaded[0].aName, "good");
        QFile aside(path + ".broken");
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));  // what the next save would drop is kept
        // The copy holds the whole original text, including the refused task.
        EXPECT_EQ(aside.readAll().toStdString(), text);
    }
}

}  // namespace
}  // namespace kv
