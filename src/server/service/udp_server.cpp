#include "server/service/udp_server.h"

#include <linux/filter.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "common/app_stop.h"
#include "common/error_text.h"
#include "common/protocol.h"
#include "common/receive_stamps.h"
#include "common/socket_utils.h"
#include "common/ticks.h"
#include "common/udp_segments.h"

namespace kv {
namespace {

// A batched loopback burst must not overflow between reads. Each socket of a group has all of it: one
// burst goes to one socket, and only queued datagrams take memory (the system's UDP limit bounds them).
constexpr int kReceiveBuffer = 32 * 1024 * 1024;
// Without receive offload only the header is read: with MSG_TRUNC the kernel gives the full length and
// copies no more, so a 64 KB datagram costs the reader what a small one does, and a crowd of bursts cannot
// leave the queue full of datagrams nobody waits for while fresh bursts are dropped at its tail.
constexpr std::size_t kHeaderBuffer = 64;
constexpr std::size_t kReadBatch = 32;  // datagrams per read
// With it, a read is a run of datagrams, each with its own header: the whole buffer is read, fewer of
// them per call while they come coalesced (NextReadBatch).

}  // namespace

bool SteerBySourceAddress(int fd, int family, std::uint32_t sockets) {
    // The address's last 32 bits: IPv4's source at 12 in its header, IPv6's ends at 24.
    const std::uint32_t at = static_cast<std::uint32_t>(SKF_NET_OFF) + (family == AF_INET6 ? 20 : 12);
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, at),
        BPF_STMT(BPF_ALU | BPF_MUL | BPF_K, 2654435761u),  // neighbouring addresses to far-apart readers
        BPF_STMT(BPF_ALU | BPF_RSH | BPF_K, 16),
        BPF_STMT(BPF_ALU | BPF_MOD | BPF_K, sockets),
        BPF_STMT(BPF_RET | BPF_A, 0),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    return setsockopt(fd, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program) == 0;
}

Result<void, SocketError> UdpServer::Start() {
    const auto perFamily = static_cast<std::size_t>(env_.udpReadersPerFamily);
    bindings_.clear();
    bindings_.resize(2 * perFamily);
    for (std::size_t i = 0; i < bindings_.size(); ++i) {
        auto& b = bindings_[i];
        b.family = i < perFamily ? AF_INET : AF_INET6;
        // A lone socket shares its port with no one.
        auto opened = OpenBoundSocket(b.family, SOCK_DGRAM, env_.config.port, perFamily > 1);
        if (!opened) {
            Stop();
            return opened.error();
        }
        b.fd = std::move(opened).value();
        int size = kReceiveBuffer;
        // The privileged form lifts the rmem_max cap when allowed; the plain one is capped by it.
        if (setsockopt(b.fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            setsockopt(b.fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        EnableReceiveStamps(b.fd.get());
        b.offload = EnableReceiveOffload(b.fd.get());  // refused: one datagram per read, counted the same
        if (perFamily > 1 && i % perFamily == 0 &&
            !SteerBySourceAddress(b.fd.get(), b.family, static_cast<std::uint32_t>(perFamily)) &&
            env_.log.debugEnabled())
            env_.log.PostDebugLine("UDP readers steered by the kernel's own hash: " + ErrorText(errno));
    }
    stopEvent_.Clear();
    for (std::size_t i = 0; i < bindings_.size(); ++i)
        bindings_[i].thread = std::jthread([this, i](const std::stop_token& own) {
            const ThreadStop stop(own);
            ReadLoop(bindings_[i], i, stop.token());
        });
    active_ = true;
    return {};
}

void UdpServer::Stop() {
    for (auto& b : bindings_) b.thread.request_stop();
    for (auto& b : bindings_) {
        if (b.thread.joinable()) b.thread.join();
        b.fd.reset();
    }
    active_ = false;
}

void UdpServer::ReadLoop(Binding& b, std::size_t index, std::stop_token stop) {
    const std::stop_callback wake(stop, [this] { stopEvent_.Signal(); });
    // Normal priority, as for all work a remote peer drives; the large receive buffer absorbs a burst
    // while the reader waits for a CPU.
    StampedReader reader(b.offload ? kSingleReadBatch : kReadBatch,
                         b.offload ? kCoalescedBufferBytes : kHeaderBuffer,
                         b.offload ? kCoalescedReadBatch : 0);
    Run run;
    PassRest rest;
    while (!stop.stop_requested()) {
        pollfd p[3] = {
            {b.fd.get(), POLLIN, 0}, {stopEvent_.fd(), POLLIN, 0}, {env_.udpDrain.wakeFd(index), POLLIN, 0}};
        const int ready = ::poll(p, 3, -1);  // no time-out: idle readers cost nothing
        if (ready <= 0 || (p[1].revents & POLLIN) != 0) continue;
        if ((p[2].revents & POLLIN) != 0) env_.udpDrain.takeWake(index);  // a closing burst asks for a pass
        // A pass that ends on an empty socket has handed on everything queued when it began.
        const std::int64_t began = GetTimerTicks();
        std::size_t datagrams = 0;
        if (!DrainOnce(b, reader, run, datagrams)) continue;
        env_.udpDrain.passed(index, began);
        rest.after(datagrams, b.coalesced, {b.fd.get()}, {stopEvent_.fd(), env_.udpDrain.wakeFd(index)});
    }
}

bool UdpServer::DrainOnce(Binding& b, StampedReader& reader, Run& run, std::size_t& datagrams) {
    // The looked-up client holds for this pass only, so a client that leaves is let go within one wake-up.
    DispatchCache cache;
    for (int i = 0; i < 64; ++i) {
        // The kernel's arrival stamps: a reader that waited to run must not add its wait to the jitter.
        const std::size_t asked = b.offload ? b.batch : kReadBatch;
        const std::size_t got = reader.read(b.fd.get(), MSG_DONTWAIT | MSG_TRUNC, asked);
        if (got == 0) {
            b.batch = kCoalescedReadBatch;
            return true;
        }
        b.coalesced = false;
        for (std::size_t k = 0; k < got; ++k) {
            UdpSource from;
            const auto address = AddressFromSockaddr(reinterpret_cast<const sockaddr*>(&reader.from(k)),
                                                     reader.fromLength(k), &from.port);
            if (!address) continue;
            from.address = *address;
            const StampedDatagram& d = reader.stamp(k);
            b.coalesced = b.coalesced || d.segmentSize > 0;
            ForEachDatagram(reader.data(k), d.size, d.segmentSize, [&](const DatagramPiece& piece) {
                Take(piece.head, piece.length, from, d.arrivalTicks, run, cache);
                ++datagrams;
            });
        }
        b.batch = NextReadBatch(asked, got, b.coalesced);
        // Handed on before the next read: a run never waits on the socket.
        HandOn(run, cache);
    }
    return false;  // still more queued: the next pass goes on with it
}

void UdpServer::Dispatch(ConstByteSpan datagram, const UdpSource& from, std::int64_t arrivalTicks) {
    DispatchRead(datagram, static_cast<std::int64_t>(datagram.size()), 0, from, arrivalTicks);
}

void UdpServer::DispatchRead(ConstByteSpan copied, std::int64_t length, std::size_t segmentSize,
                             const UdpSource& from, std::int64_t arrivalTicks) {
    DispatchCache cache;
    Run run;
    ForEachDatagram(copied, length, segmentSize, [&](const DatagramPiece& piece) {
        Take(piece.head, piece.length, from, arrivalTicks, run, cache);
    });
    HandOn(run, cache);
}

void UdpServer::Take(ConstByteSpan head, std::int64_t length, const UdpSource& from,
                     std::int64_t arrivalTicks, Run& run, DispatchCache& cache) {
    if (head.size() < TUDPPayloadHeader::kSize ||
        length < static_cast<std::int64_t>(TUDPPayloadHeader::kSize))
        return;
    const auto header = TUDPPayloadHeader::decode(head);
    if (header.aGUID == 0) return;
    if (!run.continues(header.aGUID, from)) {
        HandOn(run, cache);
        run.start(header.aGUID, from);
    }
    run.add(UdpArrival{header.aBatch, header.aSeqInBatch, header.aPurpose, header.aMicroSecOffset,
                       arrivalTicks, length});
}

void UdpServer::HandOn(Run& run, DispatchCache& cache) {
    if (run.empty()) return;
    if (env_.stopping.load(std::memory_order_relaxed)) return run.clear();
    // A burst is a run of one sender's datagrams: its client (or its absence) is looked up once.
    if (!cache.valid || run.id() != cache.id || !(run.from().address == cache.from)) {
        cache.client = registry_.FindClientForDatagram(run.id(), run.from().address);
        cache.id = run.id();
        cache.from = run.from().address;
        cache.valid = true;
    }
    try {
        if (cache.client) cache.client->UDPDataArrivals(run.items(), run.from());
    } catch (const std::exception& e) {
        if (env_.log.debugEnabled()) env_.log.PostDebugLine(std::string("Main UDP srv Ex: ") + e.what());
    }
    run.clear();
}

}  // namespace kv
