// The window's side of a scheduled run: the task's connection settings go into the Dashboard's controls
// and the run connects as if the user had clicked Connect; at the end the user's values go back. The
// timing (the 1001 ms after ending the user's session, the 201 ms before connecting) and the
// cancelling are the task runner's (client/tasks/task_runner.h): a Disconnect by the user during those
// waits cancels the run, and no connect follows.
//
// Main thread only. Controls and engine are borrowed and must outlive the host.
#pragma once

#include <functional>

#include "client/tasks/task_runner.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QSpinBox;

namespace kv {

class TClientEventHandler;

struct ConnectControls {
    QComboBox* host = nullptr;              // cbIP, editable
    QSpinBox* port = nullptr;               // spnPort
    QComboBox* proto = nullptr;             // cbProto
    QComboBox* qos = nullptr;               // cbQoS
    QCheckBox* limitRate = nullptr;         // chkLimRate
    QSpinBox* rate = nullptr;               // spnLimRate
    QAbstractButton* connect = nullptr;     // btnConnect
    QAbstractButton* disconnect = nullptr;  // btnDisconnect
};

class WindowTaskHost : public TaskRunHost {
  public:
    // connect: what the Connect button does; by default the button is clicked.
    WindowTaskHost(const ConnectControls& controls, TClientEventHandler& engine,
                   std::function<void()> connect = {});

    void ShowStatus(StatusCode code, const QString& text) override;
    // The Connect button is disabled while a session is under way.
    bool IsSessionActive() const override;
    // The session ends as a program action: no task is cancelled by it.
    void Disconnect() override;
    void Connect() override;
    TaskConnectionSettings CurrentSettings() const override;
    void ApplySettings(const TaskConnectionSettings& settings) override;

  private:
    ConnectControls c_;
    TClientEventHandler& engine_;
    std::function<void()> connect_;
};

}  // namespace kv
