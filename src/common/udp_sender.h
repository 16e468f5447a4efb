// One UDP test burst to a peer: 50 probe datagrams of 200 bytes 4.988 ms apart (jitter), then load
// datagrams of the chosen size, unpaced or paced to a rate, until 1350 ms have passed. Every datagram
// starts with a TUDPPayloadHeader written in place; a load datagram ends with " SOF". Probes go one per
// send with their own stamps; load datagrams go in batches (DatagramBatch), each with its own header
// stamped as it is written: unpaced a full batch per call, paced the datagrams that are due.
//
// Both programs start one burst per UDP transfer: the client towards the server's port, the server
// towards a client's UDP port (numeric address, the family of the client's connection).
//
// Threads: the constructor runs on the owner's thread (it may look up the route MTU, which can block on
// name resolution the first time for a peer). Start() hands the burst to a thread of the owner's
// ThreadGroup, so the owner joins every burst it started (set the bursts' stop flags first to make them
// end early). The callbacks run on the burst's thread; owners queue the results to their own thread.
//
// Errors: anything that stops a burst (a refused datagram size, an address that does not resolve, a
// socket that cannot be opened, a peer whose port is closed) ends it with "UDPSender Ex: " + reason
// through `callback`, and `statsCallback` is not called. A failed send of a probe still counts; a failed
// load datagram is sent again with the same sequence number. A send refused with ECONNREFUSED (the
// peer's host answered that nothing listens on the port) ends the burst: nobody is there to measure it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "common/bytes.h"
#include "common/pacer.h"
#include "common/protocol_constants.h"
#include "common/thread_group.h"
#include "common/ticks.h"

namespace kv {

constexpr std::int32_t kUDPMaxDatagram = 65535;
constexpr std::int32_t kUDPProbeCount = 50;
constexpr std::int32_t kUDPProbeSize = 200;
constexpr std::int64_t kUDPProbeGapTicks = 49'880;  // 4.988 ms
constexpr std::int64_t kUDPBurstMs = 1350;

struct UdpBurstParams {
    std::string peerAddr;           // numeric address or host name; stored lower case (zone id kept)
    std::uint16_t port = 0;         // peer UDP port
    std::int32_t datagramSize = 0;  // load datagram bytes, kUDPMinDatagram..kUDPMaxDatagram
    std::int32_t qos = 0;           // traffic class code (see SetSocketQoS)
    bool ipv6 = false;              // send over IPv6 (else IPv4)
    std::uint32_t id = 0;           // aGUID of every datagram but the first
    std::int32_t batch = 0;         // aBatch
    std::int64_t rateMbit = 0;      // pacing rate in Mbit/s; 0 or less = unpaced
    std::function<void(const std::string&)> callback;  // summary line or error text; may be empty
    std::function<void(std::int64_t)> statsCallback;   // byte total at the end; may be empty
    std::shared_ptr<const std::atomic<bool>> stop;     // owner's per-burst stop flag; may be null
    bool checkMtu = true;                              // look up the route MTU (MTUExceeded)
};

// Replaceable clock, wait and send, for tests and benchmarks. Each empty member means the real one.
struct UdpSendHooks {
    TickClock clock;                                           // tick counter (100 ns)
    std::function<void(std::int64_t deadlineTick)> waitUntil;  // returns once clock() >= deadline
    std::function<bool(ConstByteSpan datagram)> send;  // true when sent; when set, no socket is opened
    // Several datagrams in one call, as the socket batches them: returns how many went, the first ones.
    // When set it replaces `send` for the load and no socket is opened; alone, probes go through it too.
    std::function<std::size_t(std::span<const ConstByteSpan> datagrams)> sendBatch;
};

// Pacing gap in microseconds per load datagram: 0 without a rate, else size * 8 / rate. Load datagram
// k is due at the first one's send time + k gaps (Pacer); a stall is not made up by a burst.
double UDPPacingGapUs(std::int32_t datagramSize, std::int64_t rateMbit);

// Scheduling of a burst's thread: the client raises its own measurement threads; work a remote peer
// asks for (the server's bursts) stays at normal priority so it cannot starve the host.
enum class BurstPriority { Normal, RealTime };

class TUDPThread {
  public:
    // Stores the burst and, with checkMtu, sets MTUExceeded from the (cached) route MTU of the peer.
    explicit TUDPThread(UdpBurstParams params, UdpSendHooks hooks = {});

    // True when a load datagram plus IP and UDP headers (48 bytes IPv6, 28 IPv4) exceeds a known route
    // MTU. Informational: the burst is sent the same either way.
    bool MTUExceeded() const { return FMTUExceeded; }

    // Runs the whole burst on the calling thread, callbacks included; never throws. Does not change the
    // calling thread's priority.
    void Run() noexcept;

    // Runs the burst on a new thread of `group`, which owns the burst until it ends; RealTime asks for
    // the highest round-robin priority the thread may have. Throws std::system_error when no thread can
    // be created (the burst is then dropped, no callback).
    static void Start(ThreadGroup& group, std::unique_ptr<TUDPThread> burst, BurstPriority priority);

    const UdpBurstParams& Params() const { return FParams; }

  private:
    // Sends the burst; `count` and `elapsedMs` hold its datagrams and duration. Throws on a refused size,
    // an unresolvable peer or a socket error.
    void RunSendLoop(std::int64_t& count, std::int64_t& elapsedMs);

    UdpBurstParams FParams;
    UdpSendHooks FHooks;
    bool FMTUExceeded = false;
};

// Route MTU check with the process-wide cache (first answer per peer and family holds, including -1;
// at most 500 peers are remembered, later ones are looked up each time).
bool CheckMTUExceeded(const std::string& address, bool ipv6, std::int32_t size);

}  // namespace kv
