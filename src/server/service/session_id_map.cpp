#include "server/service/session_id_map.h"

#include <algorithm>
#include <bit>
#include <mutex>

namespace kv {
namespace {

// Eight groups per session keep the groups a random identifier falls into mostly empty; between these
// bounds the table costs from 16 KiB to 1 MiB.
constexpr std::size_t kMinCounters = std::size_t{1} << 12;
constexpr std::size_t kMaxCounters = std::size_t{1} << 18;

}  // namespace

SessionIdMap::SessionIdMap(std::size_t sessions)
    : counters_(
          std::clamp(std::bit_ceil(std::max<std::size_t>(sessions, 1) * 8), kMinCounters, kMaxCounters)) {
    shift_ = static_cast<std::uint32_t>(32 - std::countr_zero(counters_.size()));
}

std::atomic<std::uint32_t>& SessionIdMap::counter(std::uint32_t id) const {
    // Clients choose their identifiers: scattered by a multiplicative hash, so neighbouring ones (a
    // counter's) fall into different groups.
    return counters_[(id * 2654435761u) >> shift_];
}

void SessionIdMap::Add(std::uint32_t id, const IPAddress& peer, std::shared_ptr<TServerClient> client) {
    std::unique_lock lock(mutex_);
    sessions_[id].push_back(Entry{peer, std::move(client)});
    counter(id).fetch_add(1, std::memory_order_release);
}

void SessionIdMap::Remove(std::uint32_t id, const TServerClient* client) {
    std::unique_lock lock(mutex_);
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    auto& entries = it->second;
    const auto gone = std::find_if(entries.begin(), entries.end(),
                                   [client](const Entry& e) { return e.client.get() == client; });
    if (gone == entries.end()) return;
    entries.erase(gone);
    if (entries.empty()) sessions_.erase(it);
    counter(id).fetch_sub(1, std::memory_order_release);
}

std::shared_ptr<TServerClient> SessionIdMap::Find(std::uint32_t id, const IPAddress& from) const {
    if (counter(id).load(std::memory_order_acquire) == 0) return nullptr;
    std::shared_lock lock(mutex_);
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return nullptr;
    for (const auto& e : it->second)
        if (e.peer == from) return e.client;
    return nullptr;
}

std::size_t SessionIdMap::size() const {
    std::shared_lock lock(mutex_);
    std::size_t n = 0;
    for (const auto& [id, entries] : sessions_) n += entries.size();
    return n;
}

}  // namespace kv
