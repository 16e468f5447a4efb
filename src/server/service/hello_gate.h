// Room for connections that have not been bound to a served client yet: those without a valid hello,
// control connections waiting for their data hello and data hellos waiting for their control hello.
// They are the only ones a peer can hold without taking a client slot. The room is as large as the
// server can hold (its connection cap less the connections bound to clients), so a crowd's handshakes
// always fit; only once it is full does a peer share (an IPv4 address, an IPv6 /64) keep its place no
// further than its fair part of the room, the room divided by the shares in it, rounded up.
//
// When the room is full, a newcomer whose share would go past its fair part makes room from its own
// share; otherwise the fullest share loses a connection, shares holding as many being taken oldest
// first. A share gives up its oldest connection that has not said a valid hello; one that said it and
// waits for its partner is protected until its own deadline while its share is within its fair part,
// and past that part the newest such one goes first (the one furthest from its handshake's end; it is
// told the server is busy by the caller). A connection younger than minAgeMs is never dropped (it may be
// about to say its hello, and a newcomer must not be the victim of the next arrival).
//
// A newcomer may be the partner of a connection of its share, waiting or with its hello not read yet,
// which must be let in to finish the handshake: rather than make room from its own share, or be refused,
// it is let in over the room, up to maxOverRoom such connections in all (the caller refuses one that
// turns out to be a control hello). When nothing may make room, the newcomer is refused.
// Thread-safe; the accept threads admit, the connection threads protect and leave.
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
    std::int64_t minAgeMs = 10;   // younger ones are never dropped
    std::size_t maxOverRoom = 4;  // newcomers let in over a full room to finish a handshake
};

struct HelloGateAdmission {
    // The connection that must make room for the newcomer (shut down or refused by the caller), or null.
    std::shared_ptr<TKorvaContext> dropped;
    // Nothing may make the room needed: the newcomer itself must be closed, and is not counted.
    bool refused = false;
    // Let in over a full room, as the partner of a waiting connection of its share may be.
    bool overRoom = false;
};

class HelloGate {
  public:
    explicit HelloGate(HelloGateLimits limits = {}) : limits_(limits) {}

    // Counts `ctx` under `share` (PeerShareKey of its address), admitted at `nowMs`, into a room that
    // holds `capacity` connections (the server's room left beside its bound connections).
    HelloGateAdmission Admit(const std::string& share, std::shared_ptr<TKorvaContext> ctx, std::int64_t nowMs,
                             std::size_t capacity);
    // The connection said a valid hello and waits for its partner until `untilMs`: it stays counted but
    // is not dropped to make room before then while its share is within its fair part. A connection not
    // in the room is ignored.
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
        bool overRoom = false;
    };
    using Entries = std::list<Entry>;
    // Makes room in a full room for a newcomer of `share`: a connection dropped, or the newcomer let in
    // over the room, or refused.
    HelloGateAdmission MakeRoom(const std::string& share, std::int64_t nowMs, std::size_t capacity);
    std::shared_ptr<TKorvaContext> Remove(Entries::iterator it);

    const HelloGateLimits limits_;
    mutable std::mutex mutex_;
    Entries entries_;                              // in order of arrival
    std::map<std::string, std::size_t> perShare_;  // entries_ counted by share
    std::size_t overRoom_ = 0;                     // entries_ let in over the room
};

}  // namespace kv
