/*
 * Reads UDP datagrams and stream send stamps together with the kernel's times for them, and turns
 * those wall-clock nanoseconds into monotonic ticks. ClockOffset holds wall minus monotonic,
 * measured from several bracketed samples and taken again by the first caller that finds it older
 * than the refresh period; SystemClockOffset is the instance StampToTicks uses. ReceiveStamped
 * reads one datagram with recvmsg, while StampedReader keeps per-slot buffers, addresses and
 * control areas and fills them with recvmmsg. Both hand each message to Stamped, which falls back
 * to the read tick and counts the datagram when no kernel stamp came.
 */
#include "common/receive_stamps.h"

#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "common/ticks.h"

namespace kv {
namespace {

// Process-wide tally of datagrams given the read tick instead of a kernel stamp, raised in Stamped
// and read by MissingReceiveStamps.
std::atomic<std::uint64_t> missingStamps{0};

std::int64_t ClockNs(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t Nanoseconds(const timespec& ts) {
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// The software stamp of an SCM_TIMESTAMPING message (the first of its three), 0 when it is not set.
std::int64_t SoftwareStampOf(const cmsghdr* c) {
    scm_timestamping stamps{};
    std::memcpy(&stamps, CMSG_DATA(c), sizeof stamps);
    return Nanoseconds(stamps.ts[0]);
}

// The SCM_TIMESTAMPNS stamp of a received message (or the software one of SCM_TIMESTAMPING), in
// wall-clock nanoseconds; 0 when there is none.
std::int64_t StampOf(msghdr& msg) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET) continue;
        // The first SOL_SOCKET stamp message found is used, whichever of the two kinds it is.
        if (c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec ts{};
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            return Nanoseconds(ts);
        }
        if (c->cmsg_type == SCM_TIMESTAMPING) return SoftwareStampOf(c);
    }
    return 0;
}

}  // namespace

ClockOffset::ClockOffset(NsClock monotonic, NsClock realtime, std::int64_t refreshNs)
    : monotonic_(std::move(monotonic)), realtime_(std::move(realtime)), refreshNs_(refreshNs) {
    // measuredAt_ is set before the first measurement, so Offset() does not measure again until
    // refreshNs has passed.
    const std::int64_t now = monotonic_();
    measuredAt_.store(now);
    Measure();
}

void ClockOffset::Measure() {
    std::int64_t bestBracket = std::numeric_limits<std::int64_t>::max();
    // Replaced by the first sample, since any bracket beats the maximum.
    std::int64_t best = offsetNs_.load(std::memory_order_relaxed);
    for (int i = 0; i < kSamples; ++i) {
        const std::int64_t before = monotonic_();
        const std::int64_t wall = realtime_();
        const std::int64_t after = monotonic_();
        if (after - before < bestBracket) {
            bestBracket = after - before;
            // The wall reading is paired with the midpoint of its bracket: before 1000 and after
            // 1040 give midpoint 1020, so the offset is wall minus 1020.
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
    // Function-local static: built once, on first use, with the system clocks.
    static ClockOffset offset([] { return ClockNs(CLOCK_MONOTONIC); },
                              [] { return ClockNs(CLOCK_REALTIME); });
    return offset;
}

std::int64_t StampToTicks(std::int64_t realtimeNs) noexcept {
    // Dividing by 100 turns nanoseconds into the 100 ns ticks, truncating toward zero.
    return SystemClockOffset().ToMonotonic(realtimeNs) / 100;
}

bool EnableReceiveStamps(int fd) noexcept {
    const int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
}

bool EnableStreamStamps(int fd) noexcept {
    // Stamps only (no copy of the data back on the error queue), keyed by byte offset.
    const unsigned flags = SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_TX_SOFTWARE |
                           SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_OPT_ID | SOF_TIMESTAMPING_OPT_TSONLY;
    // When full timestamping is refused, plain receive stamps are still asked for and their result
    // is not reported, so false can leave receive stamps on.
    if (::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) == 0) return true;
    EnableReceiveStamps(fd);
    return false;
}

std::int64_t ReceiveStampOf(msghdr& msg) noexcept {
    return StampOf(msg);
}

ErrorQueueItem ReadTransmitStamp(int fd, TransmitStamp& stamp) noexcept {
    alignas(cmsghdr) char control[512];
    msghdr msg{};
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // Any failure, an empty queue included, reads as Empty.
    if (::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return ErrorQueueItem::Empty;
    std::int64_t when = 0;
    bool sent = false;
    std::uint32_t key = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPING) {
            when = SoftwareStampOf(c);
        } else if ((c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) ||
                   (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR)) {
            sock_extended_err err{};
            std::memcpy(&err, CMSG_DATA(c), sizeof err);
            // Only a software send stamp from the timestamping origin counts; ee_data carries the
            // byte-offset key that SOF_TIMESTAMPING_OPT_ID numbers.
            sent = err.ee_errno == ENOMSG && err.ee_origin == SO_EE_ORIGIN_TIMESTAMPING &&
                   err.ee_info == SCM_TSTAMP_SND;
            key = err.ee_data;
        }
    }
    // A send report without its SCM_TIMESTAMPING time, or anything else off the queue, is Other
    // and leaves `stamp` untouched.
    if (!sent || when == 0) return ErrorQueueItem::Other;
    stamp.key = key;
    stamp.realtimeNs = when;
    return ErrorQueueItem::Stamp;
}

namespace {

// Room for one timespec stamp message, 64 spare bytes, and the int UDP_GRO message.
constexpr std::size_t kControlBytes = CMSG_SPACE(sizeof(timespec)) + 64 + CMSG_SPACE(sizeof(int));

// The gso_size of a coalesced buffer (UDP_GRO), 0 when the read is one datagram.
std::size_t SegmentSizeOf(msghdr& msg) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != IPPROTO_UDP || c->cmsg_type != UDP_GRO) continue;
        int size = 0;
        std::memcpy(&size, CMSG_DATA(c), sizeof size);
        // A non-positive size is taken as no coalescing.
        return size > 0 ? static_cast<std::size_t>(size) : 0;
    }
    return 0;
}

// recvmsg with room for a stamp; stamp is the kernel's wall-clock time in nanoseconds, 0 when none came.
ssize_t ReceiveWithStamp(int fd, iovec iov, int flags, msghdr& msg, std::int64_t& stamp) noexcept {
    alignas(cmsghdr) char control[kControlBytes];
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &msg, flags);
    // Control data is parsed only after a successful read, so a failed read has stamp 0.
    stamp = n >= 0 ? StampOf(msg) : 0;
    return n;
}

// The figures of one received datagram of `size` bytes whose kernel stamp (0: none) is `stamp`.
StampedDatagram Stamped(msghdr& msg, ssize_t size, std::int64_t stamp) {
    StampedDatagram d;
    d.size = size;
    d.truncated = (msg.msg_flags & MSG_TRUNC) != 0;
    d.segmentSize = SegmentSizeOf(msg);
    d.kernelStamp = stamp != 0;
    if (d.kernelStamp) {
        d.arrivalTicks = StampToTicks(stamp);
    } else {
        // The tick at this moment stands in, so the time spent waiting before the read is
        // included.
        d.arrivalTicks = GetTimerTicks();
        missingStamps.fetch_add(1, std::memory_order_relaxed);
    }
    return d;
}

}  // namespace

StampedDatagram ReceiveStamped(int fd, std::span<std::uint8_t> buffer, int flags, sockaddr_storage* from,
                               socklen_t* fromLen) noexcept {
    msghdr msg{};
    msg.msg_name = from;
    // With no address buffer the kernel is given a length of 0, so no address is written.
    msg.msg_namelen = from != nullptr ? sizeof(sockaddr_storage) : 0;
    std::int64_t stamp = 0;
    const ssize_t size = ReceiveWithStamp(fd, iovec{buffer.data(), buffer.size()}, flags, msg, stamp);
    // A failed read returns the default, size -1, and leaves fromLen as it was.
    if (size < 0) return StampedDatagram{};
    if (fromLen != nullptr) *fromLen = msg.msg_namelen;
    return Stamped(msg, size, stamp);
}

// Capacity and slot size are raised to at least 1 and the slots to touch are capped at the
// capacity, so zero arguments still give a usable reader.
StampedReader::StampedReader(std::size_t capacity, std::size_t datagramBytes, std::size_t touchedSlots)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      bytes_(std::max<std::size_t>(datagramBytes, 1)),
      untouched_(std::min(touchedSlots, capacity_)),
      buffer_(new std::uint8_t[capacity_ * bytes_]),
      control_(capacity_ * kControlBytes),
      from_(capacity_),
      vectors_(capacity_),
      messages_(capacity_),
      got_(capacity_) {}

std::size_t StampedReader::read(int fd, int flags, std::size_t most) noexcept {
    if (untouched_ > 0) {
        // Zeroing faults in the pages of the first untouched_ slots once, on the first read;
        // resetting to 0 keeps later reads from paying for it again.
        std::fill_n(buffer_.get(), untouched_ * bytes_, std::uint8_t{0});
        untouched_ = 0;
    }
    // A `most` of 0 still reads one datagram; SIZE_MAX is cut to the capacity.
    const std::size_t count = std::clamp<std::size_t>(most, 1, capacity_);
    for (std::size_t i = 0; i < count; ++i) {
        vectors_[i] = iovec{buffer_.get() + i * bytes_, bytes_};
        msghdr& m = messages_[i].msg_hdr;
        // Every header is rebuilt on each call because recvmmsg writes back the name and control
        // lengths and the flags.
        m = msghdr{};
        m.msg_name = &from_[i];
        m.msg_namelen = sizeof(sockaddr_storage);
        m.msg_iov = &vectors_[i];
        m.msg_iovlen = 1;
        m.msg_control = control_.data() + i * kControlBytes;
        m.msg_controllen = kControlBytes;
        messages_[i].msg_len = 0;
    }
    const int n = ::recvmmsg(fd, messages_.data(), static_cast<unsigned>(count), flags, nullptr);
    // Failure and an empty queue both give 0; got_ then keeps the figures of the previous read.
    if (n <= 0) return 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
        msghdr& m = messages_[i].msg_hdr;
        got_[i] = Stamped(m, messages_[i].msg_len, StampOf(m));
    }
    return static_cast<std::size_t>(n);
}

std::span<const std::uint8_t> StampedReader::data(std::size_t i) const {
    // With MSG_TRUNC the reported size can exceed the slot: 3000 bytes into a 1000-byte slot
    // yields 1000, and a negative size yields an empty span.
    const std::size_t size = std::min(bytes_, static_cast<std::size_t>(std::max<ssize_t>(got_[i].size, 0)));
    return std::span<const std::uint8_t>(buffer_.get() + i * bytes_, size);
}

std::uint64_t MissingReceiveStamps() noexcept {
    return missingStamps.load(std::memory_order_relaxed);
}

}  // namespace kv
