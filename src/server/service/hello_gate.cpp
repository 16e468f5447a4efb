#include "server/service/hello_gate.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kv {

HelloGateAdmission HelloGate::Admit(const std::string& share, std::shared_ptr<TKorvaContext> ctx,
                                    std::int64_t nowMs, std::size_t capacity) {
    std::lock_guard lock(mutex_);
    HelloGateAdmission result;
    if (entries_.size() >= capacity) {
        result = MakeRoom(share, nowMs, capacity);
        if (result.refused) return result;
    }
    entries_.push_back({share, std::move(ctx), nowMs, 0, result.overRoom});
    ++perShare_[share];
    if (result.overRoom) ++overRoom_;
    return result;
}

void HelloGate::Protect(const TKorvaContext* ctx, std::int64_t untilMs) {
    std::lock_guard lock(mutex_);
    for (auto& e : entries_)
        if (e.ctx.get() == ctx) e.protectedUntilMs = untilMs;
}

void HelloGate::Leave(const TKorvaContext* ctx) {
    std::lock_guard lock(mutex_);
    const auto it =
        std::find_if(entries_.begin(), entries_.end(), [ctx](const Entry& e) { return e.ctx.get() == ctx; });
    if (it != entries_.end()) Remove(it);
}

std::size_t HelloGate::Count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::size_t HelloGate::CountOf(const std::string& share) const {
    std::lock_guard lock(mutex_);
    const auto it = perShare_.find(share);
    return it == perShare_.end() ? 0 : it->second;
}

HelloGateAdmission HelloGate::MakeRoom(const std::string& share, std::int64_t nowMs, std::size_t capacity) {
    const auto none = entries_.end();
    const auto mine = perShare_.find(share);
    const std::size_t own = mine == perShare_.end() ? 0 : mine->second;
    const std::size_t shares = perShare_.size() + (own == 0 ? 1 : 0);
    const std::size_t fair = (capacity + shares - 1) / shares;
    // One pass in order of arrival: each share's oldest connection without a valid hello, its newest one
    // waiting for its partner, and the order in which the shares were first met (their age).
    struct Candidates {
        std::size_t age = 0;
        std::size_t count = 0;
        Entries::iterator oldestSilent, newestWaiting;
    };
    std::unordered_map<std::string_view, Candidates> byShare;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        auto& c = byShare.try_emplace(it->share, Candidates{byShare.size(), 0, none, none}).first->second;
        ++c.count;
        const bool waiting = nowMs < it->protectedUntilMs;
        if (nowMs - it->admittedMs < limits_.minAgeMs) continue;
        if (!waiting && c.oldestSilent == none) c.oldestSilent = it;
        if (waiting) c.newestWaiting = it;
    }
    HelloGateAdmission result;
    const auto drop = [&](Entries::iterator victim) {
        result.dropped = Remove(victim);
        return result;
    };
    const Candidates* ownCandidates = own == 0 ? nullptr : &byShare.at(share);
    // Under load a client's control hello may not have been read yet when its data connection comes, so
    // a newcomer is let in over the room while there is room over it rather than make room from what may
    // be its partner; one let in so that stays silent goes in its turn when room is needed again.
    const bool overRoomLeft = overRoom_ < limits_.maxOverRoom;
    const auto letInOverRoom = [&] {
        result.overRoom = overRoomLeft;
        result.refused = !overRoomLeft;
        return result;
    };
    if (ownCandidates != nullptr && own + 1 > fair) {
        // Past its part, a share makes room only from its own connections.
        if (overRoomLeft) return letInOverRoom();
        if (ownCandidates->oldestSilent != none) return drop(ownCandidates->oldestSilent);
        if (ownCandidates->newestWaiting != none) return drop(ownCandidates->newestWaiting);
        return letInOverRoom();
    }
    std::vector<const Candidates*> order;
    order.reserve(byShare.size());
    for (const auto& entry : byShare) order.push_back(&entry.second);
    std::sort(order.begin(), order.end(), [](const Candidates* a, const Candidates* b) {
        return a->count != b->count ? a->count > b->count : a->age < b->age;
    });
    for (const Candidates* c : order) {
        if (c->oldestSilent != none) return drop(c->oldestSilent);
        if (c->count > fair && c->newestWaiting != none) return drop(c->newestWaiting);
    }
    return letInOverRoom();
}

std::shared_ptr<TKorvaContext> HelloGate::Remove(Entries::iterator it) {
    auto ctx = std::move(it->ctx);
    if (it->overRoom) --overRoom_;
    const auto count = perShare_.find(it->share);
    if (--count->second == 0) perShare_.erase(count);
    entries_.erase(it);
    return ctx;
}

}  // namespace kv
