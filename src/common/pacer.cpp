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

void WaitUntilTick(std::int64_t deadlineTick) {
    const std::int64_t wake = deadlineTick - kPacerSpinTicks;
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

Pacer::Pacer(double gapTicks, std::int64_t slackTicks, TickClock clock, WaitFn wait)
    : gap_(gapTicks > 0 ? gapTicks : 1.0),
      slack_(std::max({slackTicks, kPacerMinSlackTicks, static_cast<std::int64_t>(std::ceil(gap_))})),
      clock_(clock ? std::move(clock) : SystemTickClock()),
      wait_(wait ? std::move(wait) : WaitFn(WaitUntilTick)) {}

void Pacer::start() {
    start(clock_());
}

void Pacer::start(std::int64_t tick) {
    NarrowTimerSlack();
    anchorTick_ = tick;
    anchorUnit_ = 0;
    restarts_ = 0;
}

std::int64_t Pacer::due(std::int64_t unit) const {
    return anchorTick_ + std::llround(static_cast<double>(unit - anchorUnit_) * gap_);
}

void Pacer::waitFor(std::int64_t unit) {
    const std::int64_t at = due(unit);
    const std::int64_t now = clock_();
    if (now - at > slack_) {
        anchorTick_ = now;
        anchorUnit_ = unit;
        ++restarts_;
        return;
    }
    if (now < at) wait_(at);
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
    // A piece late by less than a piece's time still goes on the old schedule; a later one starts the
    // schedule again. Making up more would send the rest faster than the rate, and a receiver that times
    // the later part of a transfer would then read above it.
    Pacer pacer(ticksPerByte, std::llround(ticksPerByte * static_cast<double>(piece)), std::move(clock),
                std::move(wait));
    pacer.start();
    std::int64_t sent = 0;
    while (sent < total) {
        const std::int64_t inBlock = sent % blockBytes;
        std::int64_t len = std::min({piece, blockBytes - inBlock, total - sent});
        if (sent == 0) len = std::min<std::int64_t>(len, kHeadBytes);
        pacer.waitFor(sent + len);
        if (!send(static_cast<std::size_t>(inBlock), static_cast<std::size_t>(len))) return sent;
        sent += len;
    }
    return sent;
}

}  // namespace kv
