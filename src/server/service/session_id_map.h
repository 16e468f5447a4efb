// The sessions a UDP upload datagram may belong to, by the identifier of their control hello, from that
// hello to the session's end. Every datagram the server receives is looked up here, most of them by the
// UDP readers of a busy server, many with identifiers no session has (a flood, or the leftovers of ended
// sessions): an unknown identifier is dropped by one read of a table of counters, before any lock and at
// the same cost however many sessions are held; a known one is then found under a shared lock.
//
// Thread-safe: the connection threads add and remove, the UDP readers find.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "common/socket_utils.h"

namespace kv {

class TServerClient;

class SessionIdMap {
  public:
    // `sessions`: how many sessions the server may hold at once (it sizes the counters; more still work).
    explicit SessionIdMap(std::size_t sessions);

    void Add(std::uint32_t id, const IPAddress& peer, std::shared_ptr<TServerClient> client);
    // Removes the entry of `client` under `id`; nothing when it has none.
    void Remove(std::uint32_t id, const TServerClient* client);
    // The first session added under `id` whose control connection comes from `from`; null when none.
    std::shared_ptr<TServerClient> Find(std::uint32_t id, const IPAddress& from) const;
    std::size_t size() const;

  private:
    struct Entry {
        IPAddress peer;
        std::shared_ptr<TServerClient> client;
    };
    std::atomic<std::uint32_t>& counter(std::uint32_t id) const;

    // Sessions per group of identifiers: zero means no session has any identifier of the group.
    mutable std::vector<std::atomic<std::uint32_t>> counters_;
    std::uint32_t shift_ = 0;
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::uint32_t, std::vector<Entry>> sessions_;  // in the order they were added
};

}  // namespace kv
