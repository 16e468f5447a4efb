#include "common/receive_stamps.h"

#include <time.h>

#include <cstring>
#include <limits>

#include "common/ticks.h"

namespace kv {
namespace {

std::atomic<std::uint64_t> missingStamps{0};

std::int64_t ClockNs(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// The SCM_TIMESTAMPNS stamp of a received message, in wall-clock nanoseconds; 0 when there is none.
std::int64_t StampOf(msghdr& msg) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec ts{};
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
    }
    return 0;
}

}  // namespace

ClockOffset::ClockOffset(NsClock monotonic, NsClock realtime, std::int64_t refreshNs)
    : monotonic_(std::move(monotonic)), realtime_(std::move(realtime)), refreshNs_(refreshNs) {
    const std::int64_t now = monotonic_();
    measuredAt_.store(now);
    Measure();
}

void ClockOffset::Measure() {
    std::int64_t bestBracket = std::numeric_limits<std::int64_t>::max();
    std::int64_t best = offsetNs_.load(std::memory_order_relaxed);
    for (int i = 0; i < kSamples; ++i) {
        const std::int64_t before = monotonic_();
        const std::int64_t wall = realtime_();
        const std::int64_t after = monotonic_();
        if (after - before < bestBracket) {
            bestBracket = after - before;
            best = wall - (before + (after - before) / 2);
        }
    }
    offsetNs_.store(best, std::memory_order_release);
}

std::int64_t ClockOffset::Offset() {
    const std::int64_t now = monotonic_();
    std::int64_t at = measuredAt_.load(std::memory_order_acquire);
    // One thread wins the claim and measures; the others go on with the offset they have.
    if (now - at >= refreshNs_ && measuredAt_.compare_exchange_strong(at, now)) Measure();
    return offsetNs_.load(std::memory_order_acquire);
}

std::int64_t ClockOffset::ToMonotonic(std::int64_t realtimeNs) {
    return realtimeNs - Offset();
}

ClockOffset& SystemClockOffset() {
    static ClockOffset offset([] { return ClockNs(CLOCK_MONOTONIC); },
                              [] { return ClockNs(CLOCK_REALTIME); });
    return offset;
}

std::int64_t StampToTicks(std::int64_t realtimeNs) noexcept {
    return SystemClockOffset().ToMonotonic(realtimeNs) / 100;
}

bool EnableReceiveStamps(int fd) noexcept {
    const int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
}

namespace {

// recvmsg with room for a stamp; stamp is the kernel's wall-clock time in nanoseconds, 0 when none came.
ssize_t ReceiveWithStamp(int fd, iovec iov, int flags, msghdr& msg, std::int64_t& stamp) noexcept {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec)) + 64];
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &msg, flags);
    stamp = n >= 0 ? StampOf(msg) : 0;
    return n;
}

}  // namespace

StampedDatagram ReceiveStamped(int fd, std::span<std::uint8_t> buffer, int flags, sockaddr_storage* from,
                               socklen_t* fromLen) noexcept {
    msghdr msg{};
    msg.msg_name = from;
    msg.msg_namelen = from != nullptr ? sizeof(sockaddr_storage) : 0;
    std::int64_t stamp = 0;
    StampedDatagram d;
    d.size = ReceiveWithStamp(fd, iovec{buffer.data(), buffer.size()}, flags, msg, stamp);
    if (d.size < 0) return d;
    if (fromLen != nullptr) *fromLen = msg.msg_namelen;
    d.truncated = (msg.msg_flags & MSG_TRUNC) != 0;
    d.kernelStamp = stamp != 0;
    if (d.kernelStamp) {
        d.arrivalTicks = StampToTicks(stamp);
    } else {
        d.arrivalTicks = GetTimerTicks();
        missingStamps.fetch_add(1, std::memory_order_relaxed);
    }
    return d;
}

StampedRead ReceiveStampedStream(int fd, void* into, std::size_t len, int flags) noexcept {
    msghdr msg{};
    std::int64_t stamp = 0;
    StampedRead r;
    r.size = ReceiveWithStamp(fd, iovec{into, len}, flags, msg, stamp);
    if (r.size >= 0) r.arrivalTicks = stamp != 0 ? StampToTicks(stamp) : GetTimerTicks();
    return r;
}

std::uint64_t MissingReceiveStamps() noexcept {
    return missingStamps.load(std::memory_order_relaxed);
}

}  // namespace kv
