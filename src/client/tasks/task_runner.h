// What a scheduled run does when the scheduler starts and ends it: it puts the task's connection
// settings in place of the current ones, connects, and at the end disconnects, has the run's report
// written and puts the earlier settings back.
//
// Main thread only. Waits are continuations on the event loop (QTimer::singleShot), never nested loops;
// each run has a generation, so a continuation of a run that ended or was cancelled in the meantime does
// nothing. A run cancelled by the user never restores the earlier settings: the task's stay.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

#include "client/engine/status_events.h"
#include "client/tasks/test_task.h"
#include "common/protocol_constants.h"

namespace kv {

// The connection settings a run replaces and restores.
struct TaskConnectionSettings {
    QString host;
    std::int32_t port = kDefaultPort;
    std::int32_t protoIndex = 0;
    std::int32_t qosIndex = 0;
    bool limitRate = false;
    std::int32_t rateLimit = 100;
    bool operator==(const TaskConnectionSettings&) const = default;
};

// The program's side of a run: the main window with its controls, or the engine in console mode.
class TaskRunHost {
  public:
    virtual ~TaskRunHost() = default;
    virtual void ShowStatus(StatusCode code, const QString& text) = 0;
    // A session is under way (Connect is disabled, Disconnect enabled).
    virtual bool IsSessionActive() const = 0;
    // Ends the session as a program action: no running task is cancelled by it.
    virtual void Disconnect() = 0;
    virtual void Connect() = 0;
    virtual TaskConnectionSettings CurrentSettings() const = 0;
    virtual void ApplySettings(const TaskConnectionSettings& settings) = 0;
};

// Writes the report of a finished run (asynchronously is fine); `run` still holds its start time.
using TaskReportFunction = std::function<void(const TTestTask& run)>;
// Whether the run is still the scheduler's running one (not cancelled, not deleted).
using RunActiveFunction = std::function<bool(const TTestTask& run)>;

class TaskRunner {
  public:
    // Delays of the run, in ms.
    static constexpr int kAfterDisconnectMs = 1001;
    static constexpr int kBeforeConnectMs = 201;

    TaskRunner(TaskRunHost& host, RunActiveFunction isRunActive, TaskReportFunction writeReport);
    ~TaskRunner();
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // The scheduler's start and end callbacks.
    void OnTaskStart(const TTestTask& run);
    void OnTaskEnd(const TTestTask& run);

    // The task's values over `current`; "Default" choices (-1) and an unset rate keep the current value.
    static TaskConnectionSettings SettingsForTask(const TTestTask& task,
                                                  const TaskConnectionSettings& current);

  private:
    void ApplyAndConnect(const TTestTask& run, std::uint64_t generation);
    bool StillCurrent(const TTestTask& run, std::uint64_t generation) const;

    TaskRunHost& host_;
    RunActiveFunction isRunActive_;
    TaskReportFunction writeReport_;
    std::unique_ptr<QObject> context_;  // continuations die with the runner
    std::uint64_t generation_ = 0;
    std::optional<TaskConnectionSettings> saved_;
};

}  // namespace kv
