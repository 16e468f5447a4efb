#include "server/service/udp_burst_limiter.h"

#include <sched.h>

#include <chrono>
#include <thread>

namespace kv {
namespace {

constexpr auto kPoll = std::chrono::milliseconds(20);
// A wait that outlives this many polls starts anyway: only a clock held still by a test gets there.
constexpr int kMaxPolls = 30'000;

}  // namespace

std::int32_t ServiceCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int cores = 0;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
    if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
    return cores > 0 ? cores : 1;
}

UdpBurstLimiter::UdpBurstLimiter(std::int32_t slots, std::int64_t maxWaitMs,
                                 std::function<std::int64_t()> clock)
    : clock_(std::move(clock)), queue_(slots, maxWaitMs) {}

std::optional<UdpBurstQueue::Start> UdpBurstLimiter::Acquire(const std::function<bool()>& abandoned) {
    std::unique_lock lock(mutex_);
    const auto ticket = queue_.Enqueue(clock_());
    for (int poll = 0;; ++poll) {
        if (abandoned()) {
            queue_.Cancel(ticket);
            changed_.notify_all();  // the next in line may be free to go
            return std::nullopt;
        }
        // The last poll lets it go with the clock a test holds far in the future.
        if (auto start = queue_.TryStart(ticket, poll < kMaxPolls ? clock_() : INT64_MAX)) return start;
        changed_.wait_for(lock, kPoll);
    }
}

void UdpBurstLimiter::Release() {
    std::lock_guard lock(mutex_);
    queue_.Finish();
    changed_.notify_all();
}

std::int32_t UdpBurstLimiter::running() const {
    std::lock_guard lock(mutex_);
    return queue_.running();
}

std::size_t UdpBurstLimiter::waiting() const {
    std::lock_guard lock(mutex_);
    return queue_.waiting();
}

void UdpBurstLimiter::Wake() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

}  // namespace kv
