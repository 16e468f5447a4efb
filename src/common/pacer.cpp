#include "common/pacer.h"

#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <limits>
#include <numeric>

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

using Wide = __int128;
constexpr std::int64_t kMaxGapTerm = std::int64_t{1} << 60;

std::int64_t Narrow(Wide v) {
    return static_cast<std::int64_t>(std::clamp<Wide>(v, std::numeric_limits<std::int64_t>::min(),
                                                      std::numeric_limits<std::int64_t>::max()));
}

// Rounds towards minus infinity; d > 0.
Wide FloorDiv(Wide n, Wide d) {
    const Wide q = n / d;
    return q * d > n ? q - 1 : q;
}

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

PaceGap PaceGap::ForRate(std::int64_t bits, std::int64_t rateMbit) {
    const auto ticks = static_cast<Wide>(std::max<std::int64_t>(bits, 1)) * kTicksPerUs;
    return {Narrow(ticks), std::max<std::int64_t>(rateMbit, 1)};
}

Pacer::Pacer(PaceGap gap, TickClock clock, WaitFn wait, std::int64_t catchUpTicks)
    : catchUp_(std::max<std::int64_t>(catchUpTicks, 0)),
      clock_(clock ? std::move(clock) : SystemTickClock()),
      wait_(wait ? std::move(wait)
                 : WaitFn([](std::int64_t at, std::int64_t spin) { WaitUntilTick(at, spin); })) {
    std::int64_t ticks = std::max<std::int64_t>(gap.ticks, 1);
    std::int64_t units = std::max<std::int64_t>(gap.units, 1);
    const std::int64_t common = std::gcd(ticks, units);
    ticks /= common;
    units /= common;
    // Both kept below 2^60, so every product below stays inside 128 bits; a gap that must be scaled
    // for that is absurdly short or long either way, and keeps its size to 1 in 2^56.
    if (const std::int64_t larger = std::max(ticks, units); larger > kMaxGapTerm) {
        const std::int64_t scale = larger / kMaxGapTerm + 1;
        ticks = std::max<std::int64_t>(ticks / scale, 1);
        units = std::max<std::int64_t>(units / scale, 1);
    }
    gapTicks_ = ticks;
    gapUnits_ = units;
}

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
    // anchor + round(d x ticks / units), a half rounded up: floor((2 d ticks + units) / (2 units)).
    const Wide d = static_cast<Wide>(unit) - anchorUnit_;
    return Narrow(anchorTick_ + FloorDiv(2 * d * gapTicks_ + gapUnits_, static_cast<Wide>(2) * gapUnits_));
}

std::int64_t Pacer::lastDueBy(std::int64_t tick) const {
    if (tick < anchorTick_) return anchorUnit_ - 1;
    // The largest d with due(anchor unit + d) <= tick, that is with 2 d ticks + units < 2 units (t + 1)
    // for t ticks since the anchor: d = floor((units (2 t + 1) - 1) / (2 ticks)).
    const Wide t = static_cast<Wide>(tick) - anchorTick_;
    const Wide d = (gapUnits_ * (2 * t + 1) - 1) / (static_cast<Wide>(2) * gapTicks_);
    return Narrow(anchorUnit_ + d);
}

std::int64_t Pacer::spinTicks() const {
    return static_cast<Wide>(gapTicks_) >= static_cast<Wide>(2) * kPacerSpinTicks * gapUnits_
               ? kPacerSpinTicks
               : 0;
}

std::int64_t Pacer::waitFor(std::int64_t unit, std::int64_t last) {
    const std::int64_t at = due(unit);
    std::int64_t now = clock_();
    if (now < at) {
        wait_(at, spinTicks());
        now = clock_();
    }
    if (now > at && now - at > catchUp_) {
        // Too far behind to make it all up without a burst: keep only the catch-up's worth of debt.
        forfeited_ += now - at - catchUp_;
        ++restarts_;
        anchorTick_ = now - catchUp_;
        anchorUnit_ = unit;
    }
    return std::clamp(lastDueBy(now), unit, std::max(unit, last));
}

std::int64_t PacedPieceBytes(std::int64_t rateMbit, std::int64_t blockBytes) {
    const Wide piece = static_cast<Wide>(rateMbit) * kPieceUs / 8;  // Mbit/s x us = bits
    return Narrow(std::clamp<Wide>(piece, 1, std::max<std::int64_t>(blockBytes, 1)));
}

std::int64_t SendPacedTcp(std::int64_t total, std::int64_t rateMbit, std::int64_t blockBytes,
                          const std::function<bool(std::size_t, std::size_t)>& send, TickClock clock,
                          Pacer::WaitFn wait) {
    if (total <= 0 || rateMbit <= 0 || blockBytes <= 0) return 0;
    const std::int64_t piece = PacedPieceBytes(rateMbit, blockBytes);
    // All lateness is made up: TCP's flow control shapes the burst that takes, and a transfer held up
    // by a busy machine still takes exactly its time at the rate.
    Pacer pacer(PaceGap::ForRate(8, rateMbit), std::move(clock), std::move(wait), kPacerNoCatchUpBound);
    pacer.start();
    std::int64_t sent = 0;
    while (sent < total) {
        const std::int64_t inBlock = sent % blockBytes;
        const std::int64_t room = std::min(blockBytes - inBlock, total - sent);
        const std::int64_t len = sent == 0 ? std::min(room, kPacedLeadBytes) : std::min(piece, room);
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
