#include "client/engine/step_deadline.h"

#include <algorithm>
#include <cmath>

namespace kv {

std::int64_t TcpStepDeadlineMs(std::int64_t bytes, std::int64_t limitMbit, double measuredMbit) {
    double mbit = std::isfinite(measuredMbit) && measuredMbit > 0 ? measuredMbit : kStepFloorMbit;
    if (limitMbit > 0) mbit = std::min(mbit, static_cast<double>(limitMbit));
    mbit = std::max(mbit, kStepFloorMbit);
    // bits / (Mbit/s * 1000) = ms; a request of any size stays far from the range of a double's integers.
    const double expectedMs = static_cast<double>(std::max<std::int64_t>(bytes, 0)) * 8.0 / (mbit * 1000.0);
    const double deadline = std::ceil(expectedMs * static_cast<double>(kStepMargin));
    return std::max(kStepMinimumMs, static_cast<std::int64_t>(std::min(deadline, 1e15)));
}

}  // namespace kv
