#include "common/pacer.h"

#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

// The kernel may wake a sleeper up to its timer slack late (50 us by default); the pacer's own spin
// covers that margin only when the slack is small.
void NarrowTimerSlack() {
    thread_local bool done = false;
    if (done) return;
    done = true;
    ::prctl(PR_SET_TIMERSLACK, 1'000UL, 0, 0, 0);
}

constexpr std::int64_t kPieceUs = 1000;
constexpr std::size_t kHeadBytes = 8;  // the upload's length header, sent alone

}  // namespace

void WaitUntilTick(std::int64_t deadlineTick, std::int64_t spinTicks) {
    const std::int64_t wake = deadlineTick - std::max<std::int64_t>(spinTicks, 0);
    if (GetTimerTicks() < wake) {
        // GetTimerTicks is CLOCK_MONOTONIC in 100 ns: an absolute deadline on that clock.
        const timespec ts{static_cast<time_t>(wake / kTicksPerSecond),
                          static_cast<long>((wake % kTicksPerSecond) * 100)};
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
            if (GetTimerTicks() >= wake) break;  // interrupted by a signal past the point anyway
        }
    }
    while (GetTimerTicks() < deadlineTick) {
    }
}

Pacer::Pacer(double gapTicks, TickClock clock, WaitFn wait, std::int64_t catchUpTicks)
    : gap_(gapTicks > 0 ? gapTicks : 1.0),
      catchUp_(std::max<std::int64_t>(catchUpTicks, 0)),
      clock_(clock ? std::move(clock) : SystemTickClock()),
      wait_(wait ? std::move(wait)
                 : WaitFn([](std::int64_t at, std::int64_t spin) { WaitUntilTick(at, spin); })) {}

void Pacer::start() {
    start(clock_());
}

void Pacer::start(std::int64_t tick) {
    NarrowTimerSlack();
    anchorTick_ = tick;
    anchorUnit_ = 0;
    restarts_ = 0;
    forfeited_ = 0;
}

std::int64_t Pacer::due(std::int64_t unit) const {
    return anchorTick_ + std::llround(static_cast<double>(unit - anchorUnit_) * gap_);
}

std::int64_t Pacer::lastDueBy(std::int64_t tick) const {
    if (tick < anchorTick_) return anchorUnit_ - 1;
    auto unit =
        anchorUnit_ + static_cast<std::int64_t>(std::floor(static_cast<double>(tick - anchorTick_) / gap_));
    // The estimate is within a unit of the answer; due() decides, as it does for the waits.
    while (due(unit + 1) <= tick) ++unit;
    while (unit >= anchorUnit_ && due(unit) > tick) --unit;
    return unit;
}

std::int64_t Pacer::spinTicks() const {
    return gap_ >= 2.0 * static_cast<double>(kPacerSpinTicks) ? kPacerSpinTicks : 0;
}

std::int64_t Pacer::waitFor(std::int64_t unit, std::int64_t last) {
    const std::int64_t at = due(unit);
    std::int64_t now = clock_();
    if (now < at) {
        wait_(at, spinTicks());
        now = clock_();
    }
    if (now - at > catchUp_) {
        // Too far behind to make it all up without a burst: keep only the catch-up's worth of debt.
        forfeited_ += now - at - catchUp_;
        ++restarts_;
        anchorTick_ = now - catchUp_;
        anchorUnit_ = unit;
    }
    return std::clamp(lastDueBy(now), unit, std::max(unit, last));
}

std::int64_t PacedPieceBytes(std::int64_t rateMbit, std::int64_t blockBytes) {
    const std::int64_t piece = rateMbit * kPieceUs / 8;  // Mbit/s x us = bits
    return std::clamp<std::int64_t>(piece, 1, std::max<std::int64_t>(blockBytes, 1));
}

std::int64_t SendPacedTcp(std::int64_t total, std::int64_t rateMbit, std::int64_t blockBytes,
                          const std::function<bool(std::size_t, std::size_t)>& send, TickClock clock,
                          Pacer::WaitFn wait) {
    if (total <= 0 || rateMbit <= 0 || blockBytes <= 0) return 0;
    const double ticksPerByte = 8.0 * kTicksPerUs / static_cast<double>(rateMbit);
    const std::int64_t piece = PacedPieceBytes(rateMbit, blockBytes);
    Pacer pacer(ticksPerByte, std::move(clock), std::move(wait));
    pacer.start();
    std::int64_t sent = 0;
    while (sent < total) {
        const std::int64_t inBlock = sent % blockBytes;
        const std::int64_t room = std::min(blockBytes - inBlock, total - sent);
        const std::int64_t len = sent == 0 ? std::min<std::int64_t>(room, kHeadBytes) : std::min(piece, room);
        // Unit u is the u-th byte's end: the piece goes when its last byte is due, with whatever else of
        // its block has fallen due by then when the sender was woken late.
        const std::int64_t upTo = pacer.waitFor(sent + len, sent == 0 ? len : sent + room);
        // Whole pieces only: less than a piece owed goes with the next one, which is due by then.
        const std::int64_t n = upTo == sent + room ? room : len + (upTo - sent - len) / piece * piece;
        if (!send(static_cast<std::size_t>(inBlock), static_cast<std::size_t>(n))) return sent;
        sent += n;
    }
    return sent;
}

}  // namespace kv
