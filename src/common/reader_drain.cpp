/*
 * Decides and carries out a UDP reader's rest after each pass, and tracks how far every reader has
 * got so that a closer can wait on them. PassRest gives RestFor the tick of the reader's latest
 * coalesced pass, then either spins on zero-timeout polls for the linger or sleeps up to kGatherMs
 * on the wake-ups alone. ReaderDrain keeps each reader's highest passed tick under one mutex:
 * passed() raises it and notifies, while waitPast() signals the readers' wake-ups and sleeps on
 * the condition variable until every tick is reached.
 */
#include "common/reader_drain.h"

#include <poll.h>

#include <algorithm>

namespace kv {

namespace {

// The readable descriptors of `lists` as a poll set; negative ones (a family the host lacks) left out.
nfds_t PollSet(std::initializer_list<std::initializer_list<int>> lists, pollfd (&set)[kMostRestFds]) {
    nfds_t n = 0;
    for (const auto& list : lists)
        for (const int fd : list)
            if (fd >= 0 && n < kMostRestFds) set[n++] = pollfd{fd, POLLIN, 0};
    return n;
}

}  // namespace

Rest RestFor(std::size_t datagrams, bool coalesced, std::int64_t now, std::int64_t lastRunTick) {
    // Example: a pass of 1 datagram at 11 ms, after runs at 10 ms, is within kAfterRunsTicks and
    // lingers; the same pass at 111 ms falls through to Gather.
    if (coalesced || (datagrams < kThinPass && now - lastRunTick < kAfterRunsTicks)) return Rest::Linger;
    return datagrams < kThinPass ? Rest::Gather : Rest::None;
}

Rest PassRest::after(std::size_t datagrams, bool coalesced, std::initializer_list<int> sockets,
                     std::initializer_list<int> wakes) {
    const std::int64_t now = clock_();
    const Rest rest = RestFor(datagrams, coalesced, now, lastRunTick_);
    // Only passes with runs move the mark, so the window counts from the latest runs; the start
    // value keeps the subtraction far outside the window without overflowing.
    if (coalesced) lastRunTick_ = now;
    pollfd set[kMostRestFds];
    if (rest == Rest::Linger) {
        const nfds_t n = PollSet({sockets, wakes}, set);
        const std::int64_t until = GetTimerTicks() + kLingerTicks;
        // Nothing is read here: readiness ends the spin and is left for the reader's own poll.
        while (::poll(set, n, 0) == 0 && GetTimerTicks() < until) {
        }
    } else if (rest == Rest::Gather) {
        ::poll(set, PollSet({wakes}, set), kGatherMs);
    }
    return rest;
}

ReaderDrain::ReaderDrain(std::size_t readers, TickClock clock)
    : clock_(std::move(clock)), wakes_(readers), passed_(readers, 0) {}

void ReaderDrain::passed(std::size_t reader, std::int64_t tick) {
    {
        std::lock_guard lock(mutex_);
        // max keeps a late report of an older tick from moving the mark back.
        passed_[reader] = std::max(passed_[reader], tick);
    }
    changed_.notify_all();
}

void ReaderDrain::ask() const {
    for (const auto& w : wakes_) w.Signal();
}

bool ReaderDrain::allPassed(std::int64_t tick) const {
    return std::all_of(passed_.begin(), passed_.end(), [tick](std::int64_t p) { return p >= tick; });
}

bool ReaderDrain::hasPassed(std::int64_t tick) const {
    std::lock_guard lock(mutex_);
    return allPassed(tick);
}

bool ReaderDrain::waitPast(std::int64_t tick, std::chrono::milliseconds limit) {
    using namespace std::chrono;
    const auto until = steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    while (!allPassed(tick)) {
        const auto now = steady_clock::now();
        if (now >= until) return false;
        // A pass that begins before the tick cannot pass it: wait for the clock first.
        const std::int64_t early = tick - clock_();
        auto step =
            early > 0 ? duration_cast<steady_clock::duration>(nanoseconds(early * 100)) : milliseconds(1);
        if (early <= 0) ask();
        changed_.wait_until(lock, std::min(now + step, until));
    }
    return true;
}

}  // namespace kv
