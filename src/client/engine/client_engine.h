// The client's test-session engine: one per program, living on the main thread's Qt event loop.
//
// It opens the control connection (connected by a QTcpSocket, then read and written on its own socket
// so that a ping's round trip is timed by kernel stamps: ControlLink), the data connection (a POSIX
// socket owned by the reader-writer thread) and the UDP receiver, runs test cycles back to back and
// publishes what it measures. It holds no widget: whoever drives it (the window, console mode, the scheduler,
// a test) fills a ClientOptions snapshot and observes the signals below. Every public member must be called
// on the thread that owns the object (the main thread); every signal is emitted there.
//
// Errors never escape: failed connections, bad peers and socket errors become status events.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/engine/client_options.h"
#include "client/engine/cycle_state.h"
#include "client/engine/status_events.h"
#include "common/protocol.h"
#include "common/ticks.h"

namespace kv {

// Stores one finished cycle (the program wires it to the results database). Called on the main thread.
using CycleStore = std::function<void(const TThroughputData& record, std::uint8_t protoIndex,
                                      std::uint8_t qosIndex, const std::string& host)>;

class TClientEventHandler : public QObject {
    Q_OBJECT
  public:
    // clock drives the session's time rules (silence, the gap between attempts, the UDP give-up). The
    // transfer threads stamp activity on GetTimerTicks, so a replacement must never run behind it: a
    // test passes GetTimerTicks plus an offset it moves forward.
    explicit TClientEventHandler(QObject* parent = nullptr, TickClock clock = SystemTickClock());
    // Stops the timers and joins the worker threads; the shared-memory object is left in place.
    ~TClientEventHandler() override;

    void setOptions(const ClientOptions& options);
    const ClientOptions& options() const;
    void setCycleStore(CycleStore store);

    // Starts a session (does nothing while one is connected). The first attempt follows at once.
    void ConnectClick();
    // Ends the session. byUser: the user asked (a running scheduled task is then cancelled).
    void DisconnectClick(bool byUser = false);
    // End of program: the session stops, the threads are joined. The engine stays usable afterwards.
    void stop();

    // Shows a status event raised outside the engine (8 and 9 by the scheduler, 14 for a failed write).
    void ReportStatus(StatusCode code, const QString& text);

    // The live-statistics shared-memory object "/KORVELANT_TEST". Creating removes a stale one of our
    // own first; failing leaves the engine working without publishing. An object another user made is
    // never used: *refusal then holds the line to show.
    bool CreateLiveStatsMemory(const std::string& name = "/KORVELANT_TEST", std::string* refusal = nullptr);
    void RemoveLiveStatsMemory();

    TThroughputData liveRecord() const;
    CycleState cycleState() const;
    bool isSessionRunning() const;  // the main timer runs
    bool isConnected() const;       // control and data connections both up
    std::uint16_t udpPort() const;  // the UDP receiver's port, 0 before the first attempt

  signals:
    // code 1..14 and the text as shown to the user.
    void statusEvent(kv::StatusCode code, const QString& text);
    // A developer trace line (only with options().debug).
    void traceLine(const QString& text);
    // A dump line (only with options().dump): status texts, trace lines and the cycle's markers.
    void dumpLine(const QString& text);
    // The cycle just ended (after the third pong), before it is stored.
    void cycleFinished(const kv::TThroughputData& record);
    // At the start of each cycle: the record of the cycle before (the cleared record after a connect).
    void chartSample(const kv::TThroughputData& record);
    // The live record changed (a result, a stored status, a clear).
    void liveRecordChanged(const kv::TThroughputData& record);
    // ConnectClick started a new session: the chart and its history start empty.
    void sessionStarted();
    // The connect controls (host, port, class, protocol, rate, connect button) should be enabled;
    // the disconnect button is the opposite. Emitted only on a change.
    void connectionControlsEnabledChanged(bool enabled);
    // Both connections came up, or a connection went down.
    void connectedChanged(bool connected);
    // ConnectClick used this host: the window records it in the host history.
    void hostRemembered(const QString& host);
    // The user clicked Disconnect: a running scheduled task is to be cancelled.
    void runningTaskCancelRequested();
    // Console mode only: a connection attempt failed for good; the program should end.
    void quitRequested();

  private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace kv

Q_DECLARE_METATYPE(kv::TThroughputData)
