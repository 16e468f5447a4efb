// Scheduled runs through the window's connect controls, against the real server on loopback.
#include "client/ui/task_run_host.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <memory>

#include "client/engine/client_engine.h"
#include "client/engine/status_events.h"
#include "client/results/database.h"
#include "client/tasks/scheduled_tasks.h"
#include "support/qt_widget_app.h"
#include "support/server_peer.h"

namespace kv {
namespace {

using namespace std::chrono;

// The Dashboard's connect controls, wired to the engine as the window wires them.
struct Dashboard {
    // The items and ranges make the tests' settings valid: protoIndex 1 is "TCP Only", qosIndex 2
    // exists, and rates 50 and 77 lie in 1..20000.
    Dashboard() {
        test::WidgetTestApp();
        host.setEditable(true);
        port.setRange(1, 65500);
        proto.addItems({"TCP and UDP", "TCP Only", "UDP Only"});
        qos.addItems({"Best Effort", "Background", "Excellent Effort", "AudioVideo", "Voice", "Control",
                      "User-defined"});
        rate.setRange(1, 20000);
        disconnect.setEnabled(false);
        // A click copies the widgets into the engine's options before ConnectClick, so whatever
        // the host applied is what the engine connects with.
        QObject::connect(&connect, &QPushButton::clicked, [this] {
            ClientOptions o = engine.options();
            o.host = host.currentText().toStdString();
            o.port = port.value();
            o.protoIndex = proto.currentIndex();
            o.qosIndex = qos.currentIndex();
            o.limitRate = limit.isChecked();
            o.limitRateMbit = rate.value();
            engine.setOptions(o);
            engine.ConnectClick();
        });
        QObject::connect(&disconnect, &QPushButton::clicked, [this] { engine.DisconnectClick(true); });
        // Connect is enabled exactly when Disconnect is not, and the host's IsSessionActive reads
        // that state.
        QObject::connect(&engine, &TClientEventHandler::connectionControlsEnabledChanged, [this](bool on) {
            connect.setEnabled(on);
            disconnect.setEnabled(!on);
        });
        QObject::connect(&engine, &TClientEventHandler::statusEvent, [this](StatusCode code, const QString&) {
            // Each status is logged with milliseconds since the clock started. At Connecting the
            // widgets are captured, so the test can check what a connect used.
            events.push_back({code, clock.elapsed()});
            if (code == StatusCode::Connecting) connectedWith = Current();
        });
        clock.start();
    }
    void SetUser(const TaskConnectionSettings& s) {
        host.setCurrentText(s.host);
        port.setValue(s.port);
        proto.setCurrentIndex(s.protoIndex);
        qos.setCurrentIndex(s.qosIndex);
        limit.setChecked(s.limitRate);
        rate.setValue(s.rateLimit);
    }
    TaskConnectionSettings Current() const {
        return {host.currentText(), port.value(),      proto.currentIndex(),
                qos.currentIndex(), limit.isChecked(), rate.value()};
    }
    ConnectControls Controls() { return {&host, &port, &proto, &qos, &limit, &rate, &connect, &disconnect}; }
    // The time of the first event of `code` at or after position `from`, or -1.
    qint64 TimeOf(StatusCode code, std::size_t from = 0, std::size_t* at = nullptr) const {
        for (std::size_t i = from; i < events.size(); ++i)
            if (events[i].first == code) {
                // The index lets later searches start after this event.
                if (at) *at = i;
                return events[i].second;
            }
        return -1;
    }
    bool WaitFor(StatusCode code, std::size_t from = 0) {
        // Processes events until the status shows up, giving up after 60 s.
        return test::RunEventsUntil([&] { return TimeOf(code, from) >= 0; }, 60s);
    }

    QComboBox host, proto, qos;
    QSpinBox port, rate;
    QCheckBox limit;
    QPushButton connect, disconnect;
    TClientEventHandler engine;
    QElapsedTimer clock;
    std::vector<std::pair<StatusCode, qint64>> events;
    TaskConnectionSettings connectedWith;
};

// The program's scheduled tasks over the dashboard, on a clock the test moves on.
struct Scheduled {
    // Both clocks add `offset`, so raising it moves the scheduler's time forward without waiting.
    Scheduled(Dashboard& d, const TTestTask& task) : home("kv-taskrun"), windowHost(d.Controls(), d.engine) {
        db = std::make_unique<TDataBase>(home.str());
        ScheduledTasks::Wiring w;
        w.engine = &d.engine;
        w.database = db.get();
        w.dataFolder = home.str() + "/";
        w.host = &windowHost;
        w.clock = [this] { return LocalCivilNow() + offset; };
        w.monotonic = [this] { return BootClockNow() + offset; };
        w.notify = [](const QString&, const QString&, const QString&) {};
        tasks = std::make_unique<ScheduledTasks>(w);
        TTestTask t = task;
        // The start is one second after the current whole second; at 10:00:00.4 it is 10:00:01, so
        // the task begins within a second.
        t.aStart = CivilTimeOfDay(floor<seconds>(LocalCivilNow()) + seconds{1});
        QString conflict;
        EXPECT_EQ(tasks->scheduler().AddTask(t, conflict), TTestScheduler::Added);
    }
    // The scheduler goes first, while the host and database it points to still exist.
    ~Scheduled() { tasks.reset(); }

    test::TempDir home;
    WindowTaskHost windowHost;
    std::unique_ptr<TDataBase> db;
    milliseconds offset{0};
    std::unique_ptr<ScheduledTasks> tasks;
};

TTestTask RunTask(std::uint16_t port) {
    TTestTask t;
    t.aName = "Nightly";
    t.aHost = "localhost";
    t.aPort = port;
    t.aDuration = 2;
    t.aProtoIndex = 1;  // TCP only: short cycles
    t.aQoSIndex = 2;
    t.aDoLimitRate = true;
    t.aRateLimit = 50;
    return t;
}

TEST(WindowTaskRun, StartEndsTheUsersSessionConnectsAfterTheWaitsAndRestoresTheValues) {
    test::ServerOptions so;
    so.debug = false;
    test::ServerProcess srv(so);
    ASSERT_TRUE(srv.listening());
    Dashboard d;
    const TaskConnectionSettings user{"127.0.0.1", srv.port(), 1, 0, false, 77};
    d.SetUser(user);
    // The user's session runs first, so the task has a session to end.
    d.connect.click();
    ASSERT_TRUE(d.WaitFor(StatusCode::Connected));
    ASSERT_FALSE(d.connect.isEnabled());

    Scheduled s(d, RunTask(srv.port()));
    ASSERT_TRUE(d.WaitFor(StatusCode::TaskStarting));
    std::size_t started = 0;
    d.TimeOf(StatusCode::TaskStarting, 0, &started);
    ASSERT_TRUE(d.WaitFor(StatusCode::Connecting, started));
    // Searching from `started` skips the user's own Connecting and any earlier Disconnected.
    const qint64 disconnected = d.TimeOf(StatusCode::Disconnected, started);
    const qint64 connecting = d.TimeOf(StatusCode::Connecting, started);
    ASSERT_GE(disconnected, 0);
    // 1001 ms after the user's session ended, then 201 ms more; timers may fire a little early.
    EXPECT_GE(connecting - disconnected, 1100);
    EXPECT_LT(connecting - disconnected, 30000);
    const TaskConnectionSettings task{"localhost", srv.port(), 1, 2, true, 50};
    // The values are captured at Connecting, so equality shows that ApplySettings ran before the
    // button was clicked.
    EXPECT_EQ(d.connectedWith, task);
    ASSERT_TRUE(d.WaitFor(StatusCode::Connected, started));

    s.offset = minutes(3);  // past the run's end
    ASSERT_TRUE(d.WaitFor(StatusCode::TaskFinished, started));
    // After the end the widgets hold the user's values again, including limiting off and rate 77.
    EXPECT_EQ(d.Current(), user);
    EXPECT_TRUE(d.connect.isEnabled());  // the user's session is not started again
}

TEST(WindowTaskRun, DisconnectDuringTheWaitsCancelsTheRun) {
    test::ServerOptions so;
    so.debug = false;
    test::ServerProcess srv(so);
    ASSERT_TRUE(srv.listening());
    // Without a user session the Disconnect falls in the wait before connecting; with one, it
    // falls in the wait after that session ends.
    for (bool userSession : {false, true}) {
        SCOPED_TRACE(userSession ? "in the 1001 ms after the user's session"
                                 : "in the 201 ms before connecting");
        Dashboard d;
        d.SetUser({"127.0.0.1", srv.port(), 1, 0, false, 77});
        if (userSession) {
            d.connect.click();
            ASSERT_TRUE(d.WaitFor(StatusCode::Connected));
        }
        // The user's Disconnect comes in right after the start, while the run waits.
        QObject::connect(&d.engine, &TClientEventHandler::statusEvent, [&d](StatusCode code, const QString&) {
            if (code == StatusCode::TaskStarting)
                QTimer::singleShot(0, &d.engine, [&d] { d.engine.DisconnectClick(true); });
        });
        Scheduled s(d, RunTask(srv.port()));
        ASSERT_TRUE(d.WaitFor(StatusCode::TaskStarting));
        std::size_t started = 0;
        d.TimeOf(StatusCode::TaskStarting, 0, &started);
        // A cancelled run leaves no task running.
        EXPECT_TRUE(test::RunEventsUntil([&] { return s.tasks->scheduler().RunningCount() == 0; }, 10s));
        // Longer than both waits together: a connect would have come by now.
        test::RunEventsUntil([] { return false; }, milliseconds(3 * (TaskRunner::kAfterDisconnectMs +
                                                                     TaskRunner::kBeforeConnectMs)));
        // No Connecting after the start means the cancelled run never connected.
        EXPECT_LT(d.TimeOf(StatusCode::Connecting, started), 0);
        // Connect stays enabled, so no session is under way.
        EXPECT_TRUE(d.connect.isEnabled());
    }
}

}  // namespace
}  // namespace kv
