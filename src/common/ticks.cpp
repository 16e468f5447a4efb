/*
 * Converts CLOCK_MONOTONIC's seconds and nanoseconds into 100-ns ticks.
 */
#include "common/ticks.h"

#include <time.h>

namespace kv {

std::int64_t GetTimerTicks() noexcept {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * kTicksPerSecond + ts.tv_nsec / 100;
}

}  // namespace kv
