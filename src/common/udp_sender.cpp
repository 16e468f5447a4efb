#include "common/udp_sender.h"

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "common/app_stop.h"
#include "common/datagram_batch.h"
#include "common/protocol.h"
#include "common/socket_utils.h"
#include "common/speed_units.h"
#include "common/transfer.h"
#include "common/unique_fd.h"

namespace kv {

namespace {

constexpr std::size_t kMtuCacheLimit = 500;
// A sender that runs this long after it was due back at work (its last send unpaced, its next datagram's
// time paced) was held off the processor: far longer than a busy machine's wake-up, far shorter than
// what a receiver waits after its window for a sign of the sender.
constexpr std::int64_t kStallTicks = 20 * kTicksPerMs;

// Process-wide state lives on the heap and is never freed: a burst of an owner that is itself static
// may still be unlocking it while static destructors run at exit.
struct MtuCache {
    std::mutex lock;
    std::unordered_map<std::string, int> mtu;
    MtuCache() { mtu.reserve(kMtuCacheLimit); }
};
MtuCache& Cache() {
    static MtuCache* cache = new MtuCache;
    return *cache;
}

// Host names and addresses compare case-blind; an IPv6 zone is an interface name and keeps its case.
std::string LowerPeer(std::string text) {
    const auto end = std::find(text.begin(), text.end(), '%');
    std::transform(text.begin(), end, text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A UDP socket of the burst's family connected to the peer, marked with the traffic class. The mark is
// not undone after the burst: it dies with the socket.
UniqueFd OpenBurstSocket(const UdpBurstParams& p) {
    const std::optional<IPAddress> peer = ResolveHost(p.peerAddr, p.ipv6 ? AF_INET6 : AF_INET);
    if (!peer) throw std::runtime_error("cannot resolve " + p.peerAddr);
    const int family = p.ipv6 ? AF_INET6 : AF_INET;
    UniqueFd fd(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) throw std::system_error(errno, std::generic_category(), "socket");
    std::int32_t qosValue = 0;
    SetSocketQoS(fd.get(), p.qos, qosValue, p.ipv6);
    sockaddr_storage ss;
    const socklen_t len = ToSockaddr(*peer, p.port, ss, p.ipv6);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&ss), len) != 0)
        throw std::system_error(errno, std::generic_category(), "connect to " + p.peerAddr);
    return fd;
}

// One burst on its sink: the probes 4.988 ms apart, then the load until 1350 ms have passed, unpaced
// in full batches or paced, each pass sending the datagrams that have fallen due.
class BurstRun {
  public:
    BurstRun(const UdpBurstParams& p, DatagramSink& sink, TickClock clock, Pacer::WaitFn wait)
        : p_(p), sink_(sink), clock_(std::move(clock)), wait_(std::move(wait)) {
        // Filled once; only the headers are rewritten per datagram.
        FillRandomBuffer(buffer_, std::max(p.datagramSize, kUDPProbeSize));
        std::copy(kDatagramTrailer.begin(), kDatagramTrailer.end(), buffer_.begin() + (p.datagramSize - 4));
        header_.aBatch = p.batch;
    }

    // Datagrams counted (probes always, load when the send took them).
    std::int64_t run() {
        start_ = clock_();
        sendProbes();
        sendLoad();
        return count_;
    }
    std::int64_t elapsedMs() const { return (clock_() - start_) / kTicksPerMs; }

  private:
    bool over(std::int64_t now) const {
        return now - start_ >= kUDPBurstMs * kTicksPerMs || stop_.stop_requested();
    }

    void stamp(std::int64_t seq, std::int64_t now, ByteSpan into) {
        header_.aSeqInBatch = static_cast<std::int32_t>(seq);
        header_.aGUID = seq == 0 ? 0 : p_.id;
        header_.aMicroSecOffset =
            static_cast<float>(static_cast<double>(now - start_) * 1'000'000 / kTicksPerSecond);
        header_.aPurpose = seq >= kUDPProbeCount ? PurposeThroughput : PurposeJitter;
        header_.encode(into);
    }

    // Probe k goes at start + k x 4.988 ms, and the load where probe 50 would: a thread woken late
    // must not shorten the load phase, which the receiver measures for 1050 ms of its 1100.
    void sendProbes() {
        Pacer probes(PaceGap{kUDPProbeGapTicks, 1}, clock_, wait_);
        probes.start(start_);
        for (; count_ < kUDPProbeCount; ++count_) {
            if (count_ > 0) probes.waitFor(count_);
            const std::int64_t now = clock_();
            if (over(now)) return;
            stamp(count_, now, ByteSpan(buffer_.data(), TUDPPayloadHeader::kSize));
            (void)sink_.sendProbe(ConstByteSpan(buffer_.data(), static_cast<std::size_t>(kUDPProbeSize)));
        }
        probes.waitFor(kUDPProbeCount);
    }

    void sendLoad() {
        DatagramBatch batch(static_cast<std::size_t>(p_.datagramSize), buffer_, sink_.batchCapacity());
        const bool paced = p_.rateMbit > 0;
        Pacer pacer(PaceGap::ForRate(std::int64_t{p_.datagramSize} * 8, p_.rateMbit), clock_, wait_);
        const auto most = static_cast<std::int64_t>(batch.capacity());
        const std::int64_t gather = paced ? PacedRun(batch, most) : 1;
        const std::int64_t end = start_ + kUDPBurstMs * kTicksPerMs;
        // Load passes so far: a datagram whose send failed still had its slot on the schedule.
        std::int64_t slot = 0;
        for (;;) {
            std::int64_t n = most;
            // When the sender should be back at work: at once unpaced, paced when its next one is due.
            std::int64_t expected = lastSend_;
            if (paced) {
                if (slot == 0) pacer.start(clock_());
                // A pass waits for a whole run to fall due, or for the last datagram due before the end.
                const std::int64_t awaited =
                    std::max(slot, std::min(slot + gather - 1, pacer.lastDueBy(end - 1)));
                expected = std::max(expected, pacer.due(awaited));
                n = pacer.waitFor(awaited, slot + most - 1) - slot + 1;
            }
            // All datagrams of a pass leave in one call, so one clock reading is the send time of each:
            // a reading per datagram cost the unpaced sender a seventh of its time on a virtual clock.
            const std::int64_t now = clock_();
            if (over(now)) return lastWord(batch, slot, now, now - expected);
            for (std::int64_t i = 0; i < n; ++i)
                stamp(count_ + i, now,
                      batch.slot(static_cast<std::size_t>(i)).first(TUDPPayloadHeader::kSize));
            lastSend_ = now;  // a sender held off from here on is late from here on
            count_ += static_cast<std::int64_t>(sink_.sendLoad(batch, static_cast<std::size_t>(n)));
            slot += n;
        }
    }

    // Datagrams a paced pass waits for. Where the burst goes as segmented runs, a whole run: a pass
    // sends what fell due since the last, which at 20 Gbit/s came to runs of 8 to 11 datagrams, and
    // a receiver takes each run its host merged as one buffer at about the cost of a full one (its
    // reader then needed most of a processor at 20 Gbit/s on loopback and lost datagrams whenever it
    // was held off a moment). A whole run (at most 64 datagrams, less than 4 us apart where the burst
    // segments) is due within 256 us. Slower bursts send each datagram as it falls due.
    std::int64_t PacedRun(const DatagramBatch& batch, std::int64_t most) const {
        if (!SegmentsBurst(p_.datagramSize, p_.rateMbit)) return 1;
        return std::clamp(static_cast<std::int64_t>(batch.runLength()), std::int64_t{1}, most);
    }

    // A sender held off the processor across its burst's end sent nothing meanwhile, and its receiver,
    // having heard nothing after its window closed, would take it to have gone on sending at its pace and
    // count all of that as lost. One datagram with the next number, sent as soon as the sender runs again,
    // tells the receiver how far the sender got. Not after a burst that ended on time or was stopped.
    void lastWord(DatagramBatch& batch, std::int64_t slot, std::int64_t now, std::int64_t lateTicks) {
        if (slot == 0 || lateTicks <= kStallTicks || stop_.stop_requested()) return;
        stamp(count_, now, batch.slot(0).first(TUDPPayloadHeader::kSize));
        count_ += static_cast<std::int64_t>(sink_.sendLoad(batch, 1));
    }

    const UdpBurstParams& p_;
    const ThreadStop stop_{p_.stop};
    DatagramSink& sink_;
    TickClock clock_;
    Pacer::WaitFn wait_;
    std::vector<std::uint8_t> buffer_;
    TUDPPayloadHeader header_;
    std::int64_t start_ = 0;
    std::int64_t count_ = 0;
    std::int64_t lastSend_ = 0;  // the stamp of the last load datagram written
};

}  // namespace

double UDPPacingGapUs(std::int32_t datagramSize, std::int64_t rateMbit) {
    if (rateMbit <= 0) return 0;
    return static_cast<double>(datagramSize) * 8 / static_cast<double>(rateMbit);
}

bool SegmentsBurst(std::int32_t datagramSize, std::int64_t rateMbit) {
    return rateMbit <= 0 || UDPPacingGapUs(datagramSize, rateMbit) < kSegmentBelowGapUs;
}

namespace {
// The IP and UDP headers a datagram's payload travels under: 40 + 8 bytes over IPv6, 20 + 8 over IPv4.
constexpr int IpUdpHeaderBytes(bool ipv6) {
    return ipv6 ? 48 : 28;
}
}  // namespace

bool CheckMTUExceeded(const std::string& address, bool ipv6, std::int32_t size) {
    const std::string key = address + (ipv6 ? "/6" : "/4");
    MtuCache& cache = Cache();
    int mtu;
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        const auto it = cache.mtu.find(key);
        if (it != cache.mtu.end()) return it->second > 0 && size + IpUdpHeaderBytes(ipv6) > it->second;
    }
    // The lookup may wait on name resolution; other bursts need not wait behind it.
    mtu = GetRouteMTU(address, ipv6 ? AF_INET6 : AF_INET);
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        if (cache.mtu.size() < kMtuCacheLimit) mtu = cache.mtu.emplace(key, mtu).first->second;
    }
    return mtu > 0 && static_cast<std::int64_t>(size) + IpUdpHeaderBytes(ipv6) > mtu;
}

SocketSink::SocketSink(const UdpBurstParams& params) : peer_(params.peerAddr) {
    fd_ = OpenBurstSocket(params);
    // Segmented, a receiver on this host takes a run as one coalesced buffer (receive offload), so it
    // keeps up with a sender relieved of the per-datagram work.
    segment_ = SegmentsBurst(params.datagramSize, params.rateMbit);
}

bool SocketSink::sendProbe(ConstByteSpan probe) {
    if (::send(fd_.get(), probe.data(), probe.size(), MSG_NOSIGNAL) >= 0) return true;
    if (errno == ECONNREFUSED) throw std::system_error(errno, std::generic_category(), "send to " + peer_);
    return false;
}

std::size_t SocketSink::sendLoad(DatagramBatch& batch, std::size_t n) {
    const int sent = batch.send(fd_.get(), n, segment_);
    if (sent >= 0) return static_cast<std::size_t>(sent);
    if (errno == ECONNREFUSED) throw std::system_error(errno, std::generic_category(), "send to " + peer_);
    return 0;
}

TUDPThread::TUDPThread(UdpBurstParams params, DatagramSink* sink, BurstClock clock)
    : FParams(std::move(params)), FSink(sink), FClock(std::move(clock)) {
    FParams.peerAddr = LowerPeer(std::move(FParams.peerAddr));
    if (FParams.checkMtu)
        FMTUExceeded = CheckMTUExceeded(FParams.peerAddr, FParams.ipv6, FParams.datagramSize);
}

void TUDPThread::Run() noexcept {
    std::int64_t count = 0, elapsedMs = 0;
    try {
        RunSendLoop(count, elapsedMs);
    } catch (const std::exception& e) {
        if (FParams.callback) {
            try {
                FParams.callback(std::string("UDPSender Ex: ") + e.what());
            } catch (...) {
            }
        }
        return;
    } catch (...) {
        if (FParams.callback) {
            try {
                FParams.callback("UDPSender Ex: unknown error");
            } catch (...) {
            }
        }
        return;
    }
    if (!FParams.callback) return;
    // An owner's callback that throws must not take the burst thread down with it.
    try {
        const std::int64_t total = static_cast<std::int64_t>(FParams.datagramSize) * count;
        if (FParams.statsCallback) FParams.statsCallback(total);
        FParams.callback(fmt::format("UDP US to {}, {} p of {} b, {} bytes. TX time = {} ms",
                                     FParams.peerAddr, count, FParams.datagramSize, FormatThousands(total),
                                     elapsedMs));
    } catch (...) {
    }
}

void TUDPThread::RunSendLoop(std::int64_t& c, std::int64_t& elapsedMs) {
    const UdpBurstParams& p = FParams;
    if (p.datagramSize < kUDPMinDatagram || p.datagramSize > kUDPMaxDatagram)
        throw std::invalid_argument(fmt::format("datagram size {} is outside {}..{}", p.datagramSize,
                                                kUDPMinDatagram, kUDPMaxDatagram));
    const TickClock clock = FClock.now ? FClock.now : TickClock(SystemTickClock());
    Pacer::WaitFn wait = FClock.wait;
    if (!wait) {
        if (FClock.now)
            wait = [clock](std::int64_t deadline, std::int64_t) {
                while (clock() < deadline) {
                }
            };
        else
            wait = [](std::int64_t deadline, std::int64_t spin) { WaitUntilTick(deadline, spin); };
    }
    std::unique_ptr<SocketSink> socket;
    if (!FSink) socket = std::make_unique<SocketSink>(p);
    BurstRun burst(p, FSink ? *FSink : *socket, clock, wait);
    c = burst.run();
    elapsedMs = burst.elapsedMs();
}

void TUDPThread::Start(ThreadGroup& group, std::unique_ptr<TUDPThread> burst, BurstPriority priority) {
    // ThreadGroup jobs are copyable functions; the burst itself is shared only with its one thread.
    std::shared_ptr<TUDPThread> owned(std::move(burst));
    group.spawn([owned, priority] {
        if (priority == BurstPriority::RealTime) SetMaxThreadPriority();
        if (owned) owned->Run();
    });
}

}  // namespace kv
