#include "client/engine/cycle_machine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "client/engine/status_events.h"
#include "client/engine/step_deadline.h"
#include "common/app_stop.h"
#include "common/socket_utils.h"
#include "common/udp_sender.h"

namespace kv {

namespace {

constexpr int kInactivitySeconds = 13;
constexpr int kAttemptGapSeconds = 3;
constexpr int kUdpGiveUpSeconds = 4;
// The burst, then as long as a UDP download is given to begin: the longest a UDP report may take to
// come, and a UDP download's first load datagram.
constexpr std::int64_t kUdpBurstGiveUpMs = kUDPBurstMs + kUdpGiveUpSeconds * 1000;

}  // namespace

std::string CycleMachine::trimmedHost() const {
    const std::string& s = options_.host;
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

CycleMachine::CycleMachine(CycleHost& host, TickClock clock, std::function<double()> wallNow)
    : host_(host), clock_(std::move(clock)), wallNow_(std::move(wallNow)) {}

bool CycleMachine::secondsPassed(std::int64_t sinceMs, int seconds) const {
    const std::int64_t diff = nowMs() - sinceMs;
    return (diff < 0 ? -diff : diff) / 1000 >= seconds;
}

// ---- status, traces, live record ------------------------------------------------------------------

void CycleMachine::showStatus(StatusCode code, const std::string& text) {
    const std::string shown = StatusText(code, text, options_.consoleMode);
    if (IsStoredStatus(code)) {
        live_.Status = StatusNumber(code);
        publish();
    }
    host_.status(code, shown);
    dumpLine(shown);
}

void CycleMachine::debugLog(const std::string& text) {
    if (options_.debug) host_.trace(text);
    dumpLine(text);
}

void CycleMachine::dumpLine(const std::string& text) {
    if (options_.dump) host_.dump(text);
}

void CycleMachine::clearLive() {
    live_ = TThroughputData{};
}
void CycleMachine::publish() {
    host_.publish(live_);
}

void CycleMachine::setControlsEnabled(bool enabled) {
    if (enabled == controlsEnabled_) return;
    controlsEnabled_ = enabled;
    host_.controlsEnabled(enabled);
}

// ---- session ----------------------------------------------------------------------------------------

void CycleMachine::connectClick() {
    if (host_.dataConnected() && !host_.controlClosed()) return;
    ++session_;
    paused_ = false;
    host_.sessionStarted(trimmedHost());
    closedTicks_ = 0;
    everConnected_ = false;
    connectError_.clear();
    state_ = CycleState::SessionStarted;
    lastAttemptMs_ = 0;  // a new session always tries at its first tick
    timerOn_ = true;
    host_.setMainTimer(true);
    trafficClass_ = TrafficClassCode(options_);
    clearLive();
    publish();
}

void CycleMachine::disconnectClick(bool byUser) {
    ++session_;
    paused_ = false;
    if (!options_.consoleMode && byUser) host_.cancelRunningTask();
    timerOn_ = false;
    host_.setMainTimer(false);
    stopUdpMeasurement();
    host_.closeConnections(true);
    setControlsEnabled(true);
    showStatus(StatusCode::Disconnected, "");
}

void CycleMachine::stop() {
    ++session_;
    timerOn_ = false;
    host_.setMainTimer(false);
    stopUdpMeasurement();
    host_.closeConnections(true);
}

void CycleMachine::closeTestConnections(bool keepTimer) {
    if (!keepTimer) {
        timerOn_ = false;
        host_.setMainTimer(false);
    }
    stopUdpMeasurement();
    host_.closeConnections(false);
}

void CycleMachine::stopUdpMeasurement() {
    udpTimerOn_ = false;
    udpClosing_ = false;
    host_.setUdpTimer(false);
    host_.disarmUdpReceiver();
}

void CycleMachine::initConnectionToServer() {
    ++attempt_;
    firstCycle_ = true;
    clientCount_ = 1;
    const std::string host = trimmedHost();
    showStatus(StatusCode::Connecting, hostPortText());
    // The system's own message for these is "Connection refused" or "Invalid argument", which sends the
    // user looking at the server.
    if (const std::string problem = LinkScopeProblem(host); !problem.empty()) {
        connectFailed(ConnectFailure::Fatal, StripControlChars(problem));
        return;
    }
    tcpOnly_ = options_.protoIndex == 1;
    udpOnly_ = options_.protoIndex == 2;
    host_.openConnections(host, options_.port);
}

std::string CycleMachine::hostPortText() const {
    const std::string host = trimmedHost();
    const std::string port = std::to_string(options_.port);
    if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]:" + port;
    return host + ":" + port;
}

void CycleMachine::connectFailed(ConnectFailure kind, const std::string& message) {
    connectError_ = message;
    if (kind == ConnectFailure::Fatal) {
        timerOn_ = false;
        host_.setMainTimer(false);
        setControlsEnabled(true);
        if (options_.consoleMode) host_.quit();
    }
    // Every failed attempt says why, also one the closed-connection rule retries in silence otherwise.
    showStatus(StatusCode::Error, message);
    host_.closeConnections(false);
}

void CycleMachine::controlConnected(bool ipv6, RouteKind route) {
    ipv6_ = ipv6;
    route_ = route;
    everConnected_ = true;
}

// ---- the tick ----------------------------------------------------------------------------------------

void CycleMachine::tick() {
    if (!timerOn_ || paused_ || IsAppTerminating()) return;
    bool disabledHere = false;
    if (!host_.dataDisconnected() || !host_.controlClosed()) {
        setControlsEnabled(false);
        disabledHere = true;
    }
    if (host_.controlClosed() || state_ == CycleState::SessionStarted) {
        closedBranch(disabledHere);
        return;
    }
    // The rules that end a session hold whatever connections are up: a data connection that is gone
    // (or never came) while the control connection stays would otherwise leave the session waiting for
    // ever, and frames on the control connection alone do not make it whole again.
    const bool bothUp = host_.dataConnected() && host_.controlConnected();
    if (bothUp) {
        halfOpenSinceMs_ = 0;
    } else if (halfOpenSinceMs_ == 0) {
        halfOpenSinceMs_ = nowMs();
    }
    const bool halfOpenTooLong = halfOpenSinceMs_ != 0 && secondsPassed(halfOpenSinceMs_, kInactivitySeconds);
    if (halfOpenTooLong || (lastActivityMs_ != 0 && secondsPassed(lastActivityMs_, kInactivitySeconds))) {
        endOnTimeout("Reached CONN_TIMEOUT_SEC");
        return;
    }
    if (stepOverdue()) {
        endOnTimeout(state_ == CycleState::TcpUpload || state_ == CycleState::TcpDownload
                         ? "TCP step past its deadline"
                         : "No answer within its deadline");
        return;
    }
    if (!bothUp) return;  // still opening, or half open
    runState();
}

void CycleMachine::endOnTimeout(const char* trace) {
    debugLog(trace);
    const bool reconnect = options_.autoReconnect;
    closeTestConnections(reconnect);
    if (reconnect) {
        showStatus(StatusCode::TimeoutReconnecting, "");
    } else {
        setControlsEnabled(true);
        showStatus(StatusCode::Timeout, "");
    }
}

double CycleMachine::expectedTcpMbit(bool download) const {
    const auto measured = [](double figure) { return std::isfinite(figure) && figure > 0; };
    const double up = live_.TCP_Upstream, down = live_.TCP_Downstream;
    if (measured(up) && measured(down)) return std::min(up, down);
    // A session's first download knows only this cycle's upload; a path may well be ten times slower
    // one way than the other (a server on an asymmetric line), and a deadline from the upload alone
    // would cut such a download off in every session.
    if (download && measured(up)) return up / kOtherDirectionAllowance;
    return measured(up) ? up : measured(down) ? down : 0;
}

void CycleMachine::startTcpStep(std::int64_t bytes, bool download) {
    stepStartMs_ = nowMs();
    stepDeadlineMs_ = TcpStepDeadlineMs(bytes, rate_, expectedTcpMbit(download));
}

void CycleMachine::startReplyWait() {
    stepStartMs_ = nowMs();
    stepDeadlineMs_ = kStepMinimumMs;
}

bool CycleMachine::stepOverdue() const {
    // A server that keeps sending keep-alives keeps the silence rule quiet: the steps that wait for a
    // reply of one frame (the hello, a pong) have the shortest deadline too.
    switch (state_) {
        case CycleState::TcpUpload:
        case CycleState::TcpDownload:
        case CycleState::ServerHelloWait:
        case CycleState::PongWait:
            return nowMs() - stepStartMs_ >= stepDeadlineMs_;
        default:
            return false;
    }
}

void CycleMachine::closedBranch(bool disabledHere) {
    ++closedTicks_;
    // From the second closed tick on, so that unticking the box also ends a session that reconnects.
    if (closedTicks_ >= 2 && !options_.autoReconnect) {
        closeTestConnections(false);
        setControlsEnabled(true);
        // Nothing was lost when nothing was ever connected.
        if (!everConnected_)
            showStatus(StatusCode::PlainText, "Could not connect to " + hostPortText() +
                                                  (connectError_.empty() ? "" : ": " + connectError_));
        else
            showStatus(StatusCode::ConnectionLost, "");
        return;
    }
    if (!disabledHere) setControlsEnabled(false);
    state_ = CycleState::Connecting;
    clearLive();
    publish();
    lastActivityMs_ = nowMs();
    halfOpenSinceMs_ = 0;
    if (lastAttemptMs_ == 0 || secondsPassed(lastAttemptMs_, kAttemptGapSeconds)) {
        lastAttemptMs_ = nowMs();
        initConnectionToServer();
    }
}

void CycleMachine::sendOrTrace(const Frame& frame, const char* failure) {
    if (!host_.sendFrame(frame)) debugLog(failure);
}

void CycleMachine::runState() {
    switch (state_) {
        case CycleState::CycleStart:
            startCycle();
            break;
        case CycleState::TcpDownloadRequest: {
            state_ = CycleState::TcpDownload;
            startTcpStep(downChunk_, true);
            host_.startDownload(downChunk_);
            TClientSendTCP request;
            request.aChunckSize = static_cast<std::uint64_t>(downChunk_);
            request.aLimitRateBitSec = static_cast<std::uint64_t>(rate_);
            sendOrTrace(MakeFrame(request), "Send failed #3");
            break;
        }
        case CycleState::UdpUpload:
            startUdpUpload();
            break;
        case CycleState::UdpReportWait:
            // A report that never comes costs this cycle its UDP upload result, not the session.
            if (nowMs() - udpBurstStartMs_ >= kUdpBurstGiveUpMs) {
                debugLog("No UDP report");
                leaveUdpUploadOut();
                state_ = CycleState::UdpDownloadRequest;
            }
            break;
        case CycleState::UdpDownloadRequest:
            requestUdpDownload();
            break;
        case CycleState::UdpDownload:
            // Datagrams that trickle in (a probe a second, another session's) keep the activity time
            // fresh for ever; the burst itself lasts 1350 ms, so its load is given as long again as a
            // silent download is, from the request, and no longer.
            if ((secondsPassed(lastActivityMs_, kUdpGiveUpSeconds) && host_.udpLoadBytes() == 0) ||
                (!udpLoadSeen_ && nowMs() - udpRequestMs_ >= kUdpBurstGiveUpMs)) {
                debugLog("No UPD downstream");
                stopUdpMeasurement();  // a late burst must not start a ping phase later on
                live_.UDP_Downstream_Loss = 1.0;
                live_.UDP_Downstream = 0;
                live_.LastUpdate = wallNow_();
                publish();
                pingCount_ = 0;
                state_ = CycleState::Ping;
            }
            break;
        case CycleState::Ping:
            sendPing();
            break;
        case CycleState::Connecting:
            debugLog("Good to go");
            state_ = CycleState::ServerHelloWait;
            startReplyWait();
            break;
        default:
            break;
    }
}

void CycleMachine::startCycle() {
    dumpLine("Before AddDataToChart");
    host_.chartSample(live_);
    dumpLine("After AddDataToChart");
    if (firstCycle_) {
        firstCycle_ = false;
        const std::int64_t first = InitChunkSize(ReadPayloadSettings(options_), route_);
        upChunk_ = downChunk_ = first;
        rate_ = options_.limitRate ? options_.limitRateMbit : 0;
        host_.setTransferRate(rate_);
    }
    if (udpOnly_) {
        state_ = CycleState::UdpUpload;
        return;
    }
    state_ = CycleState::TcpUpload;
    startTcpStep(upChunk_, false);
    debugLog("Sending TCP");
    host_.startUpload(upChunk_);
    dumpLine("After sending TCP");
}

void CycleMachine::startUdpUpload() {
    const PayloadSettings payload = ReadPayloadSettings(options_);
    state_ = CycleState::UdpReportWait;
    udpBurstStartMs_ = nowMs();
    ++udpBurst_;
    std::int32_t size = DefaultUDPDatagram(ipv6_);
    if (route_.local) size = host_.udpMaxDatagram();
    if (payload.customUdp) size = payload.customUdpBytes;
    const std::int64_t rate = options_.limitRate ? options_.limitRateMbit : 0;
    host_.startUdpUpload(size, rate, udpBurst_);
}

void CycleMachine::requestUdpDownload() {
    state_ = CycleState::UdpDownload;
    host_.armUdpReceiver();
    const PayloadSettings payload = ReadPayloadSettings(options_);
    TClientSendUDP request;
    request.aPort = host_.udpPort();
    request.aSize = payload.customUdp ? payload.customUdpBytes : route_.local ? host_.udpMaxDatagram() : 0;
    request.aLimitRateBitSec = static_cast<std::uint64_t>(rate_);
    request.addressText = host_.localAddress().substr(0, TClientSendUDP::kMaxAddressText);
    sendOrTrace(MakeFrame(request), "Send failed #4");
    lastActivityMs_ = nowMs();
    udpRequestMs_ = nowMs();
    udpLoadSeen_ = false;
}

void CycleMachine::sendPing() {
    state_ = CycleState::PongWait;
    startReplyWait();
    debugLog("Sending ping");
    pingSentTick_ = clock_();
    sendOrTrace(MakeCommandFrame(cmdPing), "Send failed #5");
}

}  // namespace kv
