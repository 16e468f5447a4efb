// Server-wide settings and state shared by the listeners, the connection contexts and the client
// objects of one service instance. Created by TdmMain before any thread starts and outliving them all.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/protocol_constants.h"
#include "common/reader_drain.h"
#include "common/thread_group.h"
#include "common/zero_copy_block.h"
#include "server/service/service_log.h"
#include "server/service/udp_burst_limiter.h"

namespace kv {

struct ServerConfig {
    std::uint16_t port = kDefaultPort;
    std::int32_t clientLimit = 0;      // control connections served at once; 0 refuses every client
    std::string appVersion = "1.0.0";  // first 8 characters travel in the server hello
    bool serviceInstance = true;       // the clean-up thread runs only in the service instance
    // Time-outs in ms of the monotonic clock; tests shorten them.
    std::int64_t idleTimeoutMs = 12'000;   // bound connection without client activity
    std::int64_t helloTimeoutMs = 12'000;  // from accept to a valid hello, whatever arrives meanwhile
    // From the control hello to the data hello: long enough for a data connection whose first three SYNs
    // were lost (resent after 1, 2 and 4 s).
    std::int64_t dataHelloTimeoutMs = 8'000;
    std::int64_t refusedCloseDelayMs = 500;   // a refused control connection closes this long after frame 8
    std::int64_t dataHelloHoldMs = 1'000;     // a data hello waits this long for its control hello to bind
    std::int64_t cleanupIntervalMs = 60'000;  // clean-up pass of finished clients, and their idle age
    std::int64_t sendTimeoutMs = 12'000;      // a blocking send to a peer that does not read gives up
    // Open connections of all kinds; 0: as many as the descriptor limit leaves room for. What bound
    // clients leave of it is the room for handshakes.
    std::int32_t connectionCap = 0;
    // UDP download bursts that cost a core each, sent at once (0: one per core), and the longest one
    // waits for its turn: well inside the 4 s after which the client counts a download as lost.
    std::int32_t udpBurstsAtOnce = 0;
    std::int64_t udpBurstMaxWaitMs = 1'500;
    // UDP sockets of one port-sharing group per family, each with its reader (0: one per core).
    std::int32_t udpReadersPerFamily = 0;
};

// Descriptors one connection holds (its socket and its wake-up) and those the rest of the process keeps
// in reserve (listening sockets, the channel, files, refused connections held to read their refusal,
// one spare for each accept), beside the UDP readers' descriptors, which grow with the cores.
constexpr std::int32_t kDescriptorsPerConnection = 2;
constexpr std::int32_t kReservedDescriptors = 64;

// The connection cap the soft descriptor limit leaves room for (at least 1) beside the reserve and
// `udpDescriptors`, or `configured` when that is set and smaller.
std::int32_t ConnectionCapForDescriptors(std::int32_t configured, std::int32_t udpDescriptors);

// The descriptors the UDP readers hold: for each reader of each family its socket and its drain
// wake-up, and their shared stop event.
std::int32_t UdpDescriptorsFor(std::int32_t readersPerFamily);

// The client limit a connection cap can serve: each client holds two connections (at least 1).
std::int32_t ClientLimitForCap(std::int32_t clientLimit, std::int32_t connectionCap);

// Raises the soft RLIMIT_NOFILE to the hard one; returns the soft limit in force afterwards.
long RaiseDescriptorLimit();

// Milliseconds of a monotonic clock. Every time-out of the server reads the one its ServerEnv was given,
// so tests can hold the time still and move it by hand (then wake the connections:
// ClientRegistry::WakeAll).
using MsClock = std::function<std::int64_t()>;
std::int64_t MonotonicMs();

struct ServerEnv {
    ServerEnv(ServerConfig cfg, ServiceLog& serviceLog, MsClock clock = MonotonicMs);

    const ServerConfig config;
    ServiceLog& log;
    const MsClock nowMs;

    std::atomic<std::int32_t> controlCount{0};  // bound control connections
    std::atomic<std::int32_t> activeCount{0};   // clients that received the server hello and are not gone
    std::atomic<std::int32_t> clientObjects{0};
    std::atomic<std::int32_t> openConnections{0};
    const std::int32_t connectionCap;  // open connections of all kinds, below the descriptor limit
    std::atomic<std::int64_t> contextCounter{0};
    std::atomic<bool> stopping{false};

    // Every download sends from this block; filled once, never written again.
    const ZeroCopyBlock randomBlock;

    // The UDP readers of each family; the kernel spreads the datagrams over them by their source.
    const std::int32_t udpReadersPerFamily;
    // How far the UDP readers (IPv4's first, then IPv6's) have got: a closing upload burst waits for them.
    ReaderDrain udpDrain;
    // Short-lived helper threads (UDP report threads), joined at stop.
    ThreadGroup helpers;
    // Bursts that cost a core wait here for their turn; declared before the bursts, which use it to the end.
    UdpBurstLimiter burstLimiter;
    // UDP download bursts; their clients' stop flags end them early, and stop joins them.
    ThreadGroup bursts;
};

}  // namespace kv
