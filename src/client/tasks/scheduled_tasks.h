// The program's scheduled tasks put together: the scheduler with the task file of the data folder, its
// runs through the engine (or the window's own host) and the reports of finished runs.
//
// Main thread only; needs a Qt application object. The engine and the database are borrowed and must
// outlive this object, which shuts the program's scheduler down when it goes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/tasks/task_report.h"
#include "client/tasks/task_runner.h"
#include "client/tasks/test_scheduler.h"

namespace kv {

class TClientEventHandler;
class TDataBase;
class EngineTaskHost;

class ScheduledTasks {
  public:
    struct Wiring {
        TClientEventHandler* engine = nullptr;  // required
        TDataBase* database = nullptr;          // required
        TaskReportWriter::SettingsFunction reportSettings;
        std::string dataFolder;           // with a trailing "/"; empty: GetAppDataFolder(true)
        TaskRunHost* host = nullptr;      // empty: the engine's options are driven directly
        TaskListControl* list = nullptr;  // the window's task list, if any
        CivilClock clock;                 // empty: the local wall clock
        MonotonicClock monotonic;         // empty: BootClockNow (tests move it with `clock`)
        NotifyFunction notify;            // empty: desktop notifications
        // A run is over: its session ended, its settings restored, its report (if any) written.
        std::function<void()> runOver;
    };

    explicit ScheduledTasks(const Wiring& wiring);
    ~ScheduledTasks();
    ScheduledTasks(const ScheduledTasks&) = delete;
    ScheduledTasks& operator=(const ScheduledTasks&) = delete;

    TTestScheduler& scheduler();
    // From the start of a run until it is over (see Wiring::runOver).
    bool runInProgress() const { return runOpen_; }

  private:
    std::unique_ptr<EngineTaskHost> engineHost_;
    std::unique_ptr<TaskReportWriter> reports_;
    std::unique_ptr<TaskRunner> runner_;
    std::unique_ptr<QObject> context_;
    std::function<void()> runOver_;
    bool runOpen_ = false;
    std::uint64_t runNumber_ = 0;

    void RunOver();
};

}  // namespace kv
