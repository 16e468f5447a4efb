/*
 * Runs the serving core. Construction builds the environment, the registry and the TCP and UDP
 * servers. InitAll starts the heartbeat and tries to listen, falling back to a retry thread until
 * listening succeeds. A successful listen starts the watchdog, which repairs a lost TCP binding.
 * All periodic threads share one mutex and condition variable, woken when a stop is requested.
 * Stop ends the retry thread before the watchdog, and the heartbeat last.
 */
#include "server/service/service_module.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "common/app_stop.h"
#include "common/udp_sender.h"

namespace kv {
namespace {

std::string JoinAddresses(const std::vector<std::string>& list) {
    if (list.empty()) return "<none>";
    std::string text;
    for (const auto& a : list) text += (text.empty() ? "" : ", ") + a;
    return text + ".";
}

// This host's addresses of each family, in the reverse of the system's order, without zone suffixes.
void LocalAddresses(std::vector<std::string>& v4, std::vector<std::string>& v6) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return;
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // An interface can be listed without an address.
        if (it->ifa_addr == nullptr) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (it->ifa_addr->sa_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, text, sizeof text);
            // Inserting at the front is what reverses the system's order.
            v4.insert(v4.begin(), text);
        } else if (it->ifa_addr->sa_family == AF_INET6) {
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(it->ifa_addr)->sin6_addr, text, sizeof text);
            v6.insert(v6.begin(), text);
        }
    }
    freeifaddrs(list);
}

void ReportSocketError(ServiceLog& log, const char* kind, const SocketError& e, std::uint16_t port) {
    // The error code and message appear only with debug lines; the line every log gets is the same
    // for a bind failure and any other error.
    if (log.debugEnabled()) {
        if (e.bindFailed)
            log.PostDebugLine(fmt::format("{} Socket EIdCouldNotBindSocket error: {}", kind, e.message));
        else
            log.PostDebugLine(fmt::format("{} Socket error {}: {}", kind, e.code, e.message));
    }
    log.PostLogLine(fmt::format(
        "Cannot start listening on port {}. This port might be in use by another process.", port));
}

}  // namespace

// Members are initialised in declaration order, which matches this list, so the registry and both
// servers receive an env_ that is already built.
TdmMain::TdmMain(ServerConfig config, ServiceLog& log, MsClock clock)
    : env_(std::move(config), log, std::move(clock)),
      registry_(env_),
      tcp_(env_, registry_),
      udp_(env_, registry_) {}

void TdmMain::StartThread(std::jthread& thread, std::int64_t periodMs, bool (TdmMain::*tick)()) {
    thread = std::jthread([this, periodMs, tick](const std::stop_token& own) {
        const ThreadStop stop(own);
        // Notified under the lock, so a stop between the check and the wait is not missed.
        const std::stop_callback wake(stop.token(), [this] {
            std::lock_guard lock(wakeMutex_);
            wake_.notify_all();
        });
        std::unique_lock lock(wakeMutex_);
        for (;;) {
            // With the predicate, wait_for returns true as soon as a stop is requested, whether
            // woken or not, and false only when the period runs out, which is when tick runs.
            if (wake_.wait_for(lock, std::chrono::milliseconds(periodMs),
                               [&stop] { return stop.stop_requested(); }))
                break;
            // The lock is dropped during tick so that a stop callback, which takes wakeMutex_, is
            // not held up by a long tick.
            lock.unlock();
            bool goOn = true;
            try {
                // An exception from tick keeps goOn at true, so the thread goes on.
                goOn = (this->*tick)();
            } catch (...) {
                // The next period tries again.
            }
            lock.lock();
            // Returning releases the lock through the unique_lock and ends the thread for good.
            if (!goOn) return;
        }
    });
}

bool TdmMain::InitAll() {
    // The heartbeat starts first, so beats go out even while the port cannot be bound.
    StartThread(heartbeat_, heartbeatMs, &TdmMain::Heartbeat);
    if (Listen(true)) return true;
    // A service that goes on beating without ever serving would look healthy to its supervisor.
    env_.log.PostLogLine(fmt::format("The service tries to listen on port {} again every {} s.",
                                     env_.config.port, (listenRetryMs + 999) / 1000));
    StartThread(listenRetry_, listenRetryMs, &TdmMain::RetryListen);
    return false;
}

bool TdmMain::Listen(bool report) {
    if (auto started = tcp_.Start(); !started) {
        if (report) ReportSocketError(env_.log, "TCP", started.error(), env_.config.port);
        return false;
    }
    if (auto started = udp_.Start(); !started) {
        // TCP is stopped again so that a failed UDP start leaves nothing listening, as the
        // all-or-nothing rule requires.
        tcp_.Stop();
        if (report) ReportSocketError(env_.log, "UDP", started.error(), env_.config.port);
        return false;
    }
    LogListening();
    // Also reached from the retry thread when a retry succeeds.
    StartThread(watchdog_, watchdogMs, &TdmMain::Watchdog);
    return true;
}

bool TdmMain::RetryListen() {
    // Inverted, so the retry thread keeps ticking while listening fails and ends after the first
    // success.
    return !Listen(false);
}

void TdmMain::LogListening() {
    std::vector<std::string> v4, v6;
    LocalAddresses(v4, v6);
    // The \r\n breaks keep the three parts in one log line.
    env_.log.PostLogLine(
        fmt::format("Listening on port {} at the following addresses:\r\nIPv4: {}\r\nIPv6: {}",
                    env_.config.port, JoinAddresses(v4), JoinAddresses(v6)));
}

bool TdmMain::Heartbeat() {
    env_.log.PostHeartbeat();
    return true;
}

bool TdmMain::Watchdog() {
    if (!tcp_.BindingLost()) return true;
    if (env_.log.debugEnabled()) env_.log.PostDebugLine("Resetting TCP server...");
    tcp_.Repair();
    if (env_.log.debugEnabled()) env_.log.PostDebugLine("TCP server reset");
    return true;
}

void TdmMain::Stop() {
    // First: it may start the watchdog.
    listenRetry_.request_stop();
    // Joined before the watchdog is stopped, so a retry that succeeds now cannot start a watchdog
    // after its stop request.
    if (listenRetry_.joinable()) listenRetry_.join();
    watchdog_.request_stop();
    heartbeat_.request_stop();
    if (watchdog_.joinable()) watchdog_.join();
    // Set after the periodic threads are told to stop and before the servers stop.
    env_.stopping.store(true);
    tcp_.Stop();
    udp_.Stop();
    env_.helpers.joinAll();
    registry_.StopCleanup();
    env_.bursts.joinAll();  // every client is detached by now, so each burst is at its stop check
    // The heartbeat is joined last, so it keeps beating through the rest of shutdown.
    if (heartbeat_.joinable()) heartbeat_.join();
}

}  // namespace kv
