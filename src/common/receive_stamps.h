// Arrival times of UDP datagrams taken by the kernel when each datagram reached the socket, so that time the
// reading thread spends waiting to run is never seen as jitter of the path. The kernel stamps on the wall
// clock; the tick counter runs on the monotonic clock, so each stamp is moved onto it with an offset between
// the two clocks that is measured now and then (the sample with the tightest bracket wins). A datagram
// without a stamp takes the tick at the read and is counted.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace kv {

// Asks the kernel to stamp every datagram the socket receives. False when the system refuses.
bool EnableReceiveStamps(int fd) noexcept;

// For a connected stream socket: the kernel stamps each segment as it arrives (read with
// ReceiveStampOf) and each send as it leaves for the device. A send's stamp is queued on the socket's
// error queue under the byte offset of its last byte, counted from 0 at this call (ReadTransmitStamp).
// False when the system refuses; receive stamps alone may still be on (then transmit stamps never come).
bool EnableStreamStamps(int fd) noexcept;

// The kernel's receive stamp a recvmsg brought, in wall-clock nanoseconds; 0 when it brought none.
std::int64_t ReceiveStampOf(msghdr& msg) noexcept;

struct TransmitStamp {
    std::uint32_t key = 0;        // byte offset of the send's last byte (see EnableStreamStamps)
    std::int64_t realtimeNs = 0;  // when the kernel handed it to the device
};

// Takes the next message off the socket's error queue without waiting: a transmit stamp (into `stamp`),
// something else (dropped), or nothing once the queue is empty.
enum class ErrorQueueItem { Empty, Stamp, Other };
ErrorQueueItem ReadTransmitStamp(int fd, TransmitStamp& stamp) noexcept;

struct StampedDatagram {
    ssize_t size = -1;  // as recvmsg returns it (the full length with MSG_TRUNC)
    std::int64_t arrivalTicks = 0;
    bool kernelStamp = false;  // false: the tick at the read stands in
    bool truncated = false;    // longer than the buffer
    // With receive offload (UDP_GRO): the size of each datagram the buffer holds, the last one may be
    // shorter (see ForEachDatagram); 0 when the read is one datagram.
    std::size_t segmentSize = 0;
};

// Reads one datagram with recvmsg and gives its arrival tick. `from` and `fromLen` may be null.
StampedDatagram ReceiveStamped(int fd, std::span<std::uint8_t> buffer, int flags,
                               sockaddr_storage* from = nullptr, socklen_t* fromLen = nullptr) noexcept;

// Reads up to `capacity` queued datagrams per call (recvmmsg), each with its own arrival stamp and
// source address, into buffers of `datagramBytes` each. Belongs to one reading thread.
//
// `touchedSlots` of the buffers (at most the capacity) are touched before the first read, so that their
// pages are there when a stream's load comes (a burst's probes come a quarter of a second before it): a
// read that faulted its pages in as it copied ran at a sixth of its speed, on a virtual machine, while
// the first run of a fast stream overflowed the socket's queue. A reader that never reads keeps none.
class StampedReader {
  public:
    StampedReader(std::size_t capacity, std::size_t datagramBytes, std::size_t touchedSlots = 0);
    // How many datagrams were read (0 when none was queued or the read failed), at most `most` (at most
    // the capacity).
    std::size_t read(int fd, int flags, std::size_t most = SIZE_MAX) noexcept;
    // Datagram i of the last read: its figures, bytes and source.
    const StampedDatagram& stamp(std::size_t i) const { return got_[i]; }
    std::span<const std::uint8_t> data(std::size_t i) const;
    const sockaddr_storage& from(std::size_t i) const { return from_[i]; }
    socklen_t fromLength(std::size_t i) const { return messages_[i].msg_hdr.msg_namelen; }

  private:
    std::size_t capacity_;
    std::size_t bytes_;
    std::size_t untouched_;  // slots still to touch before the first read
    // Left uninitialised but for the touched slots: only the pages reads fill are ever touched (a buffer
    // of 64 KB slots read one datagram each stays small).
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::vector<std::uint8_t> control_;
    std::vector<sockaddr_storage> from_;
    std::vector<iovec> vectors_;
    std::vector<mmsghdr> messages_;
    std::vector<StampedDatagram> got_;
};

// Datagrams of this process that came without a kernel stamp.
std::uint64_t MissingReceiveStamps() noexcept;

// The offset between the wall clock and the monotonic clock, in nanoseconds. Each measurement reads
// monotonic, wall, monotonic a few times and keeps the reading whose two monotonic times lie closest
// together; a measurement older than the refresh period is taken again by whichever thread notices.
class ClockOffset {
  public:
    using NsClock = std::function<std::int64_t()>;
    static constexpr std::int64_t kRefreshNs = 1'000'000'000;
    static constexpr int kSamples = 5;

    ClockOffset(NsClock monotonic, NsClock realtime, std::int64_t refreshNs = kRefreshNs);

    // The monotonic time, in nanoseconds, of a wall-clock time in nanoseconds.
    std::int64_t ToMonotonic(std::int64_t realtimeNs);
    // Wall minus monotonic, as last measured (measuring first when it is due).
    std::int64_t Offset();

  private:
    void Measure();

    NsClock monotonic_;
    NsClock realtime_;
    std::int64_t refreshNs_;
    std::atomic<std::int64_t> offsetNs_{0};
    std::atomic<std::int64_t> measuredAt_;
    std::atomic<bool> measured_{false};
};

// The process's one offset between the system's two clocks.
ClockOffset& SystemClockOffset();

// The tick (GetTimerTicks' clock) of a kernel receive stamp.
std::int64_t StampToTicks(std::int64_t realtimeNs) noexcept;

}  // namespace kv
