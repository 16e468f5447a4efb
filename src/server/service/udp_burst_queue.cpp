/*
 * Holds waiting requests in arrival order with their join times and counts running bursts; a
 * caller enqueues, retries TryStart until it starts or cancels, then calls Finish once.
 */
#include "server/service/udp_burst_queue.h"

#include <algorithm>

namespace kv {

// Clamped so there is at least one slot; a negative longest wait becomes zero, which lets every
// request start at once.
UdpBurstQueue::UdpBurstQueue(std::int32_t slots, std::int64_t maxWaitMs)
    : slots_(std::max<std::int32_t>(slots, 1)), maxWaitMs_(std::max<std::int64_t>(maxWaitMs, 0)) {}

UdpBurstQueue::Ticket UdpBurstQueue::Enqueue(std::int64_t nowMs) {
    waiting_.push_back({next_, nowMs});
    return next_++;
}

std::optional<UdpBurstQueue::Start> UdpBurstQueue::TryStart(Ticket ticket, std::int64_t nowMs) {
    const auto it =
        std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.ticket == ticket; });
    if (it == waiting_.end()) return std::nullopt;
    const std::int64_t waited = std::max<std::int64_t>(nowMs - it->sinceMs, 0);
    const bool slotFree = running_ < slots_;
    // Only the front request takes a free slot, but any request that has waited maxWaitMs starts
    // anyway: with 2000 ms waited of 2000 and no slot free, it starts with overLimit set.
    if (!(slotFree && it == waiting_.begin()) && waited < maxWaitMs_) return std::nullopt;
    waiting_.erase(it);
    ++running_;
    return Start{waited, running_, !slotFree};
}

void UdpBurstQueue::Cancel(Ticket ticket) {
    std::erase_if(waiting_, [&](const Waiting& w) { return w.ticket == ticket; });
}

void UdpBurstQueue::Finish() {
    if (running_ > 0) --running_;
}

}  // namespace kv
