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

#include "common/datagram_batch.h"
#include "common/protocol.h"
#include "common/socket_utils.h"
#include "common/speed_units.h"
#include "common/transfer.h"
#include "common/unique_fd.h"

namespace kv {

namespace {

constexpr std::size_t kMtuCacheLimit = 500;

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

// A UDP socket of the burst's family connected to the peer, marked with the traffic class; `loopback`
// tells whether the peer is this host. The mark is not undone after the burst: it dies with the socket.
UniqueFd OpenBurstSocket(const UdpBurstParams& p, bool& loopback) {
    const std::optional<IPAddress> peer = ResolveHost(p.peerAddr, p.ipv6 ? AF_INET6 : AF_INET);
    if (!peer) throw std::runtime_error("cannot resolve " + p.peerAddr);
    loopback = IsLoopbackAddress(*peer);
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

}  // namespace

double UDPPacingGapUs(std::int32_t datagramSize, std::int64_t rateMbit) {
    if (rateMbit <= 0) return 0;
    return static_cast<double>(datagramSize) * 8 / static_cast<double>(rateMbit);
}

bool CheckMTUExceeded(const std::string& address, bool ipv6, std::int32_t size) {
    const std::string key = address + (ipv6 ? "/6" : "/4");
    MtuCache& cache = Cache();
    int mtu;
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        const auto it = cache.mtu.find(key);
        if (it != cache.mtu.end()) return it->second > 0 && size + (ipv6 ? 48 : 28) > it->second;
    }
    // The lookup may wait on name resolution; other bursts need not wait behind it.
    mtu = GetRouteMTU(address, ipv6 ? AF_INET6 : AF_INET);
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        if (cache.mtu.size() < kMtuCacheLimit) mtu = cache.mtu.emplace(key, mtu).first->second;
    }
    return mtu > 0 && static_cast<std::int64_t>(size) + (ipv6 ? 48 : 28) > mtu;
}

TUDPThread::TUDPThread(UdpBurstParams params, UdpSendHooks hooks)
    : FParams(std::move(params)), FHooks(std::move(hooks)) {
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
    const std::int32_t size = p.datagramSize;
    if (size < kUDPMinDatagram || size > kUDPMaxDatagram)
        throw std::invalid_argument(
            fmt::format("datagram size {} is outside {}..{}", size, kUDPMinDatagram, kUDPMaxDatagram));

    const TickClock clock = FHooks.clock ? FHooks.clock : TickClock(SystemTickClock());
    std::function<void(std::int64_t)> waitUntil = FHooks.waitUntil;
    if (!waitUntil) {
        if (FHooks.clock)
            waitUntil = [&clock](std::int64_t deadline) {
                while (clock() < deadline) {
                }
            };
        else
            waitUntil = WaitUntilTick;
    }

    // Filled once; only the headers are rewritten per datagram.
    std::vector<std::uint8_t> buffer;
    FillRandomBuffer(buffer, std::max(size, kUDPProbeSize));
    std::copy(kDatagramTrailer.begin(), kDatagramTrailer.end(), buffer.begin() + (size - 4));
    const ByteSpan header(buffer.data(), TUDPPayloadHeader::kSize);
    // A replaced single send stands for a socket that takes one datagram per call.
    DatagramBatch batch(static_cast<std::size_t>(size), buffer,
                        FHooks.send && !FHooks.sendBatch ? 1 : DatagramBatch::kMaxDatagrams);

    bool loopback = false;
    const UniqueFd socket = FHooks.send || FHooks.sendBatch ? UniqueFd() : OpenBurstSocket(p, loopback);
    const auto refused = [&] {
        if (errno == ECONNREFUSED)
            throw std::system_error(errno, std::generic_category(), "send to " + p.peerAddr);
    };
    const auto sendProbe = [&]() -> bool {
        const ConstByteSpan probe(buffer.data(), static_cast<std::size_t>(kUDPProbeSize));
        if (FHooks.send) return FHooks.send(probe);
        if (FHooks.sendBatch) return FHooks.sendBatch(std::span<const ConstByteSpan>(&probe, 1)) == 1;
        if (::send(socket.get(), probe.data(), probe.size(), MSG_NOSIGNAL) >= 0) return true;
        refused();
        return false;
    };
    const bool paced = p.rateMbit > 0;
    // Runs cut by the kernel only for an unpaced burst over a real link. A segmented run crosses a
    // virtual link (loopback, veth) as one packet: paced datagrams must meet the path one by one at
    // their times, and a receiver on this host, which shares the processors, falls behind a sender
    // relieved of the per-datagram work and drops more than the burst is worth.
    const bool segment = !paced && !loopback;
    // The load datagrams 0..n-1 of the batch; how many went, in order.
    std::vector<ConstByteSpan> views;
    const auto sendLoad = [&](std::size_t n) -> std::size_t {
        if (FHooks.send && !FHooks.sendBatch) return FHooks.send(batch.slot(0)) ? 1 : 0;
        if (FHooks.sendBatch) {
            views.clear();
            for (std::size_t i = 0; i < n; ++i) views.push_back(batch.slot(i));
            return std::min(n, FHooks.sendBatch(views));
        }
        const int sent = batch.send(socket.get(), n, segment);
        if (sent >= 0) return static_cast<std::size_t>(sent);
        refused();
        return 0;
    };

    Pacer pacer(UDPPacingGapUs(size, p.rateMbit) * kTicksPerUs, 0, clock, waitUntil);
    std::int64_t slot = 0;  // load passes so far: a datagram whose send failed still had its slot
    const std::int64_t start = clock();
    const std::int64_t burstTicks = kUDPBurstMs * kTicksPerMs;
    c = 0;
    TUDPPayloadHeader h;
    h.aBatch = p.batch;
    const auto stamp = [&](std::int64_t now, ByteSpan into) {
        h.aGUID = c == 0 ? 0 : p.id;
        h.aMicroSecOffset =
            static_cast<float>(static_cast<double>(now - start) * 1'000'000 / kTicksPerSecond);
        h.aPurpose = h.aSeqInBatch >= kUDPProbeCount ? PurposeThroughput : PurposeJitter;
        h.encode(into);
    };
    for (;;) {
        const bool load = c >= kUDPProbeCount;
        if (load && paced) {
            if (slot == 0) pacer.start(clock());
            pacer.waitFor(slot);
        }
        // One clock reading per pass serves the loop test and the first header's stamp, which is then
        // the datagram's real send time.
        const std::int64_t passStart = clock();
        if (passStart - start >= burstTicks) break;
        if (IsAppTerminating() || (p.stop && p.stop->load(std::memory_order_relaxed))) break;
        if (!load) {
            h.aSeqInBatch = static_cast<std::int32_t>(c);
            stamp(passStart, header);
            (void)sendProbe();
            ++c;
            waitUntil(clock() + kUDPProbeGapTicks);
            continue;
        }
        // Unpaced: a full batch. Paced: the datagrams due by now, so a sender that fell behind a fast
        // schedule catches up in one call instead of drifting.
        std::size_t n = 1;
        if (!paced)
            n = batch.capacity();
        else
            while (n < batch.capacity() && pacer.due(slot + static_cast<std::int64_t>(n)) <= passStart) ++n;
        // Each datagram is stamped when its header is written, a few nanoseconds apart.
        for (std::size_t i = 0; i < n; ++i) {
            const std::int64_t now = i == 0 ? passStart : clock();
            if (now - start >= burstTicks) {
                n = i;
                break;
            }
            h.aSeqInBatch = static_cast<std::int32_t>(c + static_cast<std::int64_t>(i));
            stamp(now, batch.slot(i).first(TUDPPayloadHeader::kSize));
        }
        c += static_cast<std::int64_t>(sendLoad(n));
        slot += static_cast<std::int64_t>(n);
    }
    elapsedMs = (clock() - start) / kTicksPerMs;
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
