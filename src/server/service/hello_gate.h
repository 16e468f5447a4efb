// Room for connections that have not been bound to a served client yet: those without a valid hello,
// control connections waiting for their data hello and data hellos waiting for their control hello.
// They are the only ones a peer can hold without taking a client slot, so they are capped per peer share
// (an IPv4 address, an IPv6 /64) and in total, apart from bound clients.
//
// When a share is over its cap it loses its own oldest connection; when the room is full, the share
// holding the most loses its oldest one, shares holding as many being taken oldest first. Two kinds are
// never dropped: a connection younger than minAgeMs (it may be about to say its hello, and a newcomer
// must not be the victim of the next arrival), and one that said a valid hello and waits for its partner
// (protected until its own deadline, which then closes it). When nothing can make room, the newcomer is
// refused. Thread-safe; the accept threads admit, the connection threads protect and leave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "server/service/korva_context.h"

namespace kv {

struct HelloGateLimits {
    std::size_t perAddress = 32;  // connections of one peer share in the room
    std::size_t total = 128;      // connections of all peers in the room
    std::int64_t minAgeMs = 10;   // younger ones are never dropped
};

class HelloGate {
  public:
    explicit HelloGate(HelloGateLimits limits) : limits_(limits) {}

    // Counts `ctx` under `share` (PeerShareKey of its address), admitted at `nowMs`, and returns the
    // connection that must make room for it (to be shut down by the caller), or null when there is room.
    // `full` says that the server as a whole has no room left for one more connection: then one already
    // in the room must go. `refuse` is set when nothing may make the room needed: the newcomer itself
    // must be closed, and is not counted.
    std::shared_ptr<TKorvaContext> Admit(const std::string& share, std::shared_ptr<TKorvaContext> ctx,
                                         std::int64_t nowMs, bool full, bool& refuse);
    // The connection said a valid hello and waits for its partner until `untilMs`: it stays counted but
    // is not dropped to make room before then. A connection not in the room is ignored.
    void Protect(const TKorvaContext* ctx, std::int64_t untilMs);
    // The connection was bound to a served client or ended; counting it again is harmless.
    void Leave(const TKorvaContext* ctx);

    std::size_t Count() const;
    std::size_t CountOf(const std::string& share) const;

  private:
    struct Entry {
        std::string share;
        std::shared_ptr<TKorvaContext> ctx;
        std::int64_t admittedMs = 0;
        std::int64_t protectedUntilMs = 0;
    };
    using Entries = std::list<Entry>;
    bool Droppable(const Entry& e, std::int64_t nowMs) const;
    // The oldest droppable entry of `share`, or of the fullest share that has one when `share` is null.
    Entries::iterator Victim(const std::string* share, std::int64_t nowMs);
    std::shared_ptr<TKorvaContext> Remove(Entries::iterator it);

    const HelloGateLimits limits_;
    mutable std::mutex mutex_;
    Entries entries_;                              // in order of arrival
    std::map<std::string, std::size_t> perShare_;  // entries_ counted by share
};

}  // namespace kv
