// TdmMain: the serving core of the service instance. Owns the TCP and UDP servers, the connection and
// client registry, and the heartbeat and TCP watchdog threads. InitAll and Stop are called from one
// thread (the service's main thread); everything else runs on the server's own threads.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "server/service/client_registry.h"
#include "server/service/server_env.h"
#include "server/service/service_log.h"
#include "server/service/tcp_server.h"
#include "server/service/udp_server.h"

namespace kv {

class TdmMain {
  public:
    // `clock` is the time of every time-out (tests pass one they move by hand).
    TdmMain(ServerConfig config, ServiceLog& log, MsClock clock = MonotonicMs);
    ~TdmMain() { Stop(); }
    TdmMain(const TdmMain&) = delete;
    TdmMain& operator=(const TdmMain&) = delete;

    // Starts the heartbeat, then the TCP server and the UDP server on the configured port. Returns whether
    // both listen; when not, the reason has been logged, nothing listens (the heartbeat goes on) and both
    // are tried again every listenRetryMs until they listen (a port another process held is freed).
    bool InitAll();
    // Stops the watchdog, every connection and thread; idempotent.
    void Stop();

    ServerEnv& env() { return env_; }
    ClientRegistry& registry() { return registry_; }
    TcpServer& tcp() { return tcp_; }
    UdpServer& udp() { return udp_; }

    // Watchdog and heartbeat periods in ms (tests shorten them before InitAll).
    std::int64_t heartbeatMs = 500;
    std::int64_t watchdogMs = 1000;
    std::int64_t listenRetryMs = 3000;

  private:
    // Calls `tick` every periodMs on a thread of its own until it or the program is stopped or `tick`
    // returns false.
    void StartThread(std::jthread& thread, std::int64_t periodMs, bool (TdmMain::*tick)());
    bool Heartbeat();
    bool Watchdog();
    void LogListening();
    // Both servers and the watchdog, or nothing; a failure's reason is logged when `report` is set.
    bool Listen(bool report);
    bool RetryListen();  // false once it listens

    ServerEnv env_;
    ClientRegistry registry_;
    TcpServer tcp_;
    UdpServer udp_;
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    std::jthread heartbeat_;  // last: stopped and joined before what they wait on goes
    std::jthread watchdog_;
    std::jthread listenRetry_;  // starts the watchdog once it listens
};

}  // namespace kv
