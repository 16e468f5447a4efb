#include "server/service/server_env.h"

#include "common/ticks.h"
#include "common/transfer.h"

namespace kv {

std::int64_t MonotonicMs() {
    return GetTimerTicks() / kTicksPerMs;
}

ServerEnv::ServerEnv(ServerConfig cfg, ServiceLog& serviceLog) : config(std::move(cfg)), log(serviceLog) {
    FillRandomBuffer(randomBuffer, 1'024'000);
}

}  // namespace kv
