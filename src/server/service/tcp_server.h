// The TCP side of the server: one listening socket per family on the port (0.0.0.0 and :: with
// IPV6_V6ONLY, listen queue 50), one accept thread per binding and one thread per connection.
// Start/Stop and Repair are called by the owner's thread (start-up, watchdog, stop); the rest runs on the
// server's own threads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "common/result.h"
#include "common/thread_group.h"
#include "common/unique_fd.h"
#include "common/wake_event.h"
#include "server/service/client_registry.h"
#include "server/service/listening_socket.h"
#include "server/service/server_env.h"

namespace kv {

class TcpServer {
  public:
    TcpServer(ServerEnv& env, ClientRegistry& registry) : env_(env), registry_(registry) {}
    ~TcpServer() { Stop(); }
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    // Binds both families and starts accepting; on failure nothing listens and the error is returned.
    Result<void, SocketError> Start();
    bool Active() const { return active_; }
    // True when a binding lost its listening socket (its accept thread has ended).
    bool BindingLost() const;
    // Re-creates the lost bindings; open connections are untouched. True when both listen again.
    bool Repair();
    // Closes one binding's listening socket as a fault would (tests of Repair).
    void DropBinding(int index);
    // Stops accepting, shuts every connection down and joins all threads.
    void Stop();
    std::uint16_t Port() const { return env_.config.port; }

  private:
    struct Binding {
        int family = 0;
        UniqueFd socket;          // the accept thread's while it runs, the owner's once it is joined
        std::atomic<int> fd{-1};  // socket's descriptor while it listens, for other threads to test
        WakeEvent
            stopEvent;  // kicked at a stop request: the accept thread otherwise sleeps until a connection
        std::jthread thread;
    };
    Result<void, SocketError> StartBinding(Binding& b);
    void StopBinding(Binding& b);
    // stop: the binding's own or the program's; after either the socket is the owner's to close, and only
    // a broken one is dropped for the watchdog to replace.
    void AcceptLoop(Binding& b, std::stop_token stop);
    // Serves a new connection; a newcomer refused for want of room is told so and handed back to be held
    // open a moment (the accept thread closes it).
    UniqueFd Accepted(UniqueFd fd, bool ipv6);
    struct HeldRefusal {
        UniqueFd fd;
        std::int64_t closeAtMs = 0;
    };

    ServerEnv& env_;
    ClientRegistry& registry_;
    std::array<Binding, 2> bindings_;
    bool active_ = false;
    ThreadGroup connections_;
};

}  // namespace kv
