#include "server/service/udp_burst_gate.h"

namespace kv {

bool UdpBurstGate::MayOpen(std::int32_t batch) const {
    if (!last_ || pingsSinceReport_ >= kPingsToRearm) return true;
    // Any number up to a few above the last but the last itself: the walk up is bounded, and a forger
    // who raised the last cannot shut out the client's own, lower numbers.
    const std::int64_t ahead = static_cast<std::int64_t>(batch) - *last_;
    return ahead != 0 && ahead <= kBurstsAhead;
}

UdpBurstGate::Decision UdpBurstGate::Admit(std::int32_t batch, const UdpSource& from, bool load,
                                           std::int64_t nowMs) {
    Decision d;
    d.letGo = Expire(nowMs);
    const bool ours = open_ && open_->number == batch && open_->from == from;
    // A lone datagram fixes nothing: the next one that may open a burst takes its place.
    if (open_ && !ours && !isFixed() && MayOpen(batch)) open_.reset();
    if (!open_) {
        if (!MayOpen(batch)) return d;
        open_ = Open{batch, from, nowMs, false, 0};
        d.opened = true;
    } else if (!ours) {
        return d;
    }
    if (load) open_->load = true;
    if (open_->datagrams < 2 && ++open_->datagrams == 2) d.fixed = true;
    d.counts = true;
    return d;
}

void UdpBurstGate::Reported() {
    if (!open_) return;
    last_ = open_->number;
    pingsSinceReport_ = 0;
    open_.reset();
}

std::optional<std::int32_t> UdpBurstGate::Expire(std::int64_t nowMs) {
    const auto due = loadDeadline();
    if (!due || nowMs < *due) return std::nullopt;
    const std::int32_t number = open_->number;
    open_.reset();
    return number;
}

void UdpBurstGate::Ping() {
    if (pingsSinceReport_ < kPingsToRearm) ++pingsSinceReport_;
}

std::optional<std::int64_t> UdpBurstGate::loadDeadline() const {
    if (!open_ || open_->load) return std::nullopt;
    return open_->openedMs + kLoadWaitMs;
}

std::optional<std::int32_t> UdpBurstGate::openNumber() const {
    if (!open_) return std::nullopt;
    return open_->number;
}

}  // namespace kv
