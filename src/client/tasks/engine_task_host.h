// A scheduled run driven straight through the engine's options (console mode; the window, which keeps
// these values in its controls, supplies its own TaskRunHost).
//
// Main thread only. The engine is borrowed and must outlive this object.
#pragma once

#include <memory>

#include <QObject>

#include "client/tasks/task_runner.h"

namespace kv {

class TClientEventHandler;

class EngineTaskHost : public TaskRunHost {
  public:
    explicit EngineTaskHost(TClientEventHandler& engine);
    ~EngineTaskHost() override;

    void ShowStatus(StatusCode code, const QString& text) override;
    bool IsSessionActive() const override;
    void Disconnect() override;
    void Connect() override;
    TaskConnectionSettings CurrentSettings() const override;
    void ApplySettings(const TaskConnectionSettings& settings) override;

  private:
    TClientEventHandler& engine_;
    std::unique_ptr<QObject> context_;
    bool controlsEnabled_ = true;  // the connect controls; disabled while a session is under way
};

}  // namespace kv
