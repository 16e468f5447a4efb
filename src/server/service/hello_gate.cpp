#include "server/service/hello_gate.h"

#include <algorithm>
#include <unordered_map>

namespace kv {

std::shared_ptr<TKorvaContext> HelloGate::Admit(const std::string& share, std::shared_ptr<TKorvaContext> ctx,
                                                std::int64_t nowMs, bool full, bool& refuse) {
    std::lock_guard lock(mutex_);
    refuse = false;
    const auto mine = perShare_.find(share);
    const bool overShare = mine != perShare_.end() && mine->second >= limits_.perAddress;
    std::shared_ptr<TKorvaContext> dropped;
    if (overShare || full || entries_.size() >= limits_.total) {
        // Over its share, an address makes room only from its own connections.
        const auto victim = Victim(overShare ? &share : nullptr, nowMs);
        if (victim == entries_.end()) {
            refuse = true;
            return nullptr;
        }
        dropped = Remove(victim);
    }
    entries_.push_back({share, std::move(ctx), nowMs, 0});
    ++perShare_[share];
    return dropped;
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

bool HelloGate::Droppable(const Entry& e, std::int64_t nowMs) const {
    return nowMs - e.admittedMs >= limits_.minAgeMs && nowMs >= e.protectedUntilMs;
}

HelloGate::Entries::iterator HelloGate::Victim(const std::string* share, std::int64_t nowMs) {
    if (share) {
        return std::find_if(entries_.begin(), entries_.end(),
                            [&](const Entry& e) { return e.share == *share && Droppable(e, nowMs); });
    }
    // Entries are in order of arrival, so the first droppable one met of a share is its oldest, and of
    // two shares holding as many, the one met first holds the older.
    std::unordered_map<std::string_view, bool> seen;
    auto best = entries_.end();
    std::size_t bestCount = 0;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (!Droppable(*it, nowMs) || !seen.emplace(it->share, true).second) continue;
        const std::size_t count = perShare_.at(it->share);
        if (count > bestCount) {
            best = it;
            bestCount = count;
        }
    }
    return best;
}

std::shared_ptr<TKorvaContext> HelloGate::Remove(Entries::iterator it) {
    auto ctx = std::move(it->ctx);
    const auto count = perShare_.find(it->share);
    if (--count->second == 0) perShare_.erase(count);
    entries_.erase(it);
    return ctx;
}

}  // namespace kv
