/*
 * Turns the session's traffic-class choice into the code the hello carries.
 */
#include "client/engine/client_options.h"

#include <algorithm>

namespace kv {

std::int32_t TrafficClassCode(const ClientOptions& options) {
    if (options.qosIndex >= 0 && options.qosIndex <= 5) return options.qosIndex;
    // DSCP is clamped to 1..63, so 70 gives 6 + 63 = 69.
    if (options.qosIndex == 6) return 6 + std::clamp(options.userDefinedDscp, 1, 63);
    // Any other index falls back to 0.
    return 0;
}

}  // namespace kv
