// A scheduled run that starts after the user's own UDP cycles, against the real server on loopback: the
// run's session is a new one while the engine's UDP burst counter runs on, and the run must still have
// its uploads measured and its cycles stored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>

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

TEST(TaskAfterOwnCycles, RunAfterSixUdpCyclesStoresMeasuredRecords) {
    constexpr int kOwnCycles = 6;
    test::TestApp();
    test::TempDir home("kvtaskafter");
    const QString data = QString::fromStdString(home.str()) + "/data/";
    QDir().mkpath(data);
    test::ServerOptions so;
    so.debug = false;
    test::ServerProcess srv(so);
    ASSERT_TRUE(srv.listening());

    // The task is due ten minutes from now; the test moves the clock there once the own cycles are done.
    milliseconds offset{0};
    const CivilClock clock = [&offset] { return LocalCivilNow() + offset; };
    const CivilTime due = floor<seconds>(LocalCivilNow()) + minutes{10};
    TTestTask task;
    task.aName = "After own cycles";
    task.aHost = "127.0.0.1";
    task.aStart = CivilTimeOfDay(due);
    task.aDuration = 2;  // room for a slow first cycle on a busy machine
    task.aPort = srv.port();
    task.aProtoIndex = 2;  // UDP only
    SaveTaskFile(data + kTaskFileName, {task});

    TClientEventHandler engine;
    ClientOptions own;
    own.host = "127.0.0.1";
    own.port = srv.port();
    own.protoIndex = 2;  // UDP only: every cycle sends one upload burst
    own.consoleMode = true;
    engine.setOptions(own);
    TDataBase db(data.toStdString());
    int ownStored = 0;
    std::vector<TThroughputData> runRecords;
    std::unique_ptr<ScheduledTasks> tasks;
    engine.setCycleStore([&](const TThroughputData& r, std::uint8_t p, std::uint8_t q, const std::string& h) {
        if (!db.AddNewChunk(r, p, q, h)) return;
        if (tasks && tasks->runInProgress())
            runRecords.push_back(r);
        else
            ++ownStored;
    });
    const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ConsoleWriter writer(sink);
    writer.setCycleLimit(100);
    ConsoleSession console(engine, writer, 1);
    QStringList statuses;
    QObject::connect(&engine, &TClientEventHandler::statusEvent,
                     [&](StatusCode, const QString& text) { statuses << text; });

    ScheduledTasks::Wiring w;
    w.engine = &engine;
    w.database = &db;
    w.dataFolder = data.toStdString();
    w.clock = clock;
    w.notify = [](const QString&, const QString&, const QString&) {};
    w.reportSettings = [] { return TaskReportSettings{}; };
    w.runOver = [&console] { console.resumeAfterRun(); };
    tasks = std::make_unique<ScheduledTasks>(w);
    console.setSessionHeldElsewhere([&] { return tasks->runInProgress(); });
    console.start(false, 0);

    ASSERT_TRUE(test::RunEventsUntil([&] { return ownStored >= kOwnCycles; }, milliseconds(120000)))
        << statuses.join("\n").toStdString();
    offset = duration_cast<milliseconds>(due - LocalCivilNow()) + seconds{1};
    ASSERT_TRUE(test::RunEventsUntil([&] { return tasks->runInProgress(); }, milliseconds(15000)))
        << statuses.join("\n").toStdString();
    // The run's session is new; its bursts carry the engine's counter, past six.
    ASSERT_TRUE(test::RunEventsUntil([&] { return !runRecords.empty(); }, milliseconds(110000)))
        << statuses.join("\n").toStdString();
    for (const auto& r : runRecords) {
        EXPECT_LT(r.UDP_Upstream_Loss, 1.0) << "the run's upload burst was not measured";
        EXPECT_GT(r.UDP_Upstream, 0.0);
    }
    tasks.reset();
    engine.stop();
    ::close(sink);
}

}  // namespace
}  // namespace kv
