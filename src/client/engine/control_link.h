// The control connection once it stands. The engine reads and writes the socket itself rather than
// through a buffered socket class, so that the round trip of a ping is what the wire saw: each frame
// read comes with the kernel's stamp of the segment that completed it, and a send asked to be timed
// keeps its departure (the kernel's transmit stamp, or the tick taken just before the send when the
// kernel gives none). The time the event loop takes to get round to the socket is never part of it.
//
// Connecting is not done here: whoever connects hands the connected descriptor over (adopt).
//
// Threads: lives on the thread that creates it (the engine's main thread); its socket notifiers call
// back there. Callbacks may close the link or adopt another descriptor: the read loop notices.
#pragma once

#include <QSocketNotifier>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/bytes.h"
#include "common/protocol.h"
#include "common/unique_fd.h"

namespace kv {

class ControlLink {
  public:
    struct Callbacks {
        // One complete 64-byte frame and the tick (GetTimerTicks' clock) at which its last byte arrived.
        std::function<void(const Frame& frame, std::int64_t arrivalTicks)> frame;
        // The peer closed the connection or it broke; the link is already closed.
        std::function<void()> closed;
    };

    explicit ControlLink(Callbacks callbacks);
    ~ControlLink();
    ControlLink(const ControlLink&) = delete;
    ControlLink& operator=(const ControlLink&) = delete;

    // Takes over a connected stream socket (made non-blocking here). `early` holds bytes already read
    // from it by whoever connected; they are framed first. A link still open is closed first.
    void adopt(UniqueFd fd, ConstByteSpan early = {});
    bool isOpen() const { return fd_.valid(); }
    int descriptor() const { return fd_.get(); }

    // Sends the bytes (what the kernel cannot take at once goes out when the socket is writable).
    // False when the link is closed or broken. timed: keep this send's departure (departureTicks).
    bool send(ConstByteSpan bytes, bool timed = false);
    // Departure of the last timed send, as close to the wire as the kernel reports it; none when no
    // timed send went out on this connection.
    std::optional<std::int64_t> departureTicks();

    // Sends what is still queued if the socket takes it now, then closes (the peer sees an orderly end).
    void close();
    // Closes at once, dropping what is queued.
    void abort();

    // Counters for tests and traces: timed sends whose departure came from the kernel's transmit
    // stamp, and frames whose arrival came from the kernel's receive stamp.
    std::uint64_t kernelDepartures() const { return kernelDepartures_; }
    std::uint64_t kernelArrivals() const { return kernelArrivals_; }

  private:
    void onReadable();
    void onWritable();
    void drainErrorQueue();
    void flush();
    void shut(bool notify);

    Callbacks cb_;
    UniqueFd fd_;
    std::unique_ptr<QSocketNotifier> readNotifier_, writeNotifier_;
    std::uint64_t generation_ = 0;  // bumped whenever the descriptor goes or changes

    Frame partial_{};
    std::size_t partialBytes_ = 0;
    std::vector<std::uint8_t> queued_;  // bytes the kernel did not take yet
    std::uint64_t bytesSent_ = 0;       // since adopt: the key of transmit stamps
    bool stampsOn_ = false;

    // The last timed send.
    bool timedPending_ = false;
    std::uint32_t timedKey_ = 0;
    bool timedKeyValid_ = false;
    std::int64_t timedBeforeTicks_ = 0;
    std::int64_t timedKernelTicks_ = 0;  // 0 until its transmit stamp came

    std::uint64_t kernelDepartures_ = 0;
    std::uint64_t kernelArrivals_ = 0;
};

}  // namespace kv
