// The UDP side of the server: per family a group of sockets sharing the port (SO_REUSEPORT), about one
// per core, each read by its own thread into one preallocated buffer, every test datagram handed to the
// client it belongs to (by identifier and by the source address of the client's control connection).
// A datagram's socket is picked by a hash of its source address, so all of one address's datagrams are
// weighed by one reader in their order of arrival (the burst rules rely on it) while a crowd from many
// addresses is read on every core; the rules are each client's own, under its lock. Clients behind one
// address share a reader. Start/Stop on the owner's thread.
#pragma once

#include <array>
#include <atomic>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "common/receive_stamps.h"
#include "common/result.h"
#include "common/udp_segments.h"
#include "common/unique_fd.h"
#include "common/wake_event.h"
#include "server/service/client_registry.h"
#include "server/service/listening_socket.h"
#include "server/service/server_client.h"
#include "server/service/server_env.h"

namespace kv {

// Steers each datagram of the port-sharing group `fd` belongs to to its socket hash(source address) %
// `sockets` (sockets count in the order they joined): all of one address's datagrams, the client's and
// any forger's beside it, go to one reader and are weighed in their order of arrival, as the burst rules
// need, while a crowd of addresses is spread over every reader. The kernel's own choice hashes the
// source port too, so a client's next burst and a stranger's datagrams could overtake one another on
// another reader. False (errno set) when the kernel refuses it.
bool SteerBySourceAddress(int fd, int family, std::uint32_t sockets);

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
    // One read as a listener thread hands it on: the bytes the buffer holds, the length the kernel gave
    // and its gso_size (0: one datagram), one arrival stamp and one source for all its datagrams.
    void DispatchRead(ConstByteSpan copied, std::int64_t length, std::size_t segmentSize,
                      const UdpSource& from, std::int64_t arrivalTicks);

  private:
    // Consecutive datagrams of one identifier from one source, handed to their client together: one
    // look-up and one lock for a coalesced buffer's worth instead of one for each datagram.
    class Run {
      public:
        static constexpr std::size_t kMost = 128;
        bool empty() const { return count_ == 0; }
        // Whether a datagram with this identifier and source continues the run (and there is room).
        bool continues(std::uint32_t id, const UdpSource& from) const {
            return count_ > 0 && count_ < kMost && id == id_ && from.address == from_.address &&
                   from.port == from_.port;
        }
        void start(std::uint32_t id, const UdpSource& from) {
            id_ = id;
            from_ = from;
            count_ = 0;
        }
        void add(const UdpArrival& a) { items_[count_++] = a; }
        std::uint32_t id() const { return id_; }
        const UdpSource& from() const { return from_; }
        std::span<const UdpArrival> items() const { return {items_.data(), count_}; }
        void clear() { count_ = 0; }

      private:
        std::uint32_t id_ = 0;
        UdpSource from_;
        std::size_t count_ = 0;
        std::array<UdpArrival, kMost> items_{};
    };
    // The client the last run went to (or none), with the identifier and source it was found by.
    struct DispatchCache {
        bool valid = false;
        std::uint32_t id = 0;
        IPAddress from;
        std::shared_ptr<TServerClient> client;
    };
    // head: the datagram's first bytes (at least its header); length: the whole datagram's. Adds it to
    // `run`, handing the run on first when the datagram does not continue it.
    void Take(ConstByteSpan head, std::int64_t length, const UdpSource& from, std::int64_t arrivalTicks,
              Run& run, DispatchCache& cache);
    void HandOn(Run& run, DispatchCache& cache);
    struct Binding {
        int family = 0;
        UniqueFd fd;
        bool offload = false;                     // the kernel hands it coalesced buffers (UDP_GRO)
        bool coalesced = false;                   // the last read brought one
        std::size_t batch = kCoalescedReadBatch;  // buffers the next read asks for
        std::jthread thread;
    };
    // stop: the reader's own or the program's.
    void ReadLoop(Binding& b, std::size_t index, std::stop_token stop);
    // Reads and hands on what is queued, up to a bound, counting into `datagrams`; true when it found
    // the socket empty.
    bool DrainOnce(Binding& b, StampedReader& reader, Run& run, std::size_t& datagrams);

    ServerEnv& env_;
    ClientRegistry& registry_;
    WakeEvent stopEvent_;            // kicked by each reader's stop request
    std::vector<Binding> bindings_;  // IPv4's readers, then IPv6's: ServerEnv::udpDrain's order
    bool active_ = false;
};

}  // namespace kv
