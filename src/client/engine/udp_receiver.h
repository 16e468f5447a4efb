// The UDP receiver of the client: one local port, bound once for the life of the program on IPv4 and
// (when the host has it) IPv6, and one thread that polls both sockets. While armed it counts the
// session's download datagrams into the counters of the current burst and records the probe timings.
//
// The thread runs at the highest round-robin priority where allowed; it sleeps in poll between datagrams.
// Where not, a reader woken more than 2 ms after its datagrams came keeps off the processor it woke on
// until the stream pauses for a second (ProcessorApart): it woke beside the sender, which kept it.
//
// Threads: bind/arm/disarm/snapshot are called on the owner's thread; the counters are shared with the
// receiver thread under one lock. `firstLoad` runs on the receiver thread and must only queue work.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "client/engine/transfer_records.h"
#include "common/protocol.h"
#include "common/reader_drain.h"
#include "common/receive_stamps.h"
#include "common/socket_utils.h"
#include "common/udp_burst_tally.h"
#include "common/udp_segments.h"
#include "common/unique_fd.h"

namespace kv {

// Where a datagram came from.
struct DatagramSource {
    IPAddress address;
    std::uint16_t port = 0;
};

// Asked of the kernel for each socket; above net.core.rmem_max only a privileged process gets it all.
// An unpaced loopback download comes at 10 MB a millisecond: the queue must outlast a reader's moment
// away from its processor (a tick, a fault), as the server's readers' does.
constexpr int kUdpReceiveBufferBytes = 32 * 1024 * 1024;

class UdpReceiver {
  public:
    // firstLoad(gen, startMs): the first load datagram of the armed burst arrived.
    UdpReceiver(std::function<void(std::uint64_t gen, std::int64_t startMs)> firstLoad,
                std::atomic<std::int64_t>* activity);
    ~UdpReceiver();
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;

    // Binds the first port of first..last (last capped at 65535) free on IPv4 and, when the host has
    // IPv6, on IPv6 too, and starts the thread. Throws std::runtime_error("No available ports in the
    // specified range.") when none is free.
    std::uint16_t bind(int first, int last);
    bool bound() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }

    // A new connection: its identifier and the server's address (numeric, as the control connection's
    // peer); download burst numbers count from zero again. Datagrams count only from that address and,
    // once the first of a download has come, from its port: the identifier travels in the clear, so
    // anyone could write figures otherwise. An empty address checks no source (tests).
    void newSession(std::uint32_t sessionId, const std::string& serverAddress = {});
    // Counts the session's datagrams from now on (byte count zeroed, source port open again: each burst
    // comes from a socket of its own); gen tags the firstLoad call.
    void arm(std::uint64_t gen);
    void disarm();
    std::int64_t loadBytes() const;
    // Ends the burst's window at closeTick: datagrams that arrived later no longer count, those that
    // arrived before still do when the thread hands them on afterwards. Asks the thread for a pass.
    void closeWindow(std::int64_t closeTick);
    // Whether the thread has handed on everything that arrived before the close, and either something of
    // the burst came after it or the thread has passed well beyond it (asks for another pass when not).
    bool windowDrained();
    // The burst's counters, its loss as of a window that closed at closeTick.
    UdpBurstFigures snapshot(std::int64_t closeTick) const;

    // One read as the thread handles it (also the seam for tests): the bytes the buffer holds, the
    // length the kernel gave, its gso_size (0: one datagram), its arrival stamp, which stands for
    // every datagram in it, and its source (the same for all of them). Without a source: as from the
    // server (tests).
    void handleRead(ConstByteSpan copied, std::int64_t length, std::size_t segmentSize,
                    std::int64_t arrivalTick, const DatagramSource& from);
    void handleRead(ConstByteSpan copied, std::int64_t length, std::size_t segmentSize,
                    std::int64_t arrivalTick);
    // One datagram: its bytes (the header at least) and its length on the path.
    void handleDatagram(ConstByteSpan data, std::int64_t length, std::int64_t arrivalTick);
    void handleDatagram(ConstByteSpan data, std::int64_t arrivalTick);
    void handleDatagram(ConstByteSpan data, std::int64_t arrivalTick, const DatagramSource& from);

  private:
    // The burst's first load datagram came with a read: firstLoad is due once the lock is let go.
    struct Announcement {
        bool due = false;
        std::uint64_t gen = 0;
    };
    void handle(ConstByteSpan data, std::int64_t length, std::int64_t arrivalTick,
                const DatagramSource* from);
    // Under the lock: one read's datagrams, or one datagram.
    void takeRead(ConstByteSpan copied, std::int64_t length, std::size_t segmentSize,
                  std::int64_t arrivalTick, const DatagramSource* from, Announcement& announce);
    // Under the lock: one datagram whose read's address has been weighed; `port` its source port when
    // the source counts, null when it is not checked.
    void take(ConstByteSpan data, std::int64_t length, std::int64_t arrivalTick, const std::uint16_t* port,
              Announcement& announce);
    void announceFirstLoad(const Announcement& announce);
    // Under the lock: whether a read from `address` may count (the server's address), and whether a
    // datagram of the session's burst `batch` from `port` does (the first time, whose port the
    // download's others must come from).
    bool fromServer(const IPAddress& address) const;
    bool takePort(std::uint16_t port, std::int32_t batch);
    void execute(std::stop_token stop);
    // Reads and hands on what is queued on both sockets, up to a bound each, counting into `datagrams`
    // and setting `oldest` to the kernel's arrival stamp of the pass's first datagram (0: none);
    // true when both were empty.
    bool drainOnce(StampedReader& reader, std::size_t& datagrams, std::int64_t& oldest);

    std::function<void(std::uint64_t, std::int64_t)> firstLoad_;
    std::atomic<std::int64_t>* activity_;
    UniqueFd fd4_;
    UniqueFd fd6_;
    UniqueFd wakeFd_;
    std::uint16_t port_ = 0;
    bool coalesced_ = false;                   // the last read brought one (the thread's own)
    std::size_t batch_ = kCoalescedReadBatch;  // buffers the next read asks for (the thread's own)
    std::jthread thread_;                      // the destructor stops, wakes and joins it
    ReaderDrain drain_{1};

    mutable std::mutex mutex_;  // guards everything below
    bool armed_ = false;
    std::uint64_t gen_ = 0;
    std::uint32_t sessionId_ = 0;
    bool checkSource_ = false;
    std::optional<IPAddress> server_;
    std::uint16_t serverPort_ = 0;    // of the download under way, 0 until its first datagram
    std::int32_t portFromBatch_ = 1;  // the oldest burst whose datagram may name that port
    std::int32_t lastBatch_ = 0;
    std::int64_t armedBytes_ = 0;  // load bytes counted since arm()
    UdpBurstTally tally_;
};

}  // namespace kv
