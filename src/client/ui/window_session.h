// The window's side of a test session: Connect, Disconnect and Return in the host box drive the engine
// with the options the controls hold; the engine's status events and trace lines go to the log, its
// connection state enables the connect controls, and each host it connects to enters the host history
// (never a public one). Picking a public server stops a running test, waits one second and connects to
// it. The engine holds no widget: this object maps one onto the other. Main thread only; the window and
// the engine are borrowed and must outlive it.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "client/engine/client_options.h"

namespace kv {

class ClientWindow;
class TClientEventHandler;

// The history after `host` was connected to (the program's rule: new hosts on top, at most ten).
using HostHistoryRule = std::function<void(std::vector<std::string>& history, const std::string& host)>;

class WindowSession : public QObject {
    Q_OBJECT
  public:
    static constexpr int kPublicServerWaitMs = 1000;

    // base: the options the controls do not hold (debug and dump words).
    WindowSession(ClientWindow& window, TClientEventHandler& engine, ClientOptions base,
                  HostHistoryRule history, QObject* parent = nullptr);

    // What the controls say now, over the base options.
    ClientOptions OptionsFromWindow() const;
    // Hands the controls' options to the engine (each change of a control does it too).
    void PushOptions();

    // Reads the host box first: "host:port" is split into the two boxes, and an entry that cannot be
    // used (an empty box, a port the box cannot take) is told in a balloon at the box instead.
    void ConnectClick();
    // byUser: the Disconnect button (a running scheduled task is then cancelled).
    void DisconnectClick(bool byUser);
    // A running test stops first; one second later the host box gets the host, the port box 32500, and
    // testing starts. A second call while waiting is ignored.
    void ConnectToPublicServer(const QString& host);
    bool waitingForPublicServer() const { return publicWait_; }

    // What Connect and Disconnect call on the engine; tests put stand-ins here.
    void SetEngineCalls(std::function<void()> connect, std::function<void(bool byUser)> disconnect);

    // "[" + local time + "] " + text into the log.
    void AppendLogLine(const QString& text);
    // The connect controls on or off, the disconnect button the opposite.
    void SetConnectionControlsEnabled(bool enabled);

  private:
    void WireControls();
    void WireEngine();
    void RememberHost(const QString& host);

    ClientWindow& window_;
    TClientEventHandler& engine_;
    ClientOptions base_;
    HostHistoryRule history_;
    bool controlsEnabled_ = true;
    bool publicWait_ = false;
    std::function<void()> connect_;
    std::function<void(bool)> disconnect_;
};

// The log line's time stamp: the local time in the locale's long format without the zone.
QString LogTimeText();

}  // namespace kv
