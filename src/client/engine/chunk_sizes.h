// The client's TCP transfer sizes: the first sizes of a connection, the bounds put on a size suggested
// from a measured speed, and the user's custom payload choices. Pure functions of their arguments.
#pragma once

#include <cstdint>

#include "client/engine/client_options.h"

namespace kv {

// The custom payload choices of the options, clamped to what the settings page allows.
struct PayloadSettings {
    bool customTcp = false;
    std::int64_t customTcpBytes = 0;  // megabytes 1..4000 or kilobytes 100..1000, in bytes
    bool customUdp = false;
    std::int32_t customUdpBytes = 0;  // 24..65000
};
PayloadSettings ReadPayloadSettings(const ClientOptions& options);

// What the route to the server is like.
struct RouteKind {
    bool local = false;  // loopback or one of our own addresses
    bool wifi = false;
};

// Upload and download size of a connection's first cycle.
std::int64_t InitChunkSize(const PayloadSettings& payload, RouteKind route);

// Bounds a suggested size: 200,000,000 to a local server (a rate gives its own size, at least
// 20,000,000), else 2,500,000..100,000,000 (25,000,000 over Wi-Fi); then up to a multiple of 8192.
std::int64_t ClampChunkSize(std::int64_t size, RouteKind route, std::int64_t rateMbit);

}  // namespace kv
