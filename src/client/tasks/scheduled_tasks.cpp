/*
 * Builds the program's scheduler on the task file in the data folder. It wires the scheduler's
 * start and end callbacks to a TaskRunner, which drives each run through a host, and to a
 * TaskReportWriter, which writes the report of a finished run. The end of a run is announced
 * through the runOver callback one event-loop turn later, guarded by a run counter so that a
 * notice queued for an earlier run is dropped. The destructor clears the callbacks, which capture
 * this, before shutting the scheduler down.
 */
#include "client/tasks/scheduled_tasks.h"

#include <QObject>
#include <QTimer>

#include "client/engine/client_engine.h"
#include "client/engine/status_events.h"
#include "client/tasks/engine_task_host.h"
#include "client/tasks/task_file.h"
#include "common/app_folders.h"

namespace kv {

ScheduledTasks::ScheduledTasks(const Wiring& w) : context_(std::make_unique<QObject>()), runOver_(w.runOver) {
    const std::string folder = w.dataFolder.empty() ? GetAppDataFolder(true) : w.dataFolder;
    TScheduleController::Init(QString::fromStdString(folder) + QLatin1String(kTaskFileName), w.clock,
                              w.notify, w.monotonic);
    TTestScheduler& s = TScheduleController::Current();

    TaskRunHost* host = w.host;
    if (host == nullptr) {
        // With no host given, an own EngineTaskHost drives the engine, so w.engine must be set; it
        // is dereferenced here and again for the cancel connection below.
        engineHost_ = std::make_unique<EngineTaskHost>(*w.engine);
        host = engineHost_.get();
    }
    reports_ = std::make_unique<TaskReportWriter>(
        *w.database, w.reportSettings,
        [host](const QString& text) { host->ShowStatus(StatusCode::PlainText, text); },
        [](const QString& name, const QString& path) {
            // The report may finish after the controller has gone, so its existence is checked
            // before the report's name and path are attached.
            if (TScheduleController::Exists())
                TScheduleController::Current().AttachLastReportInfo(name, path);
        },
        w.clock ? w.clock : CivilClock(LocalCivilNow));
    runner_ = std::make_unique<TaskRunner>(
        *host,
        [](const TTestTask& run) {
            return TScheduleController::Exists() && TScheduleController::Current().IsRunStillActive(run);
        },
        [this](const TTestTask& run) { reports_->Write(run, [this] { RunOver(); }); });

    s.FOnTaskStart = [this](const TTestTask& run) {
        runOpen_ = true;
        // runNumber_ counts starts so that RunOver's deferred check can tell whether the run it
        // was queued for is still the current one.
        ++runNumber_;
        runner_->OnTaskStart(run);
    };
    s.FOnTaskEnd = [this](const TTestTask& run) {
        runner_->OnTaskEnd(run);
        // A task that makes no report is over at its end; otherwise the report writer's completion
        // callback calls RunOver once the file is written.
        if (run.aMakeReport == TReportType::rtNone) RunOver();  // else once the report is written
    };
    QObject::connect(w.engine, &TClientEventHandler::runningTaskCancelRequested, context_.get(), [] {
        if (TScheduleController::Exists()) TScheduleController::Current().CancelRunningTask();
    });
    s.SetUIControl(w.list);
}

ScheduledTasks::~ScheduledTasks() {
    if (TScheduleController::Exists()) {
        TTestScheduler& s = TScheduleController::Current();
        // Clearing the callbacks before Shutdown keeps the scheduler from calling into runner_ and
        // runOpen_ of an object being destroyed.
        s.FOnTaskStart = nullptr;
        s.FOnTaskEnd = nullptr;
    }
    TScheduleController::Shutdown();
}

// After a turn of the event loop, so that the end of the run (settings restored) is complete first.
void ScheduledTasks::RunOver() {
    // Example: run 3 ends and queues with run = 3; if run 4 starts before the timer fires,
    // runNumber_ is 4 and the notice is dropped. Parenting the timer to context_ discards it when
    // this object goes.
    QTimer::singleShot(0, context_.get(), [this, run = runNumber_] {
        if (!runOpen_ || run != runNumber_) return;  // a later run has begun meanwhile
        runOpen_ = false;
        if (runOver_) runOver_();
    });
}

TTestScheduler& ScheduledTasks::scheduler() {
    return TScheduleController::Current();
}

}  // namespace kv
