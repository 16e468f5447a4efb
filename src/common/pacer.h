// Paced sending on a fixed schedule: unit k (a datagram, a byte) is due at start + k x gap. No
// correction factors: lateness of one send is made up by the next wait, not by a stretched gap. A stall
// longer than the slack is not made up by a burst: the schedule starts again from now.
//
// Waits sleep on the monotonic clock (absolute deadlines, so a late wake-up never adds up) and spin only
// the last tens of microseconds, so a pacer is accurate at normal priority without a busy core.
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
// The least a unit may be late and still be sent on the old schedule.
constexpr std::int64_t kPacerMinSlackTicks = 2'500;  // 250 us

// Waits until GetTimerTicks() reaches deadlineTick: sleeps until kPacerSpinTicks before it, then spins.
void WaitUntilTick(std::int64_t deadlineTick);

class Pacer {
  public:
    using WaitFn = std::function<void(std::int64_t deadlineTick)>;

    // gapTicks: ticks between two units (> 0; fractions are kept, so 10.4 us per datagram stays exact
    // over a burst). A unit later than the slack, at least max(gap, kPacerMinSlackTicks), restarts
    // the schedule. clock and wait may be replaced for tests; empty means the tick counter and
    // WaitUntilTick.
    explicit Pacer(double gapTicks, std::int64_t slackTicks = 0, TickClock clock = {}, WaitFn wait = {});

    // Unit 0 is due at tick (default: now).
    void start();
    void start(std::int64_t tick);
    // Returns once unit `unit` (counted from start, never going back) is due; sends at once when it is
    // late by less than the slack, else restarts the schedule with it due now.
    void waitFor(std::int64_t unit);
    // When unit is due on the current schedule.
    std::int64_t due(std::int64_t unit) const;
    // How often a stall restarted the schedule.
    std::int64_t restarts() const { return restarts_; }

  private:
    double gap_;
    std::int64_t slack_;
    TickClock clock_;
    WaitFn wait_;
    std::int64_t anchorTick_ = 0;
    std::int64_t anchorUnit_ = 0;
    std::int64_t restarts_ = 0;
};

// The piece a paced TCP transfer sends at a time: about 1 ms at the rate, within one block.
std::int64_t PacedPieceBytes(std::int64_t rateMbit, std::int64_t blockBytes);

// Sends `total` bytes paced at rateMbit (> 0) in blocks of blockBytes, each block starting again at the
// buffer's first byte: send(offset in the block, length) sends those bytes and returns false to stop.
// Byte x has gone by start + x x 8 / rate microseconds: the first 8 bytes go alone at once, so the
// receiver's clock starts with the transfer, and the rest in pieces of PacedPieceBytes, each when its last
// byte is due, so n blocks take n block times. Returns the bytes sent.
std::int64_t SendPacedTcp(std::int64_t total, std::int64_t rateMbit, std::int64_t blockBytes,
                          const std::function<bool(std::size_t offset, std::size_t length)>& send,
                          TickClock clock = {}, Pacer::WaitFn wait = {});

}  // namespace kv
