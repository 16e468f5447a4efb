// The measurements of TServerClient: TCP upload timing and report, TCP download, UDP upload report.
#include <poll.h>

#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "common/jitter.h"
#include "common/pacer.h"
#include "common/read_batch.h"
#include "common/speed_units.h"
#include "common/ticks.h"
#include "common/transfer.h"
#include "common/udp_sender.h"
#include "server/service/server_client.h"

namespace kv {
namespace {

constexpr std::int64_t kServerKeepAliveMs = 2000;
constexpr std::chrono::milliseconds kUDPDrainWait{150};

double TicksToMs(std::int64_t ticks) {
    const double ms = static_cast<double>(ticks) * 1000.0 / static_cast<double>(kTicksPerSecond);
    return ms == 0 ? 0.1 : ms;
}

std::string Fixed2(double v) {
    return fmt::format("{:.2f}", v);
}

bool PeerHungUp(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) != 0;
}

}  // namespace

UploadReadPlan TServerClient::NextUploadRead() const {
    UploadReadPlan plan;
    if (!header_.complete())
        plan.headerBytes = UploadHeader::kSize - headerFed_;
    else
        plan.bodyBytes = std::max<std::int64_t>(FExpectedTCPBytes64 - FReceivedTCPBytes64, 0);
    if (plan.bodyBytes > 0)
        plan.batchBytes =
            ReadBatchTarget(FReceivedTCPBytes64, GetTimerTicks() - FSendStart64, plan.bodyBytes);
    return plan;
}

std::int64_t TServerClient::DataOutOfOrder() const {
    const auto data = dataContext();
    return data ? OutOfOrderSegments(data->fd()) : -1;
}

bool TServerClient::DataSocketArrival(ConstByteSpan bytes, std::int64_t count, const StreamRead& read) {
    if (IsClientDetached()) return true;
    const std::int64_t now = env_.nowMs();
    FLastActivity.store(now);
    if (now - FSentLastKeepAlive > kServerKeepAliveMs) {
        FSentLastKeepAlive = now;
        QueueControlFrame(MakeCommandFrame(cmdServerKeepAlive));
    }
    if (!header_.complete()) {
        headerFed_ += header_.feed(bytes);
        if (header_.complete()) {
            if (!header_.valid()) return false;  // a length below its own header cannot be an upload
            FExpectedTCPBytes64 = header_.length();
            uploadStart_.reset();
        }
    }
    FReceivedTCPBytes64 += count;
    if (FExpectedTCPBytes64 <= 0) return true;
    // Timed by when the bytes arrived, not by when this thread got to read them.
    const bool mark = FMidPoint64 == 0 && static_cast<double>(FReceivedTCPBytes64) >
                                              0.2 * static_cast<double>(FExpectedTCPBytes64);
    const bool end = FReceivedTCPBytes64 >= FExpectedTCPBytes64;
    // Past the mark the start stays; a last read leaves it too, so that some bytes are timed.
    if (FSendStart64 == 0 || (!uploadStart_.settled() && FMidPoint64 == 0 && !end)) {
        uploadStart_.add(read, FReceivedTCPBytes64, DataOutOfOrder());
        FSendStart64 = uploadStart_.tick();
        FUntimedTCPBytes64 = uploadStart_.untimedBytes();
    }
    const std::int64_t at =
        mark || end ? ArrivalTick(read, DataOutOfOrder(), uploadStart_.outOfOrderAtStart()) : 0;
    if (mark) {
        FMidPoint64 = at;
        FReceivedTCPBytesMid64 = FReceivedTCPBytes64;
    }
    if (end) {
        FCliStats.RX_TCP.fetch_add(static_cast<std::uint64_t>(FReceivedTCPBytes64));
        SendTCPReport(at);
    }
    return true;
}

void TServerClient::SendTCPReport(std::int64_t end) {
    const bool detached = IsClientDetached();
    if (!detached) {
        // What arrived before the clock started is no part of the figure (unless it is all there is).
        const std::int64_t untimed = FUntimedTCPBytes64 < FExpectedTCPBytes64 ? FUntimedTCPBytes64 : 0;
        const double t1 = TicksToMs(FMidPoint64 - FSendStart64);
        const auto b1 = std::max<std::int64_t>(FReceivedTCPBytesMid64 - untimed, 0);
        const double s1 = static_cast<double>(b1) * 8.0 / (t1 * 1000.0);
        Debug(fmt::format("Part 1 TCP US took {} msec, Speed: {} Mbps, {}", std::llround(t1), Fixed2(s1),
                          FormatThousands(b1)));
        const double t2 = TicksToMs(end - FMidPoint64);
        const auto b2 = FReceivedTCPBytes64 - FReceivedTCPBytesMid64;
        const double s2 = static_cast<double>(b2) * 8.0 / (t2 * 1000.0);
        Debug(fmt::format("Part 2 TCP US took {} msec, Speed: {} Mbps, {}", std::llround(t2), Fixed2(s2),
                          FormatThousands(b2)));
        const double t = TicksToMs(end - FSendStart64);
        const auto speeds = CalcTransferSpeeds(FExpectedTCPBytes64 - untimed, s1, s2, t);
        Debug(fmt::format("Final {} (Avg {}), {} msec", Fixed2(speeds.final), Fixed2(speeds.average),
                          std::llround(t)));
        TTCPReport report;
        report.LastTCPSpeedAvg = speeds.average;
        report.LastTCPSpeedToReport = speeds.final;
        QueueControlFrame(MakeFrame(report));
    }
    header_.reset();
    headerFed_ = 0;
    FReceivedTCPBytes64 = 0;
    FExpectedTCPBytes64 = 0;
    FReceivedTCPBytesMid64 = 0;
    FMidPoint64 = 0;
    FSendStart64 = 0;
    FUntimedTCPBytes64 = 0;
}

void TServerClient::RunTCPDownload(TKorvaContext& data, std::int64_t n, std::int64_t rate) {
    if (n <= 0) return;
    const std::int64_t block = rate > 0 ? GetChunkSizeForRate(rate) : 1'024'000;
    const auto* buffer = env_.randomBuffer.data();
    bool failed = false;
    // One piece of a block: false ends the download (the client gone, or the send failed).
    const auto sendPiece = [&](std::size_t offset, std::size_t length) {
        if (IsClientDetached() || data.isShutdown() || PeerHungUp(data.fd())) return false;
        if (!data.SendNow(ConstByteSpan(buffer + offset, length))) {
            failed = true;
            return false;
        }
        if (IsClientDetached()) return false;
        FLastActivity.store(env_.nowMs());
        return true;
    };
    std::int64_t sent = 0;
    if (rate > 0) {
        sent = SendPacedTcp(n, rate, block, sendPiece);
    } else {
        for (std::int64_t len; sent < n; sent += len) {
            len = std::min(n - sent, block);
            if (!sendPiece(0, static_cast<std::size_t>(len))) break;
        }
    }
    if (failed || sent >= n) FCliStats.TX_TCP.fetch_add(static_cast<std::uint64_t>(n));
}

void TServerClient::SendUDPReport() {
    const std::optional<TUDPReport> report = CloseUDPBurst();
    if (!report) return;
    using namespace std::chrono_literals;
    for (int i = 0; i < 10; ++i) {  // the client expects the report a little after its burst
        std::this_thread::sleep_for(20ms);
        if (IsClientDetached()) return;
    }
    QueueControlFrame(MakeFrame(*report));
}

bool TServerClient::UDPHeardAfterClose() const {
    std::lock_guard lock(udpMutex_);
    return udpSpan_.later() > 0;
}

std::optional<TUDPReport> TServerClient::CloseUDPBurst() {
    using namespace std::chrono_literals;
    for (int i = 0; i < 1000; ++i) {  // 20 s at most, far beyond the 1,050 ms
        std::this_thread::sleep_for(20ms);
        if (IsClientDetached()) {
            reportRunning_.store(false);
            return std::nullopt;
        }
        std::lock_guard lock(udpMutex_);
        if (env_.nowMs() - FTimerStart >= kUDPMeasureMs) break;
    }
    std::int64_t closeTick = GetTimerTicks();
    {
        std::lock_guard lock(udpMutex_);
        udpSpan_.close(closeTick);
        closeTick = udpSpan_.endTick(closeTick);  // 1,050 ms after the first arrival, however late we woke
    }
    // A reader held off the processor may still have part of the window queued: what arrived before the
    // close counts, however late it is handed on (a few ms as a rule, 150 ms at most).
    env_.udpDrain.waitPast(closeTick + kDrainLeadTicks, kUDPDrainWait);
    if (!UDPHeardAfterClose()) env_.udpDrain.waitPast(closeTick + kAfterCloseTicks, kUDPDrainWait);
    TUDPReport report;
    std::lock_guard lock(udpMutex_);
    FIgnoreUDP.store(true);
    udpGate_.Reported();
    // Given back with the burst closed, under the same lock, not once the report is out: the client may
    // ping and start its next burst as soon as the report arrives, and that burst needs a report thread
    // of its own.
    reportRunning_.store(false);
    FCliStats.RX_UDP.fetch_add(static_cast<std::uint64_t>(FUDPByteCounter));
    // From the first load datagram's arrival, not from when the listener handled it.
    const double speed = udpSpan_.speedMbit(closeTick);
    FLastUDPSpeedUp.store(speed);
    const double loss = udpLoss_.close(closeTick).fraction();
    if (IsClientDetached()) return std::nullopt;
    FLastJitter = CalculateJitter(FJitterTable, FJitterReadingIndex,
                                  static_cast<double>(FLastJitter.Method_RFC3550) * 1000.0);
    report.Loss = loss;
    report.LastUDPSpeed = speed;
    report.aJitterData = FLastJitter;
    return report;
}

}  // namespace kv
