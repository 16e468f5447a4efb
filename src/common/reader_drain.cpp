#include "common/reader_drain.h"

#include <poll.h>

#include <algorithm>

namespace kv {

void GatherPause(std::initializer_list<int> wakeFds) {
    pollfd fds[4];
    nfds_t n = 0;
    for (const int fd : wakeFds)
        if (fd >= 0 && n < std::size(fds)) fds[n++] = pollfd{fd, POLLIN, 0};
    ::poll(fds, n, kGatherMs);  // what woke it is left for the reader's own poll
}

bool Linger(std::initializer_list<int> fds) {
    pollfd set[6];
    nfds_t n = 0;
    for (const int fd : fds)
        if (fd >= 0 && n < std::size(set)) set[n++] = pollfd{fd, POLLIN, 0};
    const std::int64_t until = GetTimerTicks() + kLingerTicks;
    do {
        if (::poll(set, n, 0) > 0) return true;
    } while (GetTimerTicks() < until);
    return false;
}

ReaderDrain::ReaderDrain(std::size_t readers, TickClock clock)
    : clock_(std::move(clock)), wakes_(readers), passed_(readers, 0) {}

void ReaderDrain::passed(std::size_t reader, std::int64_t tick) {
    {
        std::lock_guard lock(mutex_);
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
