// How far the readers of UDP sockets have got, so that a measurement can close its window and still
// count every datagram that reached a socket before the close, even when the reader had not handed it on
// yet (a reader held off the processor leaves a queue behind it).
//
// A reader says it has passed a tick when it found its socket empty on a pass that began at that tick:
// everything queued before it was read and handed on. A closer asks the readers for a pass (each has a
// wake-up to poll) and waits until all of them have passed the tick it needs.
//
// Threads: passed() and takeWake() on each reader's own thread; ask(), hasPassed() and waitPast() on any.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "common/ticks.h"
#include "common/wake_event.h"

namespace kv {

// A datagram is stamped as it enters the host's receive path, a little before it is queued on its
// socket: a reader that has passed the close by this much has handed on everything stamped before it.
constexpr std::int64_t kDrainLeadTicks = 2 * kTicksPerMs;
// A burst's sender goes on for a few tens of ms past its receiver's close. When nothing of it has come
// after the close, the receiver waits until its readers have passed this much past the close for a sign
// of how far the sender had got: one held off the processor across the close sent nothing meanwhile, and
// sends one datagram as soon as it runs again, which on a busy machine may be hundreds of ms later. Only
// a burst whose tail never came (a cut path, a stalled sender) waits this long.
constexpr std::int64_t kAfterCloseTicks = 500 * kTicksPerMs;

// What a reader does between a pass that ended on empty sockets and its next poll.
// - A pass that found only a few single datagrams lets the next ones gather for a moment: a paced stream
//   then wakes its reader about once a millisecond, not once a datagram, which on a busy machine is what
//   keeps a reader at normal priority up with a stream of 100,000 datagrams a second. The kernel's arrival
//   stamps keep every figure as it was.
// - A pass that found coalesced runs never pauses: that is an unpaced run, which at loopback rates (10 MB
//   a millisecond) would overflow the socket's queue during the pause, however few buffers the pass
//   found. Its reader looks at its sockets again for up to kLingerTicks before it sleeps instead: the next
//   buffer is microseconds away, and falling asleep and being woken for each costs the reader more than
//   reading it, at a rate where it has nothing to spare.
// - A thin pass soon after coalesced runs does not pause either: the runs' sender was held off the
//   processor, or sent the odd datagram on its own, and its next run comes at full speed. A queue of the
//   8 MiB an unprivileged process may have lasts less than a millisecond then. It lingers instead.
// - Any other pass (a full one) goes straight back to the poll.
// Either wait ends at once when one of `wakes` (a stop, a closer's ask) is readable, the linger also when
// one of `sockets` is; what woke it is left for the reader's own poll. At most kMostRestFds descriptors
// in all.
constexpr std::size_t kThinPass = 64;  // datagrams
constexpr int kGatherMs = 1;
constexpr std::int64_t kLingerTicks = 500;                   // 50 us
constexpr std::int64_t kAfterRunsTicks = 100 * kTicksPerMs;  // how long a sender of runs is taken to go on
constexpr std::size_t kMostRestFds = 6;

enum class Rest { None, Linger, Gather };
// The rest after a pass of `datagrams`, `coalesced` when it found runs, at tick `now`, the reader's last
// pass with runs having been at `lastRunTick`.
Rest RestFor(std::size_t datagrams, bool coalesced, std::int64_t now, std::int64_t lastRunTick);

// One reader's rests, with what it remembers of its passes.
class PassRest {
  public:
    using TickClock = std::function<std::int64_t()>;
    explicit PassRest(TickClock clock = GetTimerTicks) : clock_(std::move(clock)) {}
    // Rests as RestFor says for this pass; which rest it took.
    Rest after(std::size_t datagrams, bool coalesced, std::initializer_list<int> sockets,
               std::initializer_list<int> wakes);

  private:
    TickClock clock_;
    std::int64_t lastRunTick_ = INT64_MIN / 2;
};

class ReaderDrain {
  public:
    using TickClock = std::function<std::int64_t()>;
    explicit ReaderDrain(std::size_t readers, TickClock clock = GetTimerTicks);

    // The reader's side.
    int wakeFd(std::size_t reader) const { return wakes_[reader].fd(); }
    void takeWake(std::size_t reader) const { wakes_[reader].Clear(); }
    void passed(std::size_t reader, std::int64_t tick);

    // The closer's side.
    void ask() const;
    bool hasPassed(std::int64_t tick) const;
    // Asks the readers for passes until every one has passed `tick` (asking again each millisecond once
    // the clock has reached it), at most for `limit`. False when they had not by then.
    bool waitPast(std::int64_t tick, std::chrono::milliseconds limit);

  private:
    bool allPassed(std::int64_t tick) const;  // under mutex_

    TickClock clock_;
    std::vector<WakeEvent> wakes_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::int64_t> passed_;
};

}  // namespace kv
