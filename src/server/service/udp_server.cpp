#include "server/service/udp_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "common/protocol.h"
#include "common/receive_stamps.h"
#include "common/socket_utils.h"
#include "common/ticks.h"
#include "common/transfer.h"

namespace kv {
namespace {

constexpr int kReceiveBuffer = 8 * 1024 * 1024;  // a 1-Gbit/s burst must not overflow between reads
constexpr std::size_t kDatagramBuffer = 65536;

}  // namespace

std::optional<SocketError> UdpServer::Start() {
    bindings_[0].family = AF_INET;
    bindings_[1].family = AF_INET6;
    SocketError error;
    for (auto& b : bindings_) {
        b.fd = OpenBoundSocket(b.family, SOCK_DGRAM, env_.config.port, error);
        if (!b.fd) {
            Stop();
            return error;
        }
        int size = kReceiveBuffer;
        // The privileged form lifts the rmem_max cap when allowed; the plain one is capped by it.
        if (setsockopt(b.fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            setsockopt(b.fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        EnableReceiveStamps(b.fd.get());
    }
    stop_.store(false);
    stopEvent_.Clear();
    for (auto& b : bindings_) b.thread = std::thread([this, &b] { ReadLoop(b); });
    active_ = true;
    return std::nullopt;
}

void UdpServer::Stop() {
    stop_.store(true);
    stopEvent_.Signal();
    for (auto& b : bindings_) {
        if (b.thread.joinable()) b.thread.join();
        b.fd.reset();
    }
    active_ = false;
}

void UdpServer::ReadLoop(Binding& b) {
    // Normal priority, as for all work a remote peer drives; the large receive buffer absorbs a burst
    // while the reader waits for a CPU.
    std::vector<std::uint8_t> buffer(kDatagramBuffer);
    while (!stop_.load(std::memory_order_relaxed) && !IsAppTerminating()) {
        pollfd p[2] = {{b.fd.get(), POLLIN, 0}, {stopEvent_.fd(), POLLIN, 0}};
        const int ready = ::poll(p, 2, -1);  // no time-out: idle readers cost nothing
        if (ready <= 0 || (p[1].revents & POLLIN) != 0) continue;
        // Drain what is queued before polling again.
        for (int i = 0; i < 1024; ++i) {
            sockaddr_storage ss{};
            socklen_t len = sizeof ss;
            // The kernel's arrival stamp: a reader that waited to run must not add its wait to the jitter.
            const StampedDatagram d = ReceiveStamped(b.fd.get(), buffer, MSG_DONTWAIT, &ss, &len);
            if (d.size < 0) break;
            const ssize_t n = d.size;
            const std::int64_t arrival = d.arrivalTicks;
            const auto from = AddressFromSockaddr(reinterpret_cast<sockaddr*>(&ss), len);
            if (!from) continue;
            try {
                Dispatch(ConstByteSpan(buffer.data(), static_cast<std::size_t>(n)), *from, arrival);
            } catch (const std::exception& e) {
                if (env_.log.debugEnabled())
                    env_.log.PostDebugLine(std::string("Main UDP srv Ex: ") + e.what());
            }
        }
    }
}

void UdpServer::Dispatch(ConstByteSpan datagram, const IPAddress& from, std::int64_t arrivalTicks) {
    if (datagram.size() < TUDPPayloadHeader::kSize || env_.stopping.load()) return;
    const auto header = TUDPPayloadHeader::decode(datagram);
    auto client = registry_.FindClientForDatagram(header.aGUID, from);
    if (!client) return;
    client->UDPDataArrival(header.aBatch, header.aSeqInBatch, header.aPurpose, arrivalTicks,
                           static_cast<std::int64_t>(datagram.size()), header.aMicroSecOffset);
}

}  // namespace kv
