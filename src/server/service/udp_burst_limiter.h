// The server-wide bound on UDP download bursts that cost a core each (unpaced, or paced at a rate no
// slower than that): each such burst waits here for its turn (UdpBurstQueue) on its own thread before
// it sends, and gives its slot back when it has ended. Thread-safe.
//
// Time: the waits read the injected clock, polled every 20 ms and on every start and end, so tests can
// hold it still or move it by hand.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "server/service/udp_burst_queue.h"

namespace kv {

// A paced burst this fast costs about what an unpaced one does.
constexpr std::int64_t kUdpBurstCoreRateMbit = 1000;

// Whether a download burst at this rate (Mbit/s, 0 = unpaced) waits for a slot.
inline bool UdpBurstTakesACore(std::int64_t rateMbit) {
    return rateMbit <= 0 || rateMbit >= kUdpBurstCoreRateMbit;
}

// The processors the service may run on (at least 1): one burst slot each, and one UDP reader of each
// family.
std::int32_t ServiceCores();

class UdpBurstLimiter {
  public:
    UdpBurstLimiter(std::int32_t slots, std::int64_t maxWaitMs, std::function<std::int64_t()> clock);

    // Waits for the burst's turn; nullopt when `abandoned` turned true first (the client left, the
    // server stops), after which nothing is to be released.
    std::optional<UdpBurstQueue::Start> Acquire(const std::function<bool()>& abandoned);
    // An acquired burst has ended.
    void Release();

    std::int32_t slots() const { return queue_.slots(); }
    std::int32_t running() const;
    std::size_t waiting() const;
    // Wakes the waiting bursts to read the clock again (tests that move it).
    void Wake();

  private:
    const std::function<std::int64_t()> clock_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    UdpBurstQueue queue_;
};

}  // namespace kv
