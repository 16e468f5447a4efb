// A whole scheduled run against the real server on loopback: the scheduler starts the task, the engine
// tests with the task's settings, the run ends, the report is written and the user's settings return.
#include "client/tasks/scheduled_tasks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <filesystem>

#include "client/engine/client_engine.h"
#include "client/results/database.h"
#include "client/tasks/task_file.h"
#include "client/tasks/tasks_test_support.h"
#include "support/require_tool.h"
#include "support/server_peer.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

using namespace std::chrono;

// The programs lie in bin/ beside this test's folder when the environment does not name them.
std::string ProgramFolder() {
    // An explicit KV_BIN_DIR takes precedence; otherwise the folder is derived from this test's
    // own executable.
    if (std::getenv("KV_BIN_DIR") != nullptr) return test::BinDir();
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // /proc/self/exe is the test binary, so its folder's parent plus bin gives the program folder;
    // if the link cannot be read, test::BinDir is used.
    return ec ? test::BinDir() : (exe.parent_path().parent_path() / "bin").string();
}

TEST(ScheduledRun, RunsAgainstTheServerAndLeavesItsReport) {
    const std::string bin = ProgramFolder();
    KV_SKIP_WITHOUT(std::filesystem::exists(bin + "/KorvelantServer"), "no KorvelantServer in " << bin);
    ::setenv("KV_BIN_DIR", bin.c_str(), 1);
    test::TestApp();
    // HOME and XDG_DATA_HOME point into this temporary folder, so the task file, the database and
    // the report stay out of the user's own folders.
    test::TempDir home("kvtasks");
    ::setenv("HOME", home.str().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    const QString data = QString::fromStdString(home.str()) + "/data/Korvelant/";
    const QString reports = QString::fromStdString(home.str()) + "/reports";
    QDir().mkpath(data);

    test::ServerOptions so;
    so.clientLimit = 10;
    so.debug = false;
    test::ServerProcess srv(so);
    ASSERT_TRUE(srv.listening());

    // The clock runs with the wall clock; the test moves it on to the run's end once a cycle is stored.
    milliseconds offset{0};
    // Both this wall clock and the monotonic clock below add offset, so moving offset on makes
    // both clocks jump together.
    const CivilClock clock = [&offset] { return LocalCivilNow() + offset; };
    TTestTask task = testing::MakeTask("Loop <&> run", 0, 0, 1);
    // The task starts at the next whole second, so it falls due shortly after the scheduler is
    // built.
    task.aStart = CivilTimeOfDay(floor<seconds>(clock()) + seconds{1});
    task.aPort = srv.port();
    task.aProtoIndex = 1;  // TCP only keeps the cycles short
    task.aQoSIndex = -1;   // the current class stays
    task.aMakeReport = TReportType::rtHTML;
    // The task file is written before ScheduledTasks is made, so the scheduler loads exactly this
    // one task.
    SaveTaskFile(data + kTaskFileName, {task});

    TClientEventHandler engine;
    // These user options differ from the task's, so the checks after the start see the task's host
    // and protocol, and the checks at the end see these values again. qosIndex 3 stays throughout,
    // since the task keeps the current class.
    ClientOptions user;
    user.host = "user.invalid";
    user.port = 1;
    user.protoIndex = 2;
    user.qosIndex = 3;
    engine.setOptions(user);
    TDataBase db(data.toStdString());
    int cycles = 0;
    // Only cycles the database accepted are counted, so the wait below means a cycle was really
    // stored.
    engine.setCycleStore([&](const TThroughputData& r, std::uint8_t p, std::uint8_t q, const std::string& h) {
        if (db.AddNewChunk(r, p, q, h)) ++cycles;
    });
    QStringList statuses, notes;
    QObject::connect(&engine, &TClientEventHandler::statusEvent, [&](StatusCode code, const QString& text) {
        statuses << QString::number(StatusNumber(code)) + " " + text;
    });

    ScheduledTasks::Wiring w;
    w.engine = &engine;
    w.database = &db;
    w.dataFolder = data.toStdString();
    w.clock = clock;
    w.monotonic = [&offset] { return BootClockNow() + offset; };
    // Notifications are only collected by their subtitle, so no desktop is needed.
    w.notify = [&](const QString&, const QString& subtitle, const QString&) { notes << subtitle; };
    w.reportSettings = [&] {
        TaskReportSettings r;
        r.folder = reports;
        return r;
    };
    auto tasks = std::make_unique<ScheduledTasks>(w);
    ASSERT_EQ(tasks->scheduler().TaskCount(), 1);

    ASSERT_TRUE(test::RunEventsUntil([&] { return notes.contains("Task Started"); }, 15s));
    EXPECT_EQ(engine.options().host, "127.0.0.1");
    EXPECT_EQ(engine.options().protoIndex, 1);
    EXPECT_EQ(engine.options().qosIndex, 3);
    ASSERT_TRUE(test::RunEventsUntil([&] { return cycles >= 1; }, 90s)) << statuses.join("\n").toStdString();

    // Both clocks jump a minute ahead, to the run's end, so the scheduler finishes the run without
    // waiting in real time.
    offset = minutes{1};
    ASSERT_TRUE(test::RunEventsUntil([&] { return notes.contains("Task Finished"); }, 10s));
    ASSERT_TRUE(test::RunEventsUntil(
        [&] { return !tasks->scheduler().GetLastReportInfo(task.aName).isEmpty(); }, 20s))
        << statuses.join("\n").toStdString();
    const QString report = tasks->scheduler().GetLastReportInfo(task.aName);
    // The report's file name begins with the task name as typed, markup characters included,
    // followed by a blank.
    EXPECT_TRUE(report.startsWith(reports + "/Loop <&> run ")) << report.toStdString();
    EXPECT_TRUE(report.endsWith(".htm"));
    QFile file(report);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray html = file.readAll();
    // The HTML begins with a UTF-8 byte order mark, and the task name inside it has its markup
    // characters escaped.
    EXPECT_TRUE(html.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(html.contains("Task name: Loop &lt;&amp;&gt; run"));

    // Starting, then the session; finished, then the session ends, then the report.
    const auto at = [&](const QString& line) { return statuses.indexOf(line); };
    const int starting = at("8 Starting task \"Loop <&> run\" ...");
    const int finished = at("9 Task \"Loop <&> run\" finished.");
    EXPECT_GE(starting, 0) << statuses.join("\n").toStdString();
    // The connecting line must come after the starting line, with any port number.
    EXPECT_GT(statuses.indexOf(QRegularExpression(R"(2 Connecting to 127\.0\.0\.1:\d+ \.\.\.)")), starting);
    EXPECT_GT(finished, starting);
    // The search for the disconnect line begins at the finished line, so it must come after it.
    EXPECT_GT(statuses.indexOf("5 Disconnected", finished), finished);
    EXPECT_FALSE(statuses.filter("Saved report for task \"Loop <&> run\" to \"" + report + "\".").isEmpty())
        << statuses.join("\n").toStdString();
    EXPECT_FALSE(engine.isSessionRunning());
    EXPECT_EQ(engine.options().host, "user.invalid");
    EXPECT_EQ(engine.options().port, 1);
    EXPECT_EQ(engine.options().protoIndex, 2);
    // The scheduler, which was handed the engine, is destroyed before the engine is stopped.
    tasks.reset();
    engine.stop();
}

}  // namespace
}  // namespace kv
