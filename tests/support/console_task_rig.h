// A console-mode session and the scheduler wired to it as the program wires them, against the real server
// on loopback: the set-up of the tests of scheduled runs inside console mode. The scheduler's clock is the
// local wall clock moved by `offset`, so a test brings a task due at once or jumps past its end.
// Header-only.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QObject>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "client/console/console_session.h"
#include "client/console/console_writer.h"
#include "client/engine/client_engine.h"
#include "client/results/database.h"
#include "client/tasks/scheduled_tasks.h"
#include "client/tasks/task_file.h"
#include "support/qt_app.h"
#include "support/server_peer.h"

namespace kv::test {

class ConsoleTaskRig {
  public:
    // `ownProto` is the console's own protocol index (0 both, 1 TCP, 2 UDP); `cycleLimit` its cycles.
    ConsoleTaskRig(const std::string& prefix, int ownProto, int cycleLimit)
        : home(prefix),
          data(MadeFolder(home.str() + "/data/")),
          srv(Quiet()),
          db(data.toStdString()),
          sink(::open("/dev/null", O_WRONLY | O_CLOEXEC)),
          writer(sink),
          console(engine, writer, 1) {
        ClientOptions own;
        own.host = "127.0.0.1";
        own.port = srv.port();
        own.protoIndex = ownProto;
        own.consoleMode = true;
        engine.setOptions(own);
        engine.setCycleStore(
            [this](const TThroughputData& r, std::uint8_t p, std::uint8_t q, const std::string& h) {
                if (db.AddNewChunk(r, p, q, h)) ++stored;
            });
        writer.setCycleLimit(cycleLimit);
        QObject::connect(&console, &ConsoleSession::finished, [this](int code) { exitCode = code; });
        QObject::connect(&engine, &TClientEventHandler::statusEvent,
                         [this](StatusCode, const QString& text) { statuses << text; });
    }
    ~ConsoleTaskRig() {
        tasks.reset();
        engine.stop();
        if (sink >= 0) ::close(sink);
    }
    ConsoleTaskRig(const ConsoleTaskRig&) = delete;
    ConsoleTaskRig& operator=(const ConsoleTaskRig&) = delete;

    // A task against the rig's server, saved as the only one of the task file.
    TTestTask Task(const char* name, CivilTime start, int minutes, int protoIndex) const {
        TTestTask task;
        task.aName = name;
        task.aHost = "127.0.0.1";
        task.aStart = CivilTimeOfDay(start);
        task.aDuration = minutes;
        task.aPort = srv.port();
        task.aProtoIndex = protoIndex;
        return task;
    }
    void Save(const TTestTask& task) const { SaveTaskFile(data + kTaskFileName, {task}); }

    // The scheduler made as the program makes it, then the console session started.
    void Start(TaskReportWriter::SettingsFunction reportSettings = {}) {
        ScheduledTasks::Wiring w;
        w.engine = &engine;
        w.database = &db;
        w.dataFolder = data.toStdString();
        w.clock = clock;
        w.monotonic = [this] { return BootClockNow() + offset; };
        w.notify = [](const QString&, const QString&, const QString&) {};
        w.reportSettings = std::move(reportSettings);
        w.runOver = [this] { console.resumeAfterRun(); };
        tasks = std::make_unique<ScheduledTasks>(w);
        console.setSessionHeldElsewhere([this] { return tasks->runInProgress(); });
        console.start(false, 0);
    }
    // Moves the scheduler's clock so that it reads `at` now.
    void JumpTo(CivilTime at) {
        offset = std::chrono::duration_cast<std::chrono::milliseconds>(at - LocalCivilNow());
    }
    bool RunInProgress() const { return tasks && tasks->runInProgress(); }
    std::string log() const { return statuses.join("\n").toStdString(); }

    QCoreApplication& app = TestApp();  // before any Qt object of the rig
    TempDir home;
    const QString data;
    ServerProcess srv;
    std::chrono::milliseconds offset{0};
    const CivilClock clock = [this] { return LocalCivilNow() + offset; };
    TClientEventHandler engine;
    TDataBase db;
    int stored = 0;  // cycles stored, by the default cycle store
    int sink;
    ConsoleWriter writer;
    ConsoleSession console;
    std::optional<int> exitCode;
    QStringList statuses;
    std::unique_ptr<ScheduledTasks> tasks;

  private:
    static QString MadeFolder(const std::string& path) {
        QDir().mkpath(QString::fromStdString(path));
        return QString::fromStdString(path);
    }
    static ServerOptions Quiet() {
        ServerOptions so;
        so.debug = false;
        return so;
    }
};

}  // namespace kv::test
