/*
 * Computes TCP transfer sizes from the options, the route kind and a measured rate, applying fixed
 * bounds and rounding.
 */
#include "client/engine/chunk_sizes.h"

#include <algorithm>
#include <cmath>

#include "common/transfer.h"

namespace kv {

PayloadSettings ReadPayloadSettings(const ClientOptions& options) {
    PayloadSettings s;
    s.customTcp = options.customTcp;
    if (s.customTcp) {
        // Index 0 means megabytes, any other index kilobytes; converting to int64 before
        // multiplying keeps 4000 × 1,000,000 from overflowing int.
        if (options.tcpUnitsIndex == 0)
            s.customTcpBytes = std::int64_t{std::clamp(options.tcpChunk, 1, 4000)} * 1'000'000;
        else
            s.customTcpBytes = std::int64_t{std::clamp(options.tcpChunk, 100, 1000)} * 1000;
    }
    s.customUdp = options.customUdp;
    if (s.customUdp) s.customUdpBytes = std::clamp(options.udpPacketSize, 24, 65000);
    return s;
}

std::int64_t InitChunkSize(const PayloadSettings& payload, RouteKind route) {
    if (payload.customTcp) return payload.customTcpBytes;
    // Wi-Fi is tested before local, so a local Wi-Fi route gets 3,000,000.
    if (route.wifi) return 3'000'000;
    if (route.local) return 100'000'000;
    return 10'000'000;
}

std::int64_t ClampChunkSize(std::int64_t size, RouteKind route, std::int64_t rateMbit) {
    if (route.local) {
        // A local route ignores the size passed in.
        size = 200'000'000;
        if (rateMbit > 0) {
            const std::int64_t s = SuggestChunkSize(static_cast<double>(rateMbit));
            if (s <= 199'999'999) size = std::max<std::int64_t>(s, 20'000'000);
        }
    } else {
        if (route.wifi) {
            size = std::min<std::int64_t>(size, 25'000'000);
        } else {
            size = std::min<std::int64_t>(size, 100'000'000);
        }
        size = std::max<std::int64_t>(size, 2'500'000);
    }
    constexpr std::int64_t kStep = 8192;
    // Rounds up to a multiple of 8192: 2,500,000 / 8192 is 305.2, so the result is 306 × 8192 =
    // 2,506,752.
    if (size % kStep != 0) size = (size / kStep + 1) * kStep;
    return size;
}

}  // namespace kv
