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
    // both listen; when not, the reason has been logged and nothing listens (the heartbeat goes on).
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

  private:
    void StartThread(std::jthread& thread, std::int64_t periodMs, void (TdmMain::*tick)());
    void Heartbeat();
    void Watchdog();
    void LogListening();

    ServerEnv env_;
    ClientRegistry registry_;
    TcpServer tcp_;
    UdpServer udp_;
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    std::jthread heartbeat_;  // last: stopped and joined before what they wait on goes
    std::jthread watchdog_;
};

}  // namespace kv
