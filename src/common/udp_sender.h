// One UDP test burst to a peer: 50 probe datagrams of 200 bytes on a 4.988 ms schedule (jitter), then load
// datagrams of the chosen size, unpaced or paced to a rate, until 1350 ms have passed. Every datagram
// starts with a TUDPPayloadHeader written in place; a load datagram ends with " SOF". Probes go one per
// send with their own stamps; load datagrams go in batches (DatagramBatch), each with its own header,
// those of one call stamped with the call's time: unpaced a full batch per call, paced the datagrams that
// are due.
//
// Both programs start one burst per UDP transfer: the client towards the server's port, the server
// towards a client's UDP port (numeric address, the family of the client's connection).
//
// Threads: the constructor runs on the owner's thread (it may look up the route MTU, which can block on
// name resolution the first time for a peer). Start() hands the burst to a thread of the owner's
// ThreadGroup, so the owner joins every burst it started (request the bursts' stop first to make them
// end early; the program's end stops them too). The callbacks run on the burst's thread; owners queue the
// results to their own thread.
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
#include <stop_token>
#include <string>

#include "common/bytes.h"
#include "common/datagram_batch.h"
#include "common/pacer.h"
#include "common/protocol_constants.h"
#include "common/thread_group.h"
#include "common/ticks.h"
#include "common/unique_fd.h"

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
    std::stop_token stop;  // the owner's stop of the burst; none: only the program's end stops it
    bool checkMtu = true;  // look up the route MTU (MTUExceeded)
};

// Where a burst's datagrams go: a connected socket (SocketSink) in use, a recorder in tests and
// benchmarks. The burst decides when each datagram goes; the sink only sends.
class DatagramSink {
  public:
    virtual ~DatagramSink() = default;
    // The most load datagrams one sendLoad may take.
    virtual std::size_t batchCapacity() const { return DatagramBatch::kMaxDatagrams; }
    // Sends one probe; false when it failed (a probe counts either way).
    virtual bool sendProbe(ConstByteSpan probe) = 0;
    // Sends slots 0..n-1 of `batch` in order and returns how many went, the first ones. Throws to end
    // the burst.
    virtual std::size_t sendLoad(DatagramBatch& batch, std::size_t n) = 0;
};

// The socket to the burst's peer, connected and marked with its traffic class. Throws when the peer
// does not resolve or the socket cannot be opened, and from a send the peer's host refused
// (ECONNREFUSED: nobody listens there to measure the burst).
class SocketSink final : public DatagramSink {
  public:
    explicit SocketSink(const UdpBurstParams& params);
    bool sendProbe(ConstByteSpan probe) override;
    std::size_t sendLoad(DatagramBatch& batch, std::size_t n) override;

  private:
    std::string peer_;
    UniqueFd fd_;
    bool segment_ = false;
};

// The clock a burst keeps its schedule on; replaced in tests to move time by hand. Empty members mean
// the tick counter and WaitUntilTick (or, with only the clock replaced, a spin on it).
struct BurstClock {
    TickClock now;
    Pacer::WaitFn wait;
};

// Pacing gap in microseconds per load datagram: 0 without a rate, else size * 8 / rate. Load datagram
// k is due at the first one's send time + k gaps (Pacer): a sender woken late sends what fell due.
double UDPPacingGapUs(std::int32_t datagramSize, std::int64_t rateMbit);

// Whether a burst's runs are sent as segmented messages (cut by the kernel or the device). Unpaced,
// always. Paced, once its datagrams come closer together than a send of one costs the host
// (kSegmentBelowGapUs): one message per datagram then cannot keep the schedule (1300-byte datagrams
// stopped at 5 to 6 Gbit/s on loopback, whatever rate was asked). Slower paced bursts send each
// datagram on its own: a segmented run crosses a virtual link (loopback, veth) as one packet, and paced
// datagrams should meet the path one by one where the sender can afford it.
constexpr double kSegmentBelowGapUs = 4.0;
bool SegmentsBurst(std::int32_t datagramSize, std::int64_t rateMbit);

// Scheduling of a burst's thread: the client raises its own measurement threads; work a remote peer
// asks for (the server's bursts) stays at normal priority so it cannot starve the host.
enum class BurstPriority { Normal, RealTime };

class TUDPThread {
  public:
    // Stores the burst and, with checkMtu, sets MTUExceeded from the (cached) route MTU of the peer.
    // sink: where the datagrams go, not owned, alive until Run returns; null opens a SocketSink when
    // the burst runs.
    explicit TUDPThread(UdpBurstParams params, DatagramSink* sink = nullptr, BurstClock clock = {});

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
    DatagramSink* FSink;
    BurstClock FClock;
    bool FMTUExceeded = false;
};

// Route MTU check with the process-wide cache (first answer per peer and family holds, including -1;
// at most 500 peers are remembered, later ones are looked up each time).
bool CheckMTUExceeded(const std::string& address, bool ipv6, std::int32_t size);

}  // namespace kv
