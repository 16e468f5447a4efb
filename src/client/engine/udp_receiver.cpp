#include "client/engine/udp_receiver.h"

#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>

#include "common/app_stop.h"
#include "common/processor_apart.h"
#include "common/receive_stamps.h"
#include "common/socket_utils.h"
#include "common/ticks.h"
#include "common/udp_segments.h"
#include "common/unique_fd.h"

namespace kv {

namespace {

constexpr std::size_t kReadBatch = 32;  // datagrams per read
// A reader woken this long after its datagrams came was kept off its processor.
constexpr std::int64_t kHeldOffTicks = 2 * kTicksPerMs;

// The bound socket, or an empty one with `err` set to the failing call's errno.
UniqueFd OpenBound(int family, std::uint16_t port, int& err) {
    UniqueFd fd(socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    err = errno;
    if (!fd) return fd;
    const int one = 1;
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (family == AF_INET6) {
        setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_any;
        a->sin6_port = htons(port);
        len = sizeof(sockaddr_in6);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_ANY);
        a->sin_port = htons(port);
        len = sizeof(sockaddr_in);
    }
    int size = kUdpReceiveBufferBytes;
    // The privileged form lifts the rmem_max cap where allowed, as the server's readers do; the plain one
    // is capped by it.
    if (setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0)
        setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    EnableReceiveStamps(fd.get());
    EnableReceiveOffload(fd.get());  // refused: one datagram per read, counted the same
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        err = errno;
        fd.reset();
    }
    return fd;
}

}  // namespace

UdpReceiver::UdpReceiver(std::function<void(std::uint64_t, std::int64_t)> firstLoad,
                         std::atomic<std::int64_t>* activity)
    : firstLoad_(std::move(firstLoad)), activity_(activity) {
    wakeFd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

UdpReceiver::~UdpReceiver() {
    thread_.request_stop();
    const std::uint64_t one = 1;
    if (wakeFd_) [[maybe_unused]]
        auto r = write(wakeFd_.get(), &one, sizeof(one));
    if (thread_.joinable()) thread_.join();
}

std::uint16_t UdpReceiver::bind(int first, int last) {
    if (bound()) return port_;
    first = std::max(first, 1);
    last = std::min(last, 65535);
    for (int p = first; p <= last; ++p) {
        int err = 0;
        UniqueFd fd4 = OpenBound(AF_INET, static_cast<std::uint16_t>(p), err);
        if (!fd4) continue;
        UniqueFd fd6 = OpenBound(AF_INET6, static_cast<std::uint16_t>(p), err);
        if (!fd6 && err != EAFNOSUPPORT && err != EADDRNOTAVAIL) continue;  // taken on IPv6: next port
        fd4_ = std::move(fd4);
        fd6_ = std::move(fd6);
        port_ = static_cast<std::uint16_t>(p);
        thread_ = std::jthread([this](std::stop_token stop) { execute(stop); });
        return port_;
    }
    throw std::runtime_error("No available ports in the specified range.");
}

void UdpReceiver::newSession(std::uint32_t sessionId, const std::string& serverAddress) {
    std::lock_guard lock(mutex_);
    sessionId_ = sessionId;
    lastBatch_ = 0;
    armed_ = false;
    checkSource_ = !serverAddress.empty();
    server_ = ParseIPAddress(serverAddress);  // none from a text that is no address: nothing counts
    serverPort_ = 0;
}

void UdpReceiver::arm(std::uint64_t gen) {
    std::lock_guard lock(mutex_);
    armed_ = true;
    gen_ = gen;
    armedBytes_ = 0;
    serverPort_ = 0;
    portFromBatch_ = lastBatch_ + 1;
}

bool UdpReceiver::fromServer(const IPAddress& address) const {
    if (!server_ || address.family != server_->family || address.bytes != server_->bytes) return false;
    // A link-local server is the same host on the interface its connection uses.
    return address.scope == 0 || server_->scope == 0 || address.scope == server_->scope;
}

bool UdpReceiver::takePort(std::uint16_t port, std::int32_t batch) {
    if (serverPort_ == 0) {
        if (batch < portFromBatch_) return false;  // a straggler of an earlier burst names no port
        serverPort_ = port;
    }
    return port == serverPort_;
}

void UdpReceiver::disarm() {
    std::lock_guard lock(mutex_);
    armed_ = false;
}

std::int64_t UdpReceiver::loadBytes() const {
    std::lock_guard lock(mutex_);
    return armedBytes_;
}

void UdpReceiver::closeWindow(std::int64_t closeTick) {
    {
        std::lock_guard lock(mutex_);
        tally_.close(closeTick);
    }
    drain_.ask();
}

bool UdpReceiver::windowDrained() {
    std::int64_t due = 0;
    {
        std::lock_guard lock(mutex_);
        due = tally_.drainTick();
    }
    if (drain_.hasPassed(due)) return true;
    drain_.ask();
    return false;
}

UdpBurstFigures UdpReceiver::snapshot(std::int64_t closeTick) const {
    std::lock_guard lock(mutex_);
    return tally_.figures(closeTick);
}

void UdpReceiver::handleRead(ConstByteSpan copied, std::int64_t length, std::size_t segmentSize,
                             std::int64_t arrivalTick, const DatagramSource& from) {
    Announcement announce;
    {
        std::lock_guard lock(mutex_);
        takeRead(copied, length, segmentSize, arrivalTick, &from, announce);
    }
    announceFirstLoad(announce);
}

void UdpReceiver::handleRead(ConstByteSpan copied, std::int64_t length, std::size_t segmentSize,
                             std::int64_t arrivalTick) {
    Announcement announce;
    {
        std::lock_guard lock(mutex_);
        takeRead(copied, length, segmentSize, arrivalTick, nullptr, announce);
    }
    announceFirstLoad(announce);
}

void UdpReceiver::takeRead(ConstByteSpan copied, std::int64_t length, std::size_t segmentSize,
                           std::int64_t arrivalTick, const DatagramSource* from, Announcement& announce) {
    if (IsAppTerminating()) return;
    // Every datagram of one read came from one sender, so its address is weighed once per read: at
    // loopback rates a check per datagram costs the reader a share it needs to keep up.
    const bool checkPort = from != nullptr && checkSource_;
    if (checkPort && !fromServer(from->address)) return;
    const std::uint16_t* port = checkPort ? &from->port : nullptr;
    ForEachDatagram(copied, length, segmentSize,
                    [&](const DatagramPiece& p) { take(p.head, p.length, arrivalTick, port, announce); });
}

void UdpReceiver::announceFirstLoad(const Announcement& announce) {
    // The window's timer runs from when the first load datagram was handled.
    if (announce.due && firstLoad_) firstLoad_(announce.gen, GetTimerTicks() / kTicksPerMs);
}

void UdpReceiver::handleDatagram(ConstByteSpan data, std::int64_t arrivalTick) {
    handle(data, static_cast<std::int64_t>(data.size()), arrivalTick, nullptr);
}

void UdpReceiver::handleDatagram(ConstByteSpan data, std::int64_t length, std::int64_t arrivalTick) {
    handle(data, length, arrivalTick, nullptr);
}

void UdpReceiver::handleDatagram(ConstByteSpan data, std::int64_t arrivalTick, const DatagramSource& from) {
    handle(data, static_cast<std::int64_t>(data.size()), arrivalTick, &from);
}

void UdpReceiver::handle(ConstByteSpan data, std::int64_t length, std::int64_t arrivalTick,
                         const DatagramSource* from) {
    Announcement announce;
    {
        std::lock_guard lock(mutex_);
        takeRead(data, length, 0, arrivalTick, from, announce);
    }
    announceFirstLoad(announce);
}

void UdpReceiver::take(ConstByteSpan data, std::int64_t length, std::int64_t arrivalTick,
                       const std::uint16_t* port, Announcement& announce) {
    if (data.size() < TUDPPayloadHeader::kSize) return;
    const TUDPPayloadHeader h = TUDPPayloadHeader::decode(data);
    if (!armed_ || h.aGUID == 0 || h.aGUID != sessionId_) return;
    if (port != nullptr && !takePort(*port, h.aBatch)) return;
    if (activity_) activity_->store(arrivalTick / kTicksPerMs, std::memory_order_relaxed);
    if (h.aBatch > lastBatch_) {
        lastBatch_ = h.aBatch;
        tally_.reset();
    }
    if (h.aBatch != lastBatch_) return;  // an older burst
    const auto sentUs = static_cast<double>(h.aMicroSecOffset);
    if (h.aPurpose == PurposeJitter) {
        tally_.probe(h.aSeqInBatch, sentUs, arrivalTick);
    } else if (h.aPurpose == PurposeThroughput) {
        const std::int64_t before = tally_.bytes();
        if (tally_.load(h.aSeqInBatch, sentUs, arrivalTick, length)) {
            announce.due = true;
            announce.gen = gen_;
        }
        armedBytes_ += tally_.bytes() - before;
    }
}

void UdpReceiver::execute(std::stop_token stop) {
    // The burst that feeds this thread is sent at the highest round-robin priority; the woken reader
    // must not wait behind ordinary work (or behind that sender on its own processor) while the receive
    // queue overflows. Where the system refuses, the thread keeps normal scheduling.
    SetMaxThreadPriority();
    // Each read takes what is queued, up to a batch, every datagram with its own arrival stamp; fewer
    // per call while they come coalesced, as each buffer then holds a run of them.
    StampedReader reader(kReadBatch, kCoalescedBufferBytes, kCoalescedReadBatch);
    PassRest rest;
    ProcessorApart apart;
    while (!stop.stop_requested()) {
        pollfd fds[4] = {{fd4_.get(), POLLIN, 0},
                         {fd6_.get(), POLLIN, 0},
                         {wakeFd_.get(), POLLIN, 0},
                         {drain_.wakeFd(0), POLLIN, 0}};
        const std::int64_t polled = GetTimerTicks();
        const int ready = poll(fds, 4, 1000);
        if (ready == 0) apart.reset();  // a second without a datagram: the burst and its sender are gone
        if (ready <= 0) continue;
        if (fds[2].revents & POLLIN) continue;            // the end of the program
        if (fds[3].revents & POLLIN) drain_.takeWake(0);  // a closing window asks for a pass
        // A pass that ends on empty sockets has handed on everything queued when it began.
        const std::int64_t began = GetTimerTicks();
        std::size_t datagrams = 0;
        std::int64_t oldest = 0;
        const bool drained = drainOnce(reader, datagrams, oldest);
        // Woken long after its datagrams came while it waited in poll (not while it was busy reading
        // or resting): it woke beside a thread that kept the processor.
        if (oldest != 0 && began - std::max(oldest, polled) > kHeldOffTicks) apart.from(sched_getcpu());
        if (!drained) continue;
        drain_.passed(0, began);
        rest.after(datagrams, coalesced_, {fd4_.get(), fd6_.get()}, {wakeFd_.get(), drain_.wakeFd(0)});
    }
}

bool UdpReceiver::drainOnce(StampedReader& reader, std::size_t& datagrams, std::int64_t& oldest) {
    bool empty = true;
    for (const UniqueFd* fd : {&fd4_, &fd6_}) {
        if (!*fd) continue;
        bool drained = false;
        for (int n = 0; n < 64 && !drained; ++n) {  // bounded so both families get their turn
            // The kernel's arrival stamps: time this thread waited to run is not jitter of the path.
            // MSG_TRUNC: each read's whole length, even where the buffer held less of it.
            const std::size_t asked = batch_;
            const std::size_t got = reader.read(fd->get(), MSG_DONTWAIT | MSG_TRUNC, asked);
            drained = got == 0;
            if (got > 0) coalesced_ = false;
            // One lock for all that one call brought: a crowd of datagrams, not of lock round trips.
            Announcement announce;
            {
                std::lock_guard lock(mutex_);
                for (std::size_t k = 0; k < got; ++k) {
                    DatagramSource from;
                    const auto address = AddressFromSockaddr(
                        reinterpret_cast<const sockaddr*>(&reader.from(k)), reader.fromLength(k), &from.port);
                    if (!address) continue;
                    from.address = *address;
                    const StampedDatagram& d = reader.stamp(k);
                    if (oldest == 0 && d.kernelStamp) oldest = d.arrivalTicks;
                    coalesced_ = coalesced_ || d.segmentSize > 0;
                    const auto size = static_cast<std::size_t>(std::max<ssize_t>(d.size, 0));
                    datagrams += d.segmentSize > 0 ? (size + d.segmentSize - 1) / d.segmentSize : 1;
                    takeRead(reader.data(k), d.size, d.segmentSize, d.arrivalTicks, &from, announce);
                }
            }
            batch_ = NextReadBatch(asked, got, coalesced_);
            announceFirstLoad(announce);
        }
        empty = empty && drained;
    }
    return empty;
}

}  // namespace kv
