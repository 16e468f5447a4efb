// The test-cycle state machine: connects, runs cycles back to back (TCP upload, TCP download, UDP
// upload, UDP download, three pings), keeps the live record and ends or restarts the session on
// silence, a lost connection or a server frame that ends it.
//
// It is a plain class on the owner's thread: the owner feeds it the 100 ms tick, the server's control
// frames and the results the transfer threads hand back, and it acts through CycleHost. Time comes from
// the injected tick clock (monotonic, 100 ns) and wall clock (for LastUpdate only), so tests drive it
// without sockets or sleeps. Nothing here blocks; waits are continuations the host schedules.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/engine/chunk_sizes.h"
#include "client/engine/client_options.h"
#include "client/engine/cycle_state.h"
#include "client/engine/status_events.h"
#include "client/engine/transfer_records.h"
#include "common/date_time.h"
#include "common/loss_counter.h"
#include "common/protocol.h"
#include "common/ticks.h"

namespace kv {

// Why an attempt to open the control connection failed.
enum class ConnectFailure {
    Unreachable,  // network or host unreachable: keep trying
    Fatal,        // the name does not resolve and the like: the session stops
    Later,        // refused or timed out: shown; the closed-connection rule decides
};

// What the machine needs from its surroundings. All calls happen on the machine's thread.
class CycleHost {
  public:
    virtual ~CycleHost() = default;

    // Connections. "closed" means no control connection at all (not even connecting).
    virtual bool controlClosed() const = 0;
    virtual bool controlConnected() const = 0;
    virtual bool dataDisconnected() const = 0;  // not connecting, not connected
    virtual bool dataConnected() const = 0;
    // Opens the control connection towards host:port (asynchronously); the outcome returns through
    // CycleMachine::controlConnected / connectFailed. Prepares the data connection and the receiver.
    virtual void openConnections(const std::string& host, int port) = 0;
    virtual void closeConnections(bool notifyPeer) = 0;
    virtual void setMainTimer(bool on) = 0;
    virtual bool sendFrame(const Frame& frame) = 0;  // on the control connection
    // While a pong is handled: the round trip of the ping it answers as the connection timed it (the
    // pong's arrival less the ping's departure, both as the kernel saw them, in ticks). None: the
    // machine times it on its own clock.
    virtual std::optional<std::int64_t> pingRoundTripTicks() { return std::nullopt; }

    // Transfers.
    virtual void setTransferRate(std::int64_t mbit) = 0;
    virtual void startUpload(std::int64_t bytes) = 0;
    // Whether the upload under way still has more to write than its last send hands over: the server
    // cannot have received all of it yet, so no report of it can be true.
    virtual bool uploadStillWriting() const { return false; }
    virtual void startDownload(std::int64_t bytes) = 0;  // counts from zero, read mode on
    virtual void startUdpUpload(std::int32_t datagramSize, std::int64_t rateMbit, std::int32_t burst) = 0;
    virtual void armUdpReceiver() = 0;     // counts download datagrams of the session from zero
    virtual void disarmUdpReceiver() = 0;  // stops counting
    virtual std::int64_t udpLoadBytes() const = 0;
    // Ends the download's window: what arrived later no longer counts, what arrived before still does.
    virtual void closeUdpWindow(std::int64_t closeTick) = 0;
    // Whether the receiver has handed on everything that arrived before the close.
    virtual bool udpWindowDrained() = 0;
    virtual UdpBurstFigures udpSnapshot(std::int64_t closeTick) = 0;
    virtual void setUdpTimer(bool on) = 0;  // 20 ms closing timer: calls udpTimerTick
    virtual std::int32_t udpPort() const = 0;
    virtual std::string localAddress() const = 0;  // of the data connection
    virtual std::int32_t udpMaxDatagram() const = 0;

    // Runs fn on this thread after ms milliseconds (never inside this call).
    virtual void schedule(int ms, std::function<void()> fn) = 0;

    // Events.
    virtual void publish(const TThroughputData& record) = 0;
    virtual void status(StatusCode code, const std::string& shownText) = 0;
    virtual void trace(const std::string& text) = 0;
    virtual void dump(const std::string& text) = 0;
    virtual void controlsEnabled(bool enabled) = 0;
    virtual void chartSample(const TThroughputData& record) = 0;
    virtual void cycleFinished(const TThroughputData& record) = 0;
    virtual void storeCycle(const TThroughputData& record, std::uint8_t proto, std::uint8_t qos,
                            const std::string& host) = 0;
    virtual void sessionStarted(const std::string& host) = 0;
    virtual void cancelRunningTask() = 0;
    virtual void quit() = 0;
};

class CycleMachine {
  public:
    CycleMachine(CycleHost& host, TickClock clock = SystemTickClock(),
                 std::function<double()> wallNow = LocalDateTimeNow);

    void setOptions(const ClientOptions& options) { options_ = options; }
    const ClientOptions& options() const { return options_; }

    // Session.
    void connectClick();
    void disconnectClick(bool byUser);
    void stop();  // program end: timer off, connections closed, nothing shown

    // Events from outside.
    void tick();
    void frame(const Frame& frame);
    void controlConnected(bool ipv6, RouteKind route);
    void connectFailed(ConnectFailure kind, const std::string& message);
    void downloadDone(const TcpTiming& timing);
    // The download went on past the requested size: the session ends (or reconnects) as on silence.
    void downloadOverrun();
    void keepAliveDue();
    void udpFirstLoad(std::int64_t startMs);
    void udpTimerTick();
    void touchActivity() { lastActivityMs_ = nowMs(); }
    void showStatus(StatusCode code, const std::string& text);
    void debugLog(const std::string& text);

    // State.
    const TThroughputData& live() const { return live_; }
    CycleState state() const { return state_; }
    bool timerOn() const { return timerOn_; }
    bool ipv6() const { return ipv6_; }
    RouteKind route() const { return route_; }
    std::int32_t trafficClass() const { return trafficClass_; }
    std::int64_t uploadChunk() const { return upChunk_; }
    std::int64_t downloadChunk() const { return downChunk_; }
    std::int64_t transferRate() const { return rate_; }
    std::int64_t lastActivityMs() const { return lastActivityMs_; }
    // The last-activity time the transfer threads refresh (monotonic ms of GetTimerTicks).
    std::atomic<std::int64_t>* activityCell() { return &lastActivityMs_; }

  private:
    // The host as typed, without the blanks around it.
    std::string trimmedHost() const;
    std::string hostPortText() const;  // "host:port", "[v6]:port"
    std::int64_t nowMs() const { return clock_() / kTicksPerMs; }
    bool secondsPassed(std::int64_t sinceMs, int seconds) const;
    void setControlsEnabled(bool enabled);
    void closeTestConnections(bool keepTimer);
    void initConnectionToServer();
    void clearLive();
    void publish();
    void dumpLine(const std::string& text);
    void runState();
    void startCycle();
    void startUdpUpload();
    void requestUdpDownload();
    void stopUdpMeasurement();
    void finishUdpDownload();
    void sendOrTrace(const Frame& frame, const char* failure);
    void sendPing();
    void startPingPhase();
    void endCycle();
    void onServerHello(const Frame& frame);
    void onPong(const Frame& frame);
    void onTCPReport(const Frame& frame);
    void onUDPReport(const Frame& frame);
    void endWithText(const Frame& frame, StatusCode code);
    void closedBranch(bool disabledHere);
    // Closes as the silence rule does: reconnecting (status 6) or stopped (status 13).
    void endOnTimeout(const char* trace);
    void startTcpStep(std::int64_t bytes, bool download);
    void startReplyWait();
    bool stepOverdue() const;
    // The rate a TCP step is expected to keep from this session's latest upload and download figures
    // (the slower of the two), 0 when none was measured.
    double expectedTcpMbit(bool download) const;
    void leaveUdpUploadOut();

    CycleHost& host_;
    TickClock clock_;
    std::function<double()> wallNow_;
    ClientOptions options_;

    bool timerOn_ = false;
    bool paused_ = false;  // a wait before closing (server busy, server's closing text) is running
    CycleState state_ = CycleState::SessionStarted;
    int closedTicks_ = 0;
    std::int64_t lastAttemptMs_ = 0;               // 0 = never
    std::atomic<std::int64_t> lastActivityMs_{0};  // monotonic ms, 0 = not set; workers refresh it
    std::int64_t halfOpenSinceMs_ = 0;             // a tick first found one connection not up; 0 = both up
    bool controlsEnabled_ = true;
    std::uint64_t session_ = 0;   // bumped by Connect and Disconnect
    std::uint64_t attempt_ = 0;   // bumped by every connection attempt
    bool everConnected_ = false;  // this session's control connection came up once
    std::string connectError_;    // why the latest attempt failed

    bool tcpOnly_ = false;
    bool udpOnly_ = false;
    bool firstCycle_ = true;
    bool ipv6_ = false;
    RouteKind route_;
    std::int32_t trafficClass_ = 0;
    bool dscpCapable_ = true;
    std::int64_t upChunk_ = 0;
    std::int64_t downChunk_ = 0;
    std::int64_t rate_ = 0;
    // The TCP figure to show of a transfer's average and final speeds.
    double pacedAware(double average, double final) const;
    std::int32_t udpBurst_ = 0;
    bool udpTimerOn_ = false;
    std::int64_t udpStartMs_ = 0;
    std::int64_t udpRequestMs_ = 0;  // the UDP download was asked for (monotonic ms)
    bool udpLoadSeen_ = false;       // its first load datagram arrived
    bool udpClosing_ = false;        // the download's window has closed; the receiver catches up
    std::int64_t udpCloseTick_ = 0;
    int udpDrainPolls_ = 0;
    std::int64_t stepStartMs_ = 0;      // the TCP step under way began (monotonic ms)
    std::int64_t stepDeadlineMs_ = 0;   // how long it may take
    std::int64_t udpBurstStartMs_ = 0;  // the UDP upload burst began: its report is due

    int pingCount_ = 0;
    std::int64_t pingSentTick_ = 0;
    double rtt_[3] = {0, 0, 0};
    std::int32_t clientCount_ = 1;

    TThroughputData live_;
};

}  // namespace kv
