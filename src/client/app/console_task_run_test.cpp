// A scheduled run inside a console-mode session, against the real server on loopback: the run takes the
// session over, its report is written, and then console mode goes on with its own cycles and ends well.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "client/console/console_session.h"
#include "client/console/console_writer.h"
#include "client/engine/client_engine.h"
#include "client/results/database.h"
#include "client/tasks/scheduled_tasks.h"
#include "client/tasks/task_file.h"
#include "support/qt_app.h"
#include "support/server_peer.h"

namespace kv {
namespace {

using namespace std::chrono;

TEST(ConsoleTaskRun, RunIsWaitedForThenTheOwnCyclesGoOn) {
    test::TestApp();
    test::TempDir home("kvconsoletask");
    const QString data = QString::fromStdString(home.str()) + "/data/";
    const QString reports = QString::fromStdString(home.str()) + "/reports";
    QDir().mkpath(data);
    test::ServerOptions so;
    so.debug = false;
    test::ServerProcess srv(so);
    ASSERT_TRUE(srv.listening());

    // The task starts a second from now; the test moves the clock to its end once it has a cycle stored.
    milliseconds offset{0};
    const CivilClock clock = [&offset] { return LocalCivilNow() + offset; };
    TTestTask task;
    task.aName = "Within console";
    task.aHost = "127.0.0.1";
    task.aStart = CivilTimeOfDay(floor<seconds>(clock()) + seconds{1});
    task.aDuration = 1;
    task.aPort = srv.port();
    task.aProtoIndex = 1;  // TCP only: short cycles
    task.aMakeReport = TReportType::rtCSV;
    SaveTaskFile(data + kTaskFileName, {task});

    TClientEventHandler engine;
    ClientOptions own;
    own.host = "127.0.0.1";
    own.port = srv.port();
    own.protoIndex = 2;  // UDP only: its cycles take seconds, so the run begins inside the first
    own.consoleMode = true;
    engine.setOptions(own);
    TDataBase db(data.toStdString());
    int stored = 0;
    engine.setCycleStore([&](const TThroughputData& r, std::uint8_t p, std::uint8_t q, const std::string& h) {
        if (db.AddNewChunk(r, p, q, h)) ++stored;
    });
    const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ConsoleWriter writer(sink);
    writer.setCycleLimit(2);
    ConsoleSession console(engine, writer, 1);
    std::optional<int> exitCode;
    QObject::connect(&console, &ConsoleSession::finished, [&](int code) { exitCode = code; });
    QStringList statuses;
    QObject::connect(&engine, &TClientEventHandler::statusEvent,
                     [&](StatusCode, const QString& text) { statuses << text; });

    // As the program wires them.
    ScheduledTasks::Wiring w;
    w.engine = &engine;
    w.database = &db;
    w.dataFolder = data.toStdString();
    w.clock = clock;
    w.notify = [](const QString&, const QString&, const QString&) {};
    w.reportSettings = [&] {
        TaskReportSettings r;
        r.folder = reports;
        return r;
    };
    w.runOver = [&console] { console.resumeAfterRun(); };
    auto tasks = std::make_unique<ScheduledTasks>(w);
    console.setSessionHeldElsewhere([&] { return tasks->runInProgress(); });
    console.start(false, 0);

    ASSERT_TRUE(test::RunEventsUntil([&] { return tasks->runInProgress(); }, milliseconds(15000)))
        << statuses.join("\n").toStdString();
    EXPECT_EQ(writer.cycleCount(), 0);  // the own session had no cycle yet
    const int before = stored;
    ASSERT_TRUE(test::RunEventsUntil([&] { return stored > before && engine.options().protoIndex == 1; },
                                     milliseconds(90000)))
        << statuses.join("\n").toStdString();
    offset = minutes{1};
    ASSERT_TRUE(test::RunEventsUntil([&] { return exitCode.has_value(); }, milliseconds(120000)))
        << statuses.join("\n").toStdString();
    EXPECT_EQ(*exitCode, kExitDone) << statuses.join("\n").toStdString();
    EXPECT_EQ(writer.cycleCount(), 2);
    const QString report = tasks->scheduler().GetLastReportInfo(task.aName);
    EXPECT_TRUE(QFile::exists(report)) << statuses.join("\n").toStdString();
    // The report came before the own session went on.
    const auto saved = statuses.indexOf(QRegularExpression("Saved report for task .*"));
    EXPECT_GE(saved, 0) << statuses.join("\n").toStdString();
    EXPECT_GT(statuses.lastIndexOf(QRegularExpression("Connecting to 127\\.0\\.0\\.1:.*")), saved);
    EXPECT_EQ(engine.options().protoIndex, 2);  // the own settings are back
    tasks.reset();
    engine.stop();
    ::close(sink);
}

}  // namespace
}  // namespace kv
