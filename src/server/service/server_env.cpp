/*
 * Derives the server's connection and client limits from the process's open-descriptor limit and
 * builds the ServerEnv its threads share. The cap is what the soft limit leaves after a fixed
 * reserve and the UDP readers' descriptors, split among connections; clients, holding two
 * connections each, get half of it. Reader and burst counts configured as 0 fall back to
 * ServiceCores().
 */
#include "server/service/server_env.h"

#include <sys/resource.h>

#include <algorithm>

#include "common/ticks.h"
#include "common/transfer.h"

namespace kv {

std::int64_t MonotonicMs() {
    return GetTimerTicks() / kTicksPerMs;
}

long RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    // Gives -1 only when the limit cannot be read; a failed raise leaves the old soft limit in
    // force, and an unlimited one reads as INT32_MAX.
    return limit.rlim_cur == RLIM_INFINITY ? INT32_MAX : static_cast<long>(limit.rlim_cur);
}

std::int32_t UdpDescriptorsFor(std::int32_t readersPerFamily) {
    // With readersPerFamily 0 and 4 service cores there are 8 readers over both families, so 17
    // descriptors.
    const std::int32_t readers = 2 * (readersPerFamily > 0 ? readersPerFamily : ServiceCores());
    // Each reader's socket and its drain wake-up, and the one stop event they all watch.
    return 2 * readers + 1;
}

std::int32_t ConnectionCapForDescriptors(std::int32_t configured, std::int32_t udpDescriptors) {
    rlimit limit{};
    std::int64_t room = INT32_MAX;
    // With a soft limit of 1024 and 17 UDP descriptors: (1024 - 64 - 17) / 2 = 471; a limit below
    // the reserve goes negative and the clamp lifts it to 1.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        room = (static_cast<std::int64_t>(limit.rlim_cur) - kReservedDescriptors - udpDescriptors) /
               kDescriptorsPerConnection;
    room = std::clamp<std::int64_t>(room, 1, INT32_MAX);
    return configured > 0 ? static_cast<std::int32_t>(std::min<std::int64_t>(configured, room))
                          : static_cast<std::int32_t>(room);
}

namespace {

std::vector<std::uint8_t> RandomBytes(std::int32_t n) {
    std::vector<std::uint8_t> bytes;
    FillRandomBuffer(bytes, n);
    return bytes;
}

}  // namespace

std::int32_t ClientLimitForCap(std::int32_t clientLimit, std::int32_t connectionCap) {
    // A cap of 471 allows at most 235 clients.
    return std::min(clientLimit, std::max(1, connectionCap / 2));
}

// Members initialise in their declared order, so udpDrain reads the already-set
// udpReadersPerFamily and burstLimiter the already-set nowMs.
ServerEnv::ServerEnv(ServerConfig cfg, ServiceLog& serviceLog, MsClock clock)
    : config(std::move(cfg)),
      log(serviceLog),
      nowMs(std::move(clock)),
      connectionCap(
          ConnectionCapForDescriptors(config.connectionCap, UdpDescriptorsFor(config.udpReadersPerFamily))),
      randomBlock(RandomBytes(1'024'000)),
      udpReadersPerFamily(config.udpReadersPerFamily > 0 ? config.udpReadersPerFamily : ServiceCores()),
      udpDrain(2 * static_cast<std::size_t>(udpReadersPerFamily)),
      burstLimiter(config.udpBurstsAtOnce > 0 ? config.udpBurstsAtOnce : ServiceCores(),
                   config.udpBurstMaxWaitMs, nowMs) {}

}  // namespace kv
