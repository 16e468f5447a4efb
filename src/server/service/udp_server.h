// The UDP side of the server: per family a group of sockets sharing the port (SO_REUSEPORT), about one
// per core, each read by its own thread into one preallocated buffer, every test datagram handed to the
// client it belongs to (by identifier and by the source address of the client's control connection).
// The kernel picks a datagram's socket by a hash of its source, so a burst, which comes from one port,
// stays with one reader while a crowd's bursts are read on every core; the burst rules are the
// client's own, under its lock, whichever reader hands a datagram on. Start/Stop on the owner's thread.
#pragma once

#include <atomic>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "common/receive_stamps.h"
#include "common/wake_event.h"
#include "server/service/client_registry.h"
#include "server/service/server_env.h"
#include "server/service/tcp_server.h"

namespace kv {

class UdpServer {
  public:
    UdpServer(ServerEnv& env, ClientRegistry& registry) : env_(env), registry_(registry) {}
    ~UdpServer() { Stop(); }
    UdpServer(const UdpServer&) = delete;
    UdpServer& operator=(const UdpServer&) = delete;

    Result<void, SocketError> Start();
    bool Active() const { return active_; }
    void Stop();

    // Hands one datagram to its client (the listener threads' work, callable by tests). `from` carries the
    // source port: a burst counts only from the port that opened it.
    void Dispatch(ConstByteSpan datagram, const UdpSource& from, std::int64_t arrivalTicks);

  private:
    // The client the last datagrams went to (or none), with the identifier and source it was found by.
    struct DispatchCache {
        bool valid = false;
        std::uint32_t id = 0;
        IPAddress from;
        std::shared_ptr<TServerClient> client;
    };
    // head: the datagram's first bytes (at least its header); length: the whole datagram's.
    void Dispatch(ConstByteSpan head, std::int64_t length, const UdpSource& from, std::int64_t arrivalTicks,
                  DispatchCache& cache);
    struct Binding {
        int family = 0;
        UniqueFd fd;
        bool offload = false;  // the kernel hands it coalesced buffers (UDP_GRO)
        std::jthread thread;
    };
    void ReadLoop(Binding& b, std::size_t index, std::stop_token stop);
    // Reads and hands on what is queued, up to a bound; true when it found the socket empty.
    bool DrainOnce(Binding& b, StampedReader& reader);

    ServerEnv& env_;
    ClientRegistry& registry_;
    WakeEvent stopEvent_;            // kicked by each reader's stop request
    std::vector<Binding> bindings_;  // IPv4's readers, then IPv6's: ServerEnv::udpDrain's order
    bool active_ = false;
};

}  // namespace kv
