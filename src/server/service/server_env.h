// Server-wide settings and state shared by the listeners, the connection contexts and the client
// objects of one service instance. Created by TdmMain before any thread starts and outliving them all.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/protocol_constants.h"
#include "common/thread_group.h"
#include "server/service/service_log.h"

namespace kv {

struct ServerConfig {
    std::uint16_t port = kDefaultPort;
    std::int32_t clientLimit = 0;      // control connections served at once; 0 refuses every client
    std::string appVersion = "1.0.0";  // first 8 characters travel in the server hello
    bool serviceInstance = true;       // the clean-up thread runs only in the service instance
    // Time-outs in ms of the monotonic clock; tests shorten them.
    std::int64_t idleTimeoutMs = 12'000;  // bound connection without client activity, unbound without bytes
    std::int64_t refusedCloseDelayMs = 500;   // a refused control connection closes this long after frame 8
    std::int64_t cleanupIntervalMs = 60'000;  // clean-up pass of finished clients, and their idle age
    std::int64_t sendTimeoutMs = 12'000;      // a blocking send to a peer that does not read gives up
    // Open connections beyond this many are closed at accept (0: four times the client limit plus 64).
    std::int32_t connectionCap = 0;
    std::int32_t effectiveConnectionCap() const {
        return connectionCap > 0 ? connectionCap : 4 * clientLimit + 64;
    }
};

// Milliseconds of a monotonic clock.
using MsClock = std::function<std::int64_t()>;
std::int64_t MonotonicMs();

struct ServerEnv {
    ServerEnv(ServerConfig cfg, ServiceLog& serviceLog);

    const ServerConfig config;
    ServiceLog& log;
    MsClock nowMs = MonotonicMs;

    std::atomic<std::int32_t> controlCount{0};  // bound control connections
    std::atomic<std::int32_t> activeCount{0};   // clients that received the server hello and are not gone
    std::atomic<std::int32_t> clientObjects{0};
    std::atomic<std::int32_t> openConnections{0};
    std::atomic<std::int64_t> contextCounter{0};
    std::atomic<bool> stopping{false};

    // Every download sends from this buffer; filled once, never written again.
    std::vector<std::uint8_t> randomBuffer;

    // Short-lived helper threads (UDP report threads), joined at stop.
    ThreadGroup helpers;
    // UDP download bursts; their clients' stop flags end them early, and stop joins them.
    ThreadGroup bursts;
};

}  // namespace kv
