// The order in which UDP download bursts that cost a core each may start: at most `slots` send at once,
// first come first served, and none waits longer than `maxWaitMs`. The client gives up on a download
// whose first datagram has not come 4 s after it asked, and would read a burst that starts later as
// all lost; so a burst that has waited its longest starts even when every slot is taken (over the
// limit), and a crowd is spread over that wait rather than measured as false loss.
//
// No threads and no clock of its own: the caller passes the time (ms of a monotonic clock) and
// serialises calls (UdpBurstLimiter does both).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace kv {

class UdpBurstQueue {
  public:
    using Ticket = std::uint64_t;
    struct Start {
        std::int64_t waitedMs = 0;
        std::int32_t running = 0;  // bursts sending once this one has started, itself included
        bool overLimit = false;    // it started because it had waited its longest, with no slot free
    };

    UdpBurstQueue(std::int32_t slots, std::int64_t maxWaitMs);

    Ticket Enqueue(std::int64_t nowMs);
    // Starts the ticket's burst when a slot is free and no earlier request still waits, or when it has
    // waited maxWaitMs; nullopt while it must wait (or when the ticket is not waiting at all).
    std::optional<Start> TryStart(Ticket ticket, std::int64_t nowMs);
    // The request is withdrawn before its burst started.
    void Cancel(Ticket ticket);
    // A started burst has ended.
    void Finish();

    std::int32_t slots() const { return slots_; }
    std::int32_t running() const { return running_; }
    std::size_t waiting() const { return waiting_.size(); }

  private:
    struct Waiting {
        Ticket ticket;
        std::int64_t sinceMs;
    };
    const std::int32_t slots_;
    const std::int64_t maxWaitMs_;
    std::deque<Waiting> waiting_;  // in order of arrival
    std::int32_t running_ = 0;
    Ticket next_ = 1;
};

}  // namespace kv
