/*
 * Drives TaskRunner against FakeHost, which records each host call as a text line and keeps
 * settings and session state as the real host would, so the tests compare log lines in order.
 * RunnerHarness supplies the run-active flag and collects report requests. WaitFor and
 * ShowsWithinRunDelays spin the event loop because the runner's connect steps are delayed QTimer
 * continuations.
 */
#include "client/tasks/task_runner.h"

#include <gtest/gtest.h>

#include "client/tasks/tasks_test_support.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

using test::RunEventsUntil;
using testing::MakeTask;

class FakeHost : public TaskRunHost {
  public:
    QStringList log;
    bool active = false;
    // The user's own settings, which differ from every task's values, so a restore shows in both
    // the log and `settings`.
    TaskConnectionSettings settings{"user.example", 4000, 2, 3, true, 42};

    void ShowStatus(StatusCode code, const QString& text) override {
        log << QStringLiteral("status %1 %2").arg(StatusNumber(code)).arg(text);
    }
    bool IsSessionActive() const override { return active; }
    void Disconnect() override {
        log << "disconnect";
        active = false;
    }
    void Connect() override {
        log << "connect " + settings.host;
        active = true;
    }
    TaskConnectionSettings CurrentSettings() const override { return settings; }
    void ApplySettings(const TaskConnectionSettings& s) override {
        log << "apply " + s.host;
        settings = s;
    }
};

struct RunnerHarness {
    FakeHost host;
    bool runActive = true;
    QStringList reports;
    // The run-active flag feeds StillCurrent, and report requests are recorded by task name.
    TaskRunner runner{host, [this](const TTestTask&) { return runActive; },
                      [this](const TTestTask& t) { reports << t.aName; }};
    RunnerHarness() { test::TestApp(); }
    bool WaitFor(const QString& line) {
        return RunEventsUntil([&] { return host.log.contains(line); }, 5s);
    }
    // Longer than both of a run's waits together.
    bool ShowsWithinRunDelays(const QString& line) {
        // 2500 ms against 1001 + 201 = 1202 ms for a run's two delays, so a line still missing by
        // then was dropped, not merely late.
        return RunEventsUntil([&] { return host.log.contains(line); }, 2500ms);
    }
};

TTestTask TaskTo(const QString& name, const QString& host) {
    TTestTask t = MakeTask(name, 10, 0, 2);
    t.aHost = host;
    t.aPort = 32555;
    t.aWasStartedAt = MakeCivilTime(2026, 3, 2, 10, 0);
    return t;
}

TEST(TaskRunner, TaskValuesReplaceCurrentOnesExceptDefaults) {
    const TaskConnectionSettings current{"user", 4000, 2, 3, true, 42};
    TTestTask t = TaskTo("T", "task.example");
    // -1 keeps the current protocol and QoS (2 and 3). With rate limiting off, the current limit
    // of 42 stays although the task holds 900.
    t.aProtoIndex = -1;
    t.aQoSIndex = -1;
    t.aDoLimitRate = false;
    t.aRateLimit = 900;
    EXPECT_EQ(TaskRunner::SettingsForTask(t, current),
              (TaskConnectionSettings{"task.example", 32555, 2, 3, false, 42}));
    // Explicit indexes replace the current ones, 0 included, and turning the limit on brings in
    // 900.
    t.aProtoIndex = 1;
    t.aQoSIndex = 0;
    t.aDoLimitRate = true;
    EXPECT_EQ(TaskRunner::SettingsForTask(t, current),
              (TaskConnectionSettings{"task.example", 32555, 1, 0, true, 900}));
}

TEST(TaskRunner, RunConnectsWithTaskSettingsAndRestoresTheUsersAfterwards) {
    RunnerHarness h;
    TTestTask t = TaskTo("Nightly", "task.example");
    t.aMakeReport = TReportType::rtHTML;
    h.runner.OnTaskStart(t);
    // Without a session the settings apply at once. Connect waits kBeforeConnectMs, so only two
    // lines are logged so far.
    EXPECT_EQ(h.host.log,
              (QStringList{"status 8 Nightly", "apply task.example"}));  // connects a moment later
    ASSERT_TRUE(h.WaitFor("connect task.example"));
    h.runner.OnTaskEnd(t);
    // The first three lines belong to the start. The end then logs its status, disconnects and
    // applies the saved user settings, in that order.
    EXPECT_EQ(h.host.log.mid(3), (QStringList{"status 9 Nightly", "disconnect", "apply user.example"}));
    EXPECT_EQ(h.reports, QStringList{"Nightly"});
    EXPECT_EQ(h.host.settings, (TaskConnectionSettings{"user.example", 4000, 2, 3, true, 42}));
}

TEST(TaskRunner, UsersSessionEndsBeforeTheTaskConnects) {
    RunnerHarness h;
    h.host.active = true;
    h.runner.OnTaskStart(TaskTo("T", "task.example"));
    // With the user's session active, the runner disconnects first and applies nothing until
    // kAfterDisconnectMs has passed.
    EXPECT_EQ(h.host.log, (QStringList{"status 8 T", "disconnect"}));
    ASSERT_TRUE(h.WaitFor("connect task.example"));
    EXPECT_EQ(h.host.log.mid(2), (QStringList{"apply task.example", "connect task.example"}));
    h.runner.OnTaskEnd(TaskTo("T", "task.example"));
    EXPECT_EQ(h.host.settings.host, "user.example");  // restored, but the user's session is not restarted
    // The only connect is the task's.
    EXPECT_EQ(h.host.log.filter("connect ").size(), 1);
}

TEST(TaskRunner, RunCancelledOrEndedWhileWaitingNeverConnects) {
    {
        RunnerHarness h;
        h.runner.OnTaskStart(TaskTo("T", "task.example"));
        // Clearing the flag before the delayed connect makes StillCurrent false, so nothing
        // connects.
        h.runActive = false;  // the user clicked Disconnect
        EXPECT_FALSE(h.ShowsWithinRunDelays("connect task.example"));
    }
    {
        RunnerHarness h;
        h.host.active = true;
        h.runner.OnTaskStart(TaskTo("T", "task.example"));
        // Ending inside the disconnect wait raises the generation, so the pending apply is
        // dropped. Nothing was saved yet, so the end applies nothing and the user's host stays.
        h.runner.OnTaskEnd(TaskTo("T", "task.example"));
        EXPECT_FALSE(h.ShowsWithinRunDelays("apply task.example"));
        EXPECT_FALSE(h.host.log.contains("connect task.example"));
        EXPECT_EQ(h.host.settings.host, "user.example");
    }
}

TEST(TaskRunner, NextTaskInTheSameCheckKeepsTheUsersSettingsForLater) {
    RunnerHarness h;
    h.runner.OnTaskStart(TaskTo("A", "a.example"));
    ASSERT_TRUE(h.WaitFor("connect a.example"));
    h.runner.OnTaskEnd(TaskTo("A", "a.example"));
    // B starts after A's end has already restored the user settings, so B saves those and its own
    // end restores them again.
    h.runner.OnTaskStart(TaskTo("B", "b.example"));
    ASSERT_TRUE(h.WaitFor("connect b.example"));
    h.runner.OnTaskEnd(TaskTo("B", "b.example"));
    EXPECT_EQ(h.host.settings.host, "user.example");
    EXPECT_TRUE(h.reports.isEmpty());  // neither task asked for a report
}

}  // namespace
}  // namespace kv
