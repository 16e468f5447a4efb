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
// How long, past the window, a burst whose tail never came waits for a sign of how far its sender got
// (kAfterCloseTicks and some).
constexpr std::chrono::milliseconds kUDPSignWait{600};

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
        plan.bodyBytes = std::max<std::int64_t>(uploadClock_.expected() - uploadClock_.received(), 0);
    if (plan.bodyBytes > 0)
        plan.batchBytes = ReadBatchTarget(uploadClock_.received(), GetTimerTicks() - uploadClock_.startTick(),
                                          plan.bodyBytes);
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
            uploadClock_.expect(header_.length());
        }
    }
    // Timed by when the bytes arrived, not by when this thread got to read them.
    if (uploadClock_.add(read, count)) {
        FCliStats.RX_TCP.fetch_add(static_cast<std::uint64_t>(uploadClock_.received()));
        SendTCPReport();
    }
    return true;
}

void TServerClient::SendTCPReport() {
    if (!IsClientDetached()) {
        const TcpFigure f = FigureOf(uploadClock_.timing());
        Debug(fmt::format("Part 1 TCP US took {} msec, Speed: {} Mbps, {}", std::llround(f.ms1),
                          Fixed2(f.speed1), FormatThousands(f.bytes1)));
        Debug(fmt::format("Part 2 TCP US took {} msec, Speed: {} Mbps, {}", std::llround(f.ms2),
                          Fixed2(f.speed2), FormatThousands(f.bytes2)));
        Debug(fmt::format("Final {} (Avg {}), {} msec", Fixed2(f.speeds.final), Fixed2(f.speeds.average),
                          std::llround(f.ms)));
        TTCPReport report;
        report.LastTCPSpeedAvg = f.speeds.average;
        report.LastTCPSpeedToReport = f.speeds.final;
        QueueControlFrame(MakeFrame(report));
    }
    header_.reset();
    headerFed_ = 0;
    uploadClock_.reset();
}

void TServerClient::RunTCPDownload(TKorvaContext& data, std::int64_t n, std::int64_t rate) {
    if (n <= 0) return;
    const std::int64_t block = rate > 0 ? GetChunkSizeForRate(rate) : 1'024'000;
    bool failed = false;
    // One piece of a block: false ends the download (the client gone, or the send failed).
    const auto sendPiece = [&](std::size_t offset, std::size_t length) {
        if (IsClientDetached() || data.isShutdown() || PeerHungUp(data.fd())) return false;
        if (!data.SendNow(env_.randomBlock, offset, length)) {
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
        udpTally_.close(closeTick);
        closeTick = udpTally_.endTick(closeTick);  // 1,050 ms after the first arrival, however late we woke
    }
    // A reader held off the processor may still have part of the window queued: what arrived before the
    // close counts, however late it is handed on (a few ms as a rule, 150 ms at most).
    env_.udpDrain.waitPast(closeTick + kDrainLeadTicks, kUDPDrainWait);
    std::int64_t due = 0;
    {
        std::lock_guard lock(udpMutex_);
        due = udpTally_.drainTick();
    }
    env_.udpDrain.waitPast(due, kUDPSignWait);
    TUDPReport report;
    std::unique_lock lock(udpMutex_);
    FIgnoreUDP.store(true);
    udpGate_.Reported();
    // Given back with the burst closed, under the same lock, not once the report is out: the client may
    // ping and start its next burst as soon as the report arrives, and that burst needs a report thread
    // of its own.
    reportRunning_.store(false);
    // From the first load datagram's arrival, not from when the listener handled it.
    UdpBurstFigures figures = udpTally_.figures(closeTick);
    FCliStats.RX_UDP.fetch_add(static_cast<std::uint64_t>(figures.bytes));
    FLastUDPSpeedUp.store(figures.speedMbit);
    if (IsClientDetached()) return std::nullopt;
    FLastJitter = CalculateJitter(figures.probes, static_cast<int>(figures.probes.size()) - 1,
                                  static_cast<double>(FLastJitter.Method_RFC3550) * 1000.0);
    report.Loss = figures.loss.fraction();
    report.LastUDPSpeed = figures.speedMbit;
    report.aJitterData = FLastJitter;
    const std::int32_t burst = udpGate_.lastReported().value_or(0);
    lock.unlock();
    // Beside the kernel's drop counts of the readers' sockets, which tell whether the loss is the path's.
    Debug(fmt::format("UDP upload burst {}: {} of {} load datagrams arrived within the window", burst,
                      figures.loss.received, figures.loss.expected));
    return report;
}

}  // namespace kv
