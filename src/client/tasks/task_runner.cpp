#include "client/tasks/task_runner.h"

#include <QTimer>

#include "client/engine/status_events.h"

namespace kv {

TaskRunner::TaskRunner(TaskRunHost& host, RunActiveFunction isRunActive, TaskReportFunction writeReport)
    : FHost(host),
      FIsRunActive(std::move(isRunActive)),
      FWriteReport(std::move(writeReport)),
      FContext(std::make_unique<QObject>()) {}

TaskRunner::~TaskRunner() = default;

TaskConnectionSettings TaskRunner::SettingsForTask(const TTestTask& task,
                                                   const TaskConnectionSettings& current) {
    TaskConnectionSettings s = current;
    s.host = task.aHost;
    s.port = task.aPort;
    if (task.aProtoIndex >= 0) s.protoIndex = task.aProtoIndex;
    if (task.aQoSIndex >= 0) s.qosIndex = task.aQoSIndex;
    s.limitRate = task.aDoLimitRate;
    if (task.aDoLimitRate) s.rateLimit = task.aRateLimit;
    return s;
}

bool TaskRunner::StillCurrent(const TTestTask& run, std::uint64_t generation) const {
    return generation == FGeneration && (!FIsRunActive || FIsRunActive(run));
}

void TaskRunner::OnTaskStart(const TTestTask& run) {
    const std::uint64_t generation = ++FGeneration;
    FSaved.reset();
    FHost.ShowStatus(stTaskStarting, run.aName);
    if (!FHost.IsSessionActive()) {
        ApplyAndConnect(run, generation);
        return;
    }
    // The user's own session goes first; the server sees it end before the task's begins.
    FHost.Disconnect();
    QTimer::singleShot(kAfterDisconnectMs, FContext.get(), [this, run, generation] {
        if (StillCurrent(run, generation)) ApplyAndConnect(run, generation);
    });
}

void TaskRunner::ApplyAndConnect(const TTestTask& run, std::uint64_t generation) {
    const TaskConnectionSettings current = FHost.CurrentSettings();
    FSaved = current;
    FHost.ApplySettings(SettingsForTask(run, current));
    QTimer::singleShot(kBeforeConnectMs, FContext.get(), [this, run, generation] {
        if (StillCurrent(run, generation)) FHost.Connect();
    });
}

void TaskRunner::OnTaskEnd(const TTestTask& run) {
    ++FGeneration;  // drops what the start still had pending
    FHost.ShowStatus(stTaskFinished, run.aName);
    if (FHost.IsSessionActive()) FHost.Disconnect();
    if (run.aMakeReport != TReportType::rtNone && FWriteReport) FWriteReport(run);
    // Restored at once rather than after a turn of the event loop: a task starting in the same check
    // must find (and later restore) the user's settings, not those of the run that just ended.
    if (FSaved) {
        FHost.ApplySettings(*FSaved);
        FSaved.reset();
    }
}

}  // namespace kv
