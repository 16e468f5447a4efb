// The visible instance: the window, its settings file, the channel from the service instance and the
// supervision of that instance, wired together. Main thread only.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <string>

#include "common/ticks.h"
#include "server/gui/server_helper.h"
#include "server/gui/server_window.h"
#include "server/gui/service_channel.h"
#include "server/gui/service_launcher.h"

namespace kv {

class VisibleInstance : public QObject {
    Q_OBJECT
  public:
    struct Options {
        bool debug = false;                   // the bare word `debug` was given
        std::string settingsPath;             // the settings file
        std::string framePath;                // where the window's place is kept; empty: nowhere
        std::string exePath;                  // the executable the service instance runs
        std::string version;                  // shown in the window
        std::function<void(bool)> keepAwake;  // sleep prevention on or off
        TickClock clock = SystemTickClock();
        int applyPauseMs = 1000;  // between "Applying new settings..." and the relaunch
    };

    explicit VisibleInstance(Options options, QObject* parent = nullptr);

    // Loads the settings, shows the window and launches the service instance.
    void Start();
    // One message from the service instance.
    void ProcessInterMsg(const TInterMsg& msg);

    ServerWindow& Window() { return window_; }
    TServerHelper& Helper() { return helper_; }

  private:
    void SetNoSleep(bool on);
    void TakeParamsFromWindow();
    void Launch();
    void Apply();
    void SaveSettings();

    Options options_;
    ServerWindow window_;
    ServiceChannel channel_;
    ServiceLauncher launcher_;
    TServerHelper helper_;
    QTimer watchTimer_;
    ServiceParams params_;
    bool sleepPrevented_ = false;
};

}  // namespace kv
