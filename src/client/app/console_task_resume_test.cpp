// A console session whose scheduled run goes to the console's own server and port, against the real
// server on loopback: the run begins after a given number of the console's own cycles (the scheduler's
// clock is moved to the task's start at that moment, so the offset is exact whatever the machine's
// speed), and once it is over the console's own session must finish its cycles. Each of those cycles
// sends a UDP upload burst whose number runs on across sessions: the server must measure the resumed
// session's first one whatever its number, and a cycle must never wait for ever on a report.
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

class ConsoleTaskResume : public ::testing::TestWithParam<int> {};

TEST_P(ConsoleTaskResume, OwnSessionFinishesItsCyclesAfterARunOnItsOwnServer) {
    const int ownBefore = GetParam();
    constexpr int kOwnAfter = 2;
    test::TestApp();
    test::TempDir home("kvtaskresume");
    const QString data = QString::fromStdString(home.str()) + "/data/";
    QDir().mkpath(data);
    test::ServerOptions so;
    so.debug = false;
    test::ServerProcess srv(so);
    ASSERT_TRUE(srv.listening());

    // The task is due in ten minutes of the real clock; the scheduler's clock jumps there when the own
    // session has finished `ownBefore` cycles, and past its end once the run has stored a cycle.
    const CivilTime due = floor<seconds>(LocalCivilNow()) + minutes{10};
    milliseconds offset{0};
    const CivilClock clock = [&offset] { return LocalCivilNow() + offset; };
    const auto jumpTo = [&](CivilTime at) { offset = duration_cast<milliseconds>(at - LocalCivilNow()); };
    TTestTask task;
    task.aName = "Own server";
    task.aHost = "127.0.0.1";
    task.aStart = CivilTimeOfDay(due);
    task.aDuration = 1;
    task.aPort = srv.port();
    task.aProtoIndex = 1;  // TCP only
    SaveTaskFile(data + kTaskFileName, {task});

    TClientEventHandler engine;
    ClientOptions own;
    own.host = "127.0.0.1";
    own.port = srv.port();
    own.protoIndex = 0;  // TCP and UDP, as the console runs by default
    own.consoleMode = true;
    engine.setOptions(own);
    TDataBase db(data.toStdString());
    int stored = 0;
    engine.setCycleStore([&](const TThroughputData& r, std::uint8_t p, std::uint8_t q, const std::string& h) {
        if (db.AddNewChunk(r, p, q, h)) ++stored;
    });
    const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ConsoleWriter writer(sink);
    writer.setCycleLimit(ownBefore + kOwnAfter);
    ConsoleSession console(engine, writer, 1);
    std::optional<int> exitCode;
    QObject::connect(&console, &ConsoleSession::finished, [&](int code) { exitCode = code; });
    QStringList statuses;
    QObject::connect(&engine, &TClientEventHandler::statusEvent,
                     [&](StatusCode, const QString& text) { statuses << text; });

    ScheduledTasks::Wiring w;
    w.engine = &engine;
    w.database = &db;
    w.dataFolder = data.toStdString();
    w.clock = clock;
    w.notify = [](const QString&, const QString&, const QString&) {};
    w.runOver = [&console] { console.resumeAfterRun(); };
    auto tasks = std::make_unique<ScheduledTasks>(w);
    console.setSessionHeldElsewhere([&] { return tasks->runInProgress(); });
    // The UDP upload figures of the own cycles after the run, for the log.
    std::vector<double> resumedUdpLoss;
    bool runWasOver = false;
    QObject::connect(&engine, &TClientEventHandler::cycleFinished, [&](const TThroughputData& r) {
        if (runWasOver && !tasks->runInProgress()) resumedUdpLoss.push_back(r.UDP_Upstream_Loss);
    });
    console.start(false, 0);
    const auto log = [&] { return statuses.join("\n").toStdString(); };

    ASSERT_TRUE(test::RunEventsUntil([&] { return writer.cycleCount() >= ownBefore; },
                                     milliseconds(60000 + ownBefore * 30000)))
        << log();
    jumpTo(due + milliseconds{200});
    ASSERT_TRUE(test::RunEventsUntil([&] { return tasks->runInProgress(); }, milliseconds(15000))) << log();
    const int before = stored;
    ASSERT_TRUE(test::RunEventsUntil([&] { return stored > before && engine.options().protoIndex == 1; },
                                     milliseconds(90000)))
        << log();
    runWasOver = true;
    jumpTo(due + minutes{1} + seconds{1});
    ASSERT_TRUE(test::RunEventsUntil([&] { return exitCode.has_value(); }, milliseconds(150000))) << log();
    EXPECT_EQ(*exitCode, kExitDone) << log();
    EXPECT_EQ(writer.cycleCount(), ownBefore + kOwnAfter);
    EXPECT_EQ(engine.options().protoIndex, 0);  // the own settings are back
    EXPECT_EQ(resumedUdpLoss.size(), static_cast<std::size_t>(kOwnAfter)) << log();
    for (double loss : resumedUdpLoss) {
        std::printf("after %d own cycles and the run: UDP upload loss %.3f\n", ownBefore, loss);
        EXPECT_LT(loss, 1.0);  // the server measured the resumed session's bursts
    }
    tasks.reset();
    engine.stop();
    ::close(sink);
}

// None before the run; four (the fifth burst of the program, the first of the resumed session, is the
// first a server counting from the session's start may refuse); six.
INSTANTIATE_TEST_SUITE_P(OwnCyclesBeforeTheRun, ConsoleTaskResume, ::testing::Values(0, 4, 6));

}  // namespace
}  // namespace kv
