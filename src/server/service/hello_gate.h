// Room for connections that have not said a valid hello yet. They are the only ones a peer can open
// without proving anything, so they are capped per peer address and in total, apart from bound clients:
// a peer that opens more than its share loses its own oldest hello-less connection, and when the total is
// full the oldest of the address holding the most goes. A newcomer is therefore never kept out by another
// address's idle connections, and the connection that just arrived (the one about to say its hello) is
// the last to be dropped. Thread-safe; the accept threads admit, the connection threads leave.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "server/service/korva_context.h"

namespace kv {

struct HelloGateLimits {
    std::size_t perAddress = 32;  // hello-less connections of one peer address
    std::size_t total = 128;      // hello-less connections of all peers
};

class HelloGate {
  public:
    explicit HelloGate(HelloGateLimits limits) : limits_(limits) {}

    // Counts `ctx` as hello-less under the key of its peer address and returns the connection that must
    // make room for it (to be shut down by the caller), or null when there is room. `full` says that the
    // server as a whole has no room left for one more connection: then a hello-less one always goes, and
    // `refuse` is set when there is none to drop (the newcomer itself must be closed, and is not counted).
    std::shared_ptr<TKorvaContext> Admit(const std::string& address, std::shared_ptr<TKorvaContext> ctx,
                                         bool full, bool& refuse);
    // The connection said its hello or ended; counting it again is harmless.
    void Leave(const TKorvaContext* ctx);

    std::size_t Count() const;
    std::size_t CountOf(const std::string& address) const;

  private:
    struct Entry {
        std::string address;
        std::shared_ptr<TKorvaContext> ctx;
    };
    std::shared_ptr<TKorvaContext> DropOldestOf(const std::string& address);
    std::string BusiestAddress() const;

    const HelloGateLimits limits_;
    mutable std::mutex mutex_;
    std::list<Entry> entries_;                       // in order of arrival
    std::map<std::string, std::size_t> perAddress_;  // entries_ counted by address
};

}  // namespace kv
