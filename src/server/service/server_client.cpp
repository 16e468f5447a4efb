#include "server/service/server_client.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include <fmt/format.h>

#include "common/date_time.h"
#include "common/speed_units.h"
#include "common/ticks.h"
#include "common/transfer.h"
#include "common/udp_sender.h"
#include "server/service/peer_address.h"

namespace kv {
namespace {

constexpr std::uint64_t kMaxDownloadBytes = 4'000'000'000ULL;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

TServerClient::TServerClient(ServerEnv& env, std::uint32_t id, bool ipv6) : env_(env), id_(id), ipv6_(ipv6) {
    env_.clientObjects.fetch_add(1);
}

TServerClient::~TServerClient() {
    udpTxStop_.request_stop();
    env_.clientObjects.fetch_sub(1);
}

void TServerClient::Debug(const std::string& text) const {
    if (env_.log.debugEnabled()) env_.log.PostDebugLine(text);
}

std::shared_ptr<TKorvaContext> TServerClient::controlContext() const {
    std::lock_guard lock(bindMutex_);
    return control_;
}

std::shared_ptr<TKorvaContext> TServerClient::dataContext() const {
    std::lock_guard lock(bindMutex_);
    return data_;
}

void TServerClient::AssignControlContext(std::shared_ptr<TKorvaContext> ctx, std::int32_t qos,
                                         std::uint8_t mediaType) {
    int one = 1;
    setsockopt(ctx->fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    clientIPRaw_ = Lower(ctx->IP);
    clientIP_ = RemoveScopeID(clientIPRaw_);
    peer_ = ctx->peer;
    qos_ = qos;
    FClientMediaType = mediaType;
    FLastActivity.store(env_.nowMs());
    dataDueMs.store(FLastActivity.load() + env_.config.dataHelloTimeoutMs);
    std::lock_guard lock(bindMutex_);
    control_ = std::move(ctx);
}

bool TServerClient::AssignDataContext(std::shared_ptr<TKorvaContext> ctx) {
    {
        std::lock_guard lock(bindMutex_);
        if (data_ || !control_ || FAbortAll.load() || refusedBusy_.load()) return false;
        // Paced download pieces go as they are written: held back behind an unacknowledged one, the last
        // piece would wait for the client's delayed acknowledgement and its figure would read low.
        const int one = 1;
        setsockopt(ctx->fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        EnableArrivalStamps(ctx->fd());
        data_ = std::move(ctx);
    }
    SendServerHello();
    FLastActivity.store(env_.nowMs());
    return true;
}

void TServerClient::RefuseBusy(std::int64_t closeAtMs) {
    refusedBusy_.store(true);
    if (closeAtMs < dataDueMs.load()) dataDueMs.store(closeAtMs);
    // Written by the control connection's own thread, which the queue wakes.
    if (auto ctx = controlContext()) ctx->QueueFrames(MakeCommandFrame(cmdServerBusy));
}

int TServerClient::DetachAll(const TKorvaContext* gone) {
    std::shared_ptr<TKorvaContext> control, data;
    {
        std::lock_guard lock(bindMutex_);
        FAbortAll.store(true);
        control = std::exchange(control_, nullptr);
        data = std::exchange(data_, nullptr);
    }
    udpTxStop_.request_stop();
    // The sibling connection would otherwise linger until its idle time-out.
    if (control && control.get() != gone) control->Shutdown();
    if (data && data.get() != gone) data->Shutdown();
    return (control ? 1 : 0) + (data ? 1 : 0);
}

bool TServerClient::IsClientDetached() const {
    if (FAbortAll.load() || env_.stopping.load() || id_ == 0) return true;
    std::lock_guard lock(bindMutex_);
    return !control_ || !data_;
}

bool TServerClient::Names(const TKorvaContext* ctx) const {
    std::lock_guard lock(bindMutex_);
    return control_.get() == ctx || data_.get() == ctx;
}

bool TServerClient::HasDataContext() const {
    std::lock_guard lock(bindMutex_);
    return data_ != nullptr;
}

void TServerClient::QueueControlFrame(const Frame& frame) {
    if (IsClientDetached()) return;
    if (auto ctx = controlContext()) ctx->QueueFrames(frame);
}

void TServerClient::SendServerHello() {
    if (IsClientDetached()) return;
    int never = 0;
    if (!activeState.compare_exchange_strong(never, 1)) return;  // a connection is already gone
    Debug("Sending ver info");
    FConnAt.store(LocalDateTimeNow());
    env_.activeCount.fetch_add(1);
    const auto data = dataContext();
    env_.log.PostClientAdded(clientIP_, data ? data->number() : 0, FConnAt.load());
    env_.log.PostLogLine("Client connected from " + (data ? RemoveScopeID(data->IP) : clientIP_) + ".");
    TServerHello hello;
    hello.setVersion(env_.config.appVersion);
    QueueControlFrame(MakeFrame(hello));
}

void TServerClient::ControlSocketArrival(ConstByteSpan bytes) {
    if (IsClientDetached()) return;
    FLastActivity.store(env_.nowMs());
    FControlSocketBuffer.append(bytes);
    while (auto frame = FControlSocketBuffer.next()) ProcessServerControlMessage(*frame);
}

void TServerClient::ProcessServerControlMessage(const Frame& frame) {
    if (IsClientDetached()) return;
    switch (frame[0]) {
        case cmdRequestTCP: {
            const auto req = TClientSendTCP::decode(frame);
            Debug("Request to send TCP. Chunk size: " +
                  FormatThousands(
                      static_cast<std::int64_t>(std::min<std::uint64_t>(req.aChunckSize, INT64_MAX))) +
                  " Lim.rate = " +
                  FormatThousands(
                      static_cast<std::int64_t>(std::min<std::uint64_t>(req.aLimitRateBitSec, INT64_MAX))) +
                  " Mbit/s");
            if (req.aChunckSize > kMaxDownloadBytes) return;  // no test asks for more; refuse absurd sizes
            if (auto data = dataContext())
                data->RequestDownload(static_cast<std::int64_t>(req.aChunckSize),
                                      RateFromWire(req.aLimitRateBitSec));
            break;
        }
        case cmdRequestUDP:
            Debug("Request to send UDP");
            ++FCurrentBatchTx;
            StartUDPDownload(TClientSendUDP::decode(frame));
            break;
        case cmdPing:
            AnswerPing();
            break;
        case cmdClientStats:
            ++FCycleCount;
            FLastClientStats = TClientStats::decode(frame).aData;
            FPingCount = 0;
            break;
        case cmdClientKeepAlive:
            Debug("Keep Alive");
            break;
        default:
            break;
    }
}

void TServerClient::AnswerPing() {
    ++FPingCount;
    {
        std::lock_guard lock(udpMutex_);
        udpGate_.Ping();
    }
    FIgnoreUDP.store(false);
    TServerPongHeader pong;
    const std::int32_t active = env_.activeCount.load();
    pong.aClientCount = active < 2 ? 1 : active;
    pong.aLocalTick = GetTimerTicks();
    if (auto ctx = controlContext(); ctx && !IsClientDetached()) ctx->SendNow(MakeFrame(pong));
    // After the pong: the round trip the client times holds nothing of the report's cost.
    Debug("Request for pong");
}

std::int32_t TServerClient::DefaultUDPPacketSize() const {
    if (FLastUDPSpeedUp.load() > 8.0) return DefaultUDPDatagram(ipv6_);
    return 500;
}

void TServerClient::StartUDPDownload(const TClientSendUDP& req) {
    if (IsClientDetached() || !peer_) return;
    if (req.aPort < 1 || req.aPort > 65535) return;
    // A client asks for one burst per cycle: a request within the previous burst's window is not
    // served, so one small frame can never make the server send more than a burst per window; and one
    // at a time, should a burst outlast its window.
    const std::int64_t now = env_.nowMs();
    if (lastBurstMs_ && now - *lastBurstMs_ < kUDPBurstMs) {
        Debug("UDP request within the previous burst's window ignored");
        return;
    }
    bool expected = false;
    if (!udpTxBusy_->compare_exchange_strong(expected, true)) return;
    lastBurstMs_ = now;
    std::int32_t size = req.aSize;
    if (size < kUDPMinDatagram || size > kUDPMaxPayload) {
        size = req.aLimitRateBitSec != 0 ? DefaultUDPDatagram(ipv6_) : DefaultUDPPacketSize();
    }
    // Released when the burst's parameters are destroyed, whether it ran, failed or never started.
    auto busy = std::shared_ptr<void>(nullptr, [flag = udpTxBusy_](void*) { flag->store(false); });
    std::weak_ptr<TServerClient> self = weak_from_this();
    UdpBurstParams p;
    p.peerAddr = FormatIPAddress(*peer_);
    p.port = static_cast<std::uint16_t>(req.aPort);
    p.datagramSize = size;
    p.qos = qos_;
    p.ipv6 = peer_->family == AF_INET6;
    p.id = id_;
    p.batch = FCurrentBatchTx;
    p.rateMbit = RateFromWire(req.aLimitRateBitSec);
    ServiceLog& log = env_.log;
    p.callback = [&log, busy](const std::string& text) {
        if (log.debugEnabled()) log.PostDebugLine(text);
    };
    p.statsCallback = [self, busy](std::int64_t bytes) {
        if (auto client = self.lock(); client && !client->IsClientDetached())
            client->FCliStats.TX_UDP.fetch_add(static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0)));
    };
    p.stop = udpTxStop_.get_token();
    p.checkMtu = false;  // nothing on the server reads the answer
    busy.reset();
    const bool takesACore = UdpBurstTakesACore(p.rateMbit);
    const std::int32_t batch = p.batch;
    auto burst = std::make_shared<TUDPThread>(std::move(p));
    try {
        // At normal priority, on a thread of its own: a burst that must wait for its turn waits there.
        env_.bursts.spawn([burst, takesACore, batch, &env = env_, stop = udpTxStop_.get_token()] {
            if (!takesACore) return burst->Run();
            const auto start =
                env.burstLimiter.Acquire([&] { return stop.stop_requested() || env.stopping.load(); });
            if (!start) return;
            if (env.log.debugEnabled())
                env.log.PostDebugLine(
                    fmt::format("UDP download burst {} waited {} ms, {} of {} sending{}", batch,
                                start->waitedMs, start->running, env.burstLimiter.slots(),
                                start->overLimit ? " (over the limit: waited its longest)" : ""));
            burst->Run();
            env.burstLimiter.Release();
        });
    } catch (const std::exception& e) {
        Debug(std::string("UDPSender Ex: ") + e.what());
    }
}

void TServerClient::UDPDataArrival(std::int32_t batch, std::int32_t seq, std::uint8_t purpose,
                                   std::int64_t arrivalTicks, std::int64_t length, float senderMicroSec,
                                   const UdpSource& from) {
    const UdpArrival one{batch, seq, purpose, senderMicroSec, arrivalTicks, length};
    UDPDataArrivals(std::span<const UdpArrival>(&one, 1), from);
}

void TServerClient::UDPDataArrivals(std::span<const UdpArrival> run, const UdpSource& from) {
    if (FIgnoreUDP.load() || IsClientDetached()) return;
    bool startReport = false;
    // What the debug log hears of the run, told once the lock is let go (rare: a burst's edges).
    std::vector<std::string> notes;
    {
        std::lock_guard lock(udpMutex_);
        bool lastCounted = false;  // the datagram before in the run counted: its source is the burst's
        for (const UdpArrival& a : run) {
            if (a.purpose != PurposeJitter && a.purpose != PurposeThroughput) continue;
            const bool load = a.purpose == PurposeThroughput;
            UdpBurstGate::Decision d;
            if (lastCounted && udpGate_.CountsUnchanged(a.batch, load)) {
                d.counts = true;  // the rules weighed this burst's load already: the bulk of a run
            } else {
                // On the datagrams' own arrival times: a reader that lagged behind a crowd must not see
                // the load that followed the probes as late and let the client's burst go.
                d = udpGate_.Admit(a.batch, from, load, a.arrivalTicks / kTicksPerMs);
            }
            lastCounted = d.counts;
            if (d.opened) {
                udpReportStarted_ = false;
                udpTally_.reset();
            }
            const auto sentUs = static_cast<double>(a.senderMicroSec);
            if (d.counts && a.purpose == PurposeJitter) {
                udpTally_.probe(a.seq, sentUs, a.arrivalTicks);
            } else if (d.counts && udpTally_.load(a.seq, sentUs, a.arrivalTicks, a.length)) {
                FTimerStart = env_.nowMs();
            }
            // Measured once it is the client's own: a lone datagram's burst may still give way to another.
            if (d.counts && udpTally_.datagrams() > 0 && !udpReportStarted_ && udpGate_.isFixed()) {
                udpReportStarted_ = true;
                startReport = true;
            }
            if (d.letGo)
                notes.push_back(fmt::format("UDP upload burst {} let go: no load datagram", *d.letGo));
            if (d.fixed) notes.push_back(fmt::format("UDP upload burst {} from port {}", a.batch, from.port));
        }
    }
    for (const auto& note : notes) Debug(note);
    if (!startReport) return;
    bool expected = false;
    // One report thread per burst: the previous one gave its slot back under the lock in which it
    // closed its burst, so the slot is free whenever a burst can open.
    if (!reportRunning_.compare_exchange_strong(expected, true)) return;
    try {
        env_.helpers.spawn([self = shared_from_this()] { self->SendUDPReport(); });
    } catch (...) {
        reportRunning_.store(false);
        std::lock_guard lock(udpMutex_);
        udpGate_.Abandon();  // nothing will close it: let the next burst open
    }
}

}  // namespace kv
