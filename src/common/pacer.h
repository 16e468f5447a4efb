// Paced sending on a fixed schedule: unit k (a datagram, a byte) is due at start + k x gap. No
// correction factors. A sender woken late sends everything that has fallen due since the start in one
// go, so lateness is made up and the rate over the transfer stays the rate asked for. The catch-up may be
// bounded: a sender further behind than its bound gives the excess up (the schedule moves to be exactly
// that far behind). UDP bursts keep kPacerCatchUpTicks, so no burst after a stall is longer than 10 ms at
// the rate and none overruns a shaper on the path; paced TCP makes up all of it (SendPacedTcp), as the
// connection's own flow control shapes whatever burst that takes.
//
// The gap is an exact fraction and the schedule is worked out in 128-bit integers, so any gap a rate
// can give (a byte at 20 Gbit/s is 0.004 ticks, a rate near 2^63 next to nothing) costs the same few
// operations and never overflows.
//
// Waits sleep on the monotonic clock (absolute deadlines, so a late wake-up never adds up) and spin only
// the last tens of microseconds, and only where the gap is long enough to sleep through: units closer
// together than that are sent as they fall due at each wake-up instead of being spun for.
//
// Used by the UDP burst sender (one unit per load datagram), the client's TCP writer and the server's
// TCP download (one unit per byte, see SendPacedTcp).
//
// Threads: a Pacer belongs to the thread that sends; it holds no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/ticks.h"

namespace kv {

// The last part of a wait that is spun rather than slept.
constexpr std::int64_t kPacerSpinTicks = 500;  // 50 us
// How far behind its schedule a UDP sender may be and still make all of it up.
// A normal-priority thread on a busy machine is woken several milliseconds late now and then.
constexpr std::int64_t kPacerCatchUpTicks = 100'000;  // 10 ms
// No bound: every bit of lateness is made up.
constexpr std::int64_t kPacerNoCatchUpBound = INT64_MAX;

// Ticks between two units as an exact fraction: `ticks` ticks for every `units` units. Values below 1
// count as 1.
struct PaceGap {
    std::int64_t ticks = 1;
    std::int64_t units = 1;
    // Units of `bits` bits each at rateMbit (a bit takes 1 us at 1 Mbit/s): bits x 10 ticks per rate units.
    static PaceGap ForRate(std::int64_t bits, std::int64_t rateMbit);
};

// Waits until GetTimerTicks() reaches deadlineTick: sleeps until spinTicks before it, then spins.
void WaitUntilTick(std::int64_t deadlineTick, std::int64_t spinTicks = kPacerSpinTicks);

class Pacer {
  public:
    // Waits until the clock reaches the deadline; spinTicks is how much of it may be spun.
    using WaitFn = std::function<void(std::int64_t deadlineTick, std::int64_t spinTicks)>;

    // gap: between two units, kept exact over any run (10.4 us per datagram does not drift). clock and
    // wait may be replaced for tests; empty means the tick counter and WaitUntilTick. catchUpTicks: the
    // most lateness made up (kPacerNoCatchUpBound: all of it).
    explicit Pacer(PaceGap gap, TickClock clock = {}, WaitFn wait = {},
                   std::int64_t catchUpTicks = kPacerCatchUpTicks);

    // Unit 0 is due at tick (default: now).
    void start();
    void start(std::int64_t tick);
    // Returns once unit `unit` is due, with the last unit up to `last` that is due by then: the caller
    // sends unit..returned. A sender more than the catch-up behind is first moved to the bound.
    std::int64_t waitFor(std::int64_t unit, std::int64_t last);
    std::int64_t waitFor(std::int64_t unit) { return waitFor(unit, unit); }
    // When unit is due on the current schedule: the tick nearest to it, a half rounded up; beyond the
    // tick range, the range's end.
    std::int64_t due(std::int64_t unit) const;
    // The last unit due by `tick` on the current schedule (one before the anchor's when none is; at
    // most INT64_MAX).
    std::int64_t lastDueBy(std::int64_t tick) const;
    // How much of the spin a wait may use: none where units come closer together than two spins.
    std::int64_t spinTicks() const;
    // How often the sender fell further behind than the catch-up, and the lateness it gave up.
    std::int64_t restarts() const { return restarts_; }
    std::int64_t forfeitedTicks() const { return forfeited_; }

  private:
    std::int64_t gapTicks_;  // gap_ticks / gap_units ticks a unit, the fraction in lowest terms
    std::int64_t gapUnits_;
    std::int64_t catchUp_;
    TickClock clock_;
    WaitFn wait_;
    std::int64_t anchorTick_ = 0;
    std::int64_t anchorUnit_ = 0;
    std::int64_t restarts_ = 0;
    std::int64_t forfeited_ = 0;
};

// What a paced TCP transfer sends alone at once, before its first piece: the upload's length header.
// The receiver's clock does not start at it (TcpReceiveClock): each piece after it leaves when its last
// byte is due and takes its own time to cross the path, the lone lead bytes do not.
constexpr std::int64_t kPacedLeadBytes = 8;

// The piece a paced TCP transfer sends at a time: about 1 ms at the rate, within one block (any rate).
std::int64_t PacedPieceBytes(std::int64_t rateMbit, std::int64_t blockBytes);

// Sends `total` bytes paced at rateMbit (> 0) in blocks of blockBytes, each block starting again at the
// buffer's first byte: send(offset in the block, length) sends those bytes and returns false to stop.
// Byte x has gone by start + x x 8 / rate microseconds: the first kPacedLeadBytes go alone at once, so
// the receiver knows the transfer from its start, and the rest in pieces of PacedPieceBytes, each when
// its last byte is due. A sender woken late, however late, sends all that is due (a block per send at most)
// until it is back on the schedule, so n blocks take n block times. Returns the bytes sent.
std::int64_t SendPacedTcp(std::int64_t total, std::int64_t rateMbit, std::int64_t blockBytes,
                          const std::function<bool(std::size_t offset, std::size_t length)>& send,
                          TickClock clock = {}, Pacer::WaitFn wait = {});

}  // namespace kv
