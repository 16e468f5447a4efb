// The server's control frames and the results the transfer threads hand back.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "client/engine/cycle_machine.h"
#include "client/engine/status_events.h"
#include "common/jitter.h"
#include "common/speed_units.h"
#include "common/transfer.h"
#include "common/udp_sender.h"

namespace kv {

namespace {

// Timer periods the receiver gets after the close to hand on what arrived before it and, when nothing
// came after the close, for a sign of how far the sender got (kAfterCloseTicks, 500 ms, and some).
constexpr int kUdpDrainPolls = 30;
constexpr int kPingPauseMs = 1200;
constexpr int kBusyWaitMs = 1001;
constexpr int kClosingTextWaitMs = 101;
// Ten million Mbit/s: far beyond any link, well within what a double and the reports show.
constexpr double kMaxReportedSpeedMbit = 1e7;

double TicksToMs(std::int64_t ticks) {
    return static_cast<double>(ticks) * 1000.0 / kTicksPerSecond;
}

// A figure the server reports: a speed, a loss fraction or a jitter value. NaN, infinities, negative
// values and figures no link can produce (a speed above the ceiling, a loss outside 0..1, a jitter
// longer than the burst it was measured on) come only from a broken or hostile server and are never
// taken as results.
bool IsWithin(double value, double ceiling) {
    return std::isfinite(value) && value >= 0 && value <= ceiling;
}

bool IsSoundReport(const TUDPReport& r) {
    const TJitterData& j = r.aJitterData;
    const auto burstMs = static_cast<double>(kUDPBurstMs);
    return IsWithin(r.Loss, 1) && IsWithin(r.LastUDPSpeed, kMaxReportedSpeedMbit) &&
           IsWithin(j.Method_RFC3550, burstMs) && IsWithin(j.Method_Mean_Absolute, burstMs) &&
           IsWithin(j.Method_Standard_Deviation, burstMs) && IsWithin(j.Method_Peak_To_Peak, burstMs);
}

bool IsSoundReport(const TTCPReport& r) {
    return IsWithin(r.LastTCPSpeedAvg, kMaxReportedSpeedMbit) &&
           IsWithin(r.LastTCPSpeedToReport, kMaxReportedSpeedMbit);
}

void AddToAverage(double value, double& sum, std::int32_t& count, double& average) {
    sum += value;
    count += 1;
    average = sum / count;
}

}  // namespace

void CycleMachine::frame(const Frame& f) {
    switch (f[0]) {
        case cmdUDPReport:
            onUDPReport(f);
            break;
        case cmdServerHello:
            onServerHello(f);
            break;
        case cmdPong:
            onPong(f);
            break;
        case cmdServerBusy: {
            showStatus(StatusCode::ServerBusy, "");
            setControlsEnabled(false);
            paused_ = true;
            const auto session = session_;
            host_.schedule(kBusyWaitMs, [this, session] {
                if (session != session_) return;
                paused_ = false;
                const bool reconnect = options_.autoReconnect;
                closeTestConnections(reconnect);
                if (!reconnect) setControlsEnabled(true);
            });
            break;
        }
        case cmdTCPReport:
            onTCPReport(f);
            break;
        case cmdViolation:
            endWithText(f, StatusCode::Error);
            break;
        case cmdServerKeepAlive:
            debugLog("Keep Alive");
            break;
        case cmdPublicLimit:
            endWithText(f, StatusCode::Disconnected);
            break;
        default:
            break;
    }
}

void CycleMachine::endWithText(const Frame& f, StatusCode code) {
    const std::string text = StripControlChars(DecodeFrameText(f).trimmed);
    setControlsEnabled(false);
    paused_ = true;
    const auto session = session_;
    host_.schedule(kClosingTextWaitMs, [this, session, text, code] {
        if (session != session_) return;
        paused_ = false;
        closeTestConnections(false);
        setControlsEnabled(true);
        showStatus(code, text);
    });
}

void CycleMachine::onServerHello(const Frame& f) {
    if (state_ != CycleState::Connecting && state_ != CycleState::ServerHelloWait) {
        // (It may come before the tick that finds both connections up.) A hello in the middle of a session
        // would start the cycle over; a stream of them, for ever.
        debugLog("Received server hello out of sync");
        return;
    }
    const TServerHello hello = TServerHello::decode(f);
    dscpCapable_ = f[3] != 0;
    if (hello.aServerProtoVer != kProtocolVersion) {
        closeTestConnections(false);
        showStatus(StatusCode::VersionMismatch, StripControlChars(hello.version()));
        setControlsEnabled(true);
        return;
    }
    const std::string transport = ipv6_ ? "IPv6" : "IPv4";
    const PayloadSettings payload = ReadPayloadSettings(options_);
    showStatus(payload.customTcp || payload.customUdp ? StatusCode::ConnectedCustom : StatusCode::Connected,
               transport);
    if (!dscpCapable_ && trafficClass_ > 5)
        showStatus(StatusCode::PlainText,
                   "The server you've connected to supports user-defined DSCP values only when run with "
                   "administrative privileges. You may want to restart it as an administrator.");
    state_ = CycleState::CycleStart;
}

void CycleMachine::onUDPReport(const Frame& f) {
    if (state_ != CycleState::UdpReportWait) {
        debugLog("Received UDP report out of sync");
        return;
    }
    debugLog("Received UDP report from the server");
    const TUDPReport report = TUDPReport::decode(f);
    state_ = CycleState::UdpDownloadRequest;
    if (!IsSoundReport(report)) {
        leaveUdpUploadOut();
        showStatus(StatusCode::PlainText,
                   "The server's UDP upload report holds invalid figures; this cycle has no "
                   "UDP upload result.");
        return;
    }
    live_.UDP_Upstream_Loss = report.Loss;
    live_.UDP_Upstream = report.LastUDPSpeed;
    live_.JitterDataUp = report.aJitterData;
    AddToAverage(live_.UDP_Upstream, live_.UDP_Upstream_Ave_Summ, live_.UDP_Upstream_Ave_Count,
                 live_.UDP_Upstream_Ave);
    live_.LastUpdate = wallNow_();
    publish();
}

// As a UDP download that never arrived is: no speed, all lost, out of the average.
void CycleMachine::leaveUdpUploadOut() {
    live_.UDP_Upstream_Loss = 1.0;
    live_.UDP_Upstream = 0;
    live_.JitterDataUp = TJitterData{};
    live_.LastUpdate = wallNow_();
    publish();
}

void CycleMachine::onTCPReport(const Frame& f) {
    if (state_ != CycleState::TcpUpload) {
        // Taken anywhere, a report would send the cycle back to the download; a stream of them would
        // keep any cycle from finishing.
        debugLog("Received TCP report out of sync");
        return;
    }
    if (host_.uploadStillWriting()) {
        // A figure of a block the server has not had yet; taken, it would also start the download
        // while the upload still runs.
        debugLog("Received TCP report before the upload was written");
        return;
    }
    const TTCPReport report = TTCPReport::decode(f);
    if (!IsSoundReport(report)) {
        // The next upload keeps its size: there is no figure to size it from.
        live_.TCP_Upstream = 0;
        live_.LastUpdate = wallNow_();
        publish();
        showStatus(StatusCode::PlainText,
                   "The server's TCP upload report holds invalid figures; this cycle has no "
                   "TCP upload result.");
        state_ = CycleState::TcpDownloadRequest;
        return;
    }
    live_.TCP_Upstream = pacedAware(report.LastTCPSpeedAvg, report.LastTCPSpeedToReport);
    debugLog(fmt::format("Received TCP rep from server: {:.2f} Mbps", live_.TCP_Upstream));
    AddToAverage(live_.TCP_Upstream, live_.TCP_Upstream_Ave_Summ, live_.TCP_Upstream_Ave_Count,
                 live_.TCP_Upstream_Ave);
    live_.LastUpdate = wallNow_();
    publish();
    const PayloadSettings payload = ReadPayloadSettings(options_);
    if (payload.customTcp) {
        upChunk_ = payload.customTcpBytes;
    } else {
        const std::int64_t suggested = SuggestChunkSize(report.LastTCPSpeedAvg);
        debugLog("Suggested chunk size for upstream: " + FormatThousands(suggested));
        upChunk_ = ClampChunkSize(suggested, route_, rate_);
    }
    debugLog("New chunk size for upstream: " + FormatThousands(upChunk_));
    state_ = CycleState::TcpDownloadRequest;
}

void CycleMachine::onPong(const Frame& f) {
    const std::int64_t arrival = clock_();
    const int k = pingCount_;
    if (state_ != CycleState::PongWait || k < 0 || k > 2) return;  // no ping of ours is waiting for it
    const TServerPongHeader pong = TServerPongHeader::decode(f);
    const std::optional<std::int64_t> wire = host_.pingRoundTripTicks();
    const std::int64_t roundTrip = wire ? *wire : arrival - pingSentTick_;
    if (roundTrip < 0) {
        // It reached us before the ping now waiting went out: an extra answer to an earlier ping. The
        // ping's own pong is still to come.
        debugLog("Pong that answers an earlier ping ignored");
        return;
    }
    rtt_[k] = TicksToMs(roundTrip);
    if (k == 2) {
        // The smallest of the three as measured: nothing on this side adds a fixed delay to subtract.
        live_.RoundTrip = std::min({rtt_[0], rtt_[1], rtt_[2]});
        live_.LastUpdate = wallNow_();
        if (pong.aClientCount != clientCount_) {
            clientCount_ = pong.aClientCount;
            showStatus(StatusCode::ClientCount, std::to_string(clientCount_));
        }
        publish();
    }
    debugLog(fmt::format("RTT{}={:.1f} ms", k, rtt_[k]));
    ++pingCount_;
    if (pingCount_ < 3) {
        state_ = CycleState::Ping;
        sendPing();  // at once: a tick's delay would only stretch the cycle
        return;
    }
    endCycle();
}

void CycleMachine::endCycle() {
    host_.cycleFinished(live_);
    dumpLine("Before DB write");
    host_.storeCycle(live_, static_cast<std::uint8_t>(std::clamp(options_.protoIndex, 0, 255)),
                     static_cast<std::uint8_t>(std::clamp(options_.qosIndex, 0, 255)), trimmedHost());
    dumpLine("After DB write");
    TClientStats stats;
    stats.aData = live_.toShort();
    dumpLine("Before sending CliStats");
    host_.sendFrame(MakeFrame(stats));
    dumpLine("After sending CliStats");
    state_ = CycleState::CycleStart;
}

void CycleMachine::keepAliveDue() {
    if (host_.controlConnected()) host_.sendFrame(MakeCommandFrame(cmdClientKeepAlive));
}

double CycleMachine::pacedAware(double average, double final) const {
    // A paced transfer keeps its rate over its whole span: its second part beats the first only where the
    // first was held up (slow start, a sender woken late) and the second made up for it, above the rate.
    return rate_ > 0 ? average : final;
}

void CycleMachine::downloadDone(const TcpTiming& t) {
    if (state_ != CycleState::TcpDownload) return;
    const TcpFigure f = FigureOf(t);
    debugLog(fmt::format("P1 TCP DS {} msec, Speed: {:.2f} Mbps, {}", std::llround(f.ms1), f.speed1,
                         FormatThousands(f.bytes1)));
    debugLog(fmt::format("P2 TCP DS {} msec, Speed: {:.2f} Mbps, {}", std::llround(f.ms2), f.speed2,
                         FormatThousands(f.bytes2)));
    const TransferSpeeds& speeds = f.speeds;
    debugLog(
        fmt::format("Final {:.2f} (Avg {:.2f}), {} msec", speeds.final, speeds.average, std::llround(f.ms)));
    live_.TCP_Downstream = pacedAware(speeds.average, speeds.final);
    live_.LastUpdate = wallNow_();
    AddToAverage(live_.TCP_Downstream, live_.TCP_Downstream_Ave_Summ, live_.TCP_Downstream_Ave_Count,
                 live_.TCP_Downstream_Ave);
    publish();
    const PayloadSettings payload = ReadPayloadSettings(options_);
    if (payload.customTcp) {
        downChunk_ = payload.customTcpBytes;
    } else {
        const std::int64_t suggested = SuggestChunkSize(speeds.average);
        debugLog("Suggested chunk size for downstream: " + FormatThousands(suggested));
        downChunk_ = ClampChunkSize(suggested, route_, rate_);
    }
    debugLog("New chunk size for downstream: " + FormatThousands(downChunk_));
    if (tcpOnly_) {
        pingCount_ = 0;
        state_ = CycleState::Ping;
    } else {
        state_ = CycleState::UdpUpload;
    }
}

void CycleMachine::downloadOverrun() {
    if (!timerOn_) return;
    debugLog("TCP download overrun");
    const bool reconnect = options_.autoReconnect;
    closeTestConnections(reconnect);
    if (!reconnect) setControlsEnabled(true);
    showStatus(StatusCode::Error, "The server sent more data than requested.");
}

void CycleMachine::udpFirstLoad(std::int64_t startMs) {
    if (state_ != CycleState::UdpDownload || udpLoadSeen_) return;
    udpLoadSeen_ = true;
    udpStartMs_ = startMs;
    udpTimerOn_ = true;
    udpClosing_ = false;
    host_.setUdpTimer(true);
}

void CycleMachine::udpTimerTick() {
    if (!udpTimerOn_) return;
    if (!udpClosing_) {
        if (nowMs() - udpStartMs_ < kUDPMeasureMs) return;
        udpClosing_ = true;
        udpCloseTick_ = clock_();
        udpDrainPolls_ = 0;
        host_.closeUdpWindow(udpCloseTick_);
    }
    // A receiver held off the processor at the close still has part of the window queued.
    if (host_.udpWindowDrained()) {
        finishUdpDownload();
    } else if (++udpDrainPolls_ >= kUdpDrainPolls) {
        debugLog("UDP DS: the receiver had not caught up with the close");
        finishUdpDownload();
    }
}

void CycleMachine::finishUdpDownload() {
    const std::int64_t closeTick = udpCloseTick_;
    stopUdpMeasurement();
    UdpBurstFigures snap = host_.udpSnapshot(closeTick);
    // From the first load datagram's arrival, not from when the reader handled it.
    const double ms = snap.ms;
    const double speed = snap.speedMbit;
    debugLog(fmt::format("UDP DS:  {:.2f} msec, Speed: {:.2f} Mbps, UDP Dgs = {} Rx = {}", ms, speed,
                         snap.datagrams, FormatThousands(snap.bytes)));
    // Beside the kernel's drop counts of the socket, which tell whether the loss below is the path's.
    debugLog(fmt::format("UDP DS: {} of {} load datagrams arrived within the window", snap.loss.received,
                         snap.loss.expected));
    live_.UDP_Downstream_Loss = snap.loss.fraction();
    live_.JitterDataDown =
        CalculateJitter(std::span<TJitterEntry>(snap.probes), static_cast<int>(snap.probes.size()) - 1,
                        live_.JitterDataDown.Method_RFC3550 * 1000.0);
    live_.UDP_Downstream = speed;
    live_.LastUpdate = wallNow_();
    AddToAverage(speed, live_.UDP_Downstream_Ave_Summ, live_.UDP_Downstream_Ave_Count,
                 live_.UDP_Downstream_Ave);
    publish();
    lastActivityMs_ = nowMs();
    const auto attempt = attempt_;
    host_.schedule(kPingPauseMs, [this, attempt] {
        if (attempt == attempt_) startPingPhase();
    });
}

void CycleMachine::startPingPhase() {
    if (state_ != CycleState::UdpDownload) return;
    lastActivityMs_ = nowMs();
    pingCount_ = 0;
    state_ = CycleState::Ping;
}

}  // namespace kv
