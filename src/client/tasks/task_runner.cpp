#include "client/tasks/task_runner.h"

#include <QTimer>

#include "client/engine/status_events.h"

namespace kv {

TaskRunner::TaskRunner(TaskRunHost& host, RunActiveFunction isRunActive, TaskReportFunction writeReport)
    : host_(host),
      isRunActive_(std::move(isRunActive)),
      writeReport_(std::move(writeReport)),
      context_(std::make_unique<QObject>()) {}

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
    return generation == generation_ && (!isRunActive_ || isRunActive_(run));
}

void TaskRunner::OnTaskStart(const TTestTask& run) {
    const std::uint64_t generation = ++generation_;
    saved_.reset();
    host_.ShowStatus(StatusCode::TaskStarting, run.aName);
    if (!host_.IsSessionActive()) {
        ApplyAndConnect(run, generation);
        return;
    }
    // The user's own session goes first; the server sees it end before the task's begins.
    host_.Disconnect();
    QTimer::singleShot(kAfterDisconnectMs, context_.get(), [this, run, generation] {
        if (StillCurrent(run, generation)) ApplyAndConnect(run, generation);
    });
}

void TaskRunner::ApplyAndConnect(const TTestTask& run, std::uint64_t generation) {
    const TaskConnectionSettings current = host_.CurrentSettings();
    saved_ = current;
    host_.ApplySettings(SettingsForTask(run, current));
    QTimer::singleShot(kBeforeConnectMs, context_.get(), [this, run, generation] {
        if (StillCurrent(run, generation)) host_.Connect();
    });
}

void TaskRunner::OnTaskEnd(const TTestTask& run) {
    ++generation_;  // drops what the start still had pending
    host_.ShowStatus(StatusCode::TaskFinished, run.aName);
    if (host_.IsSessionActive()) host_.Disconnect();
    if (run.aMakeReport != TReportType::rtNone && writeReport_) writeReport_(run);
    // Restored at once rather than after a turn of the event loop: a task starting in the same check
    // must find (and later restore) the user's settings, not those of the run that just ended.
    if (saved_) {
        host_.ApplySettings(*saved_);
        saved_.reset();
    }
}

}  // namespace kv
