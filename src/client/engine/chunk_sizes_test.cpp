/*
 * Checks how ClampChunkSize clamps and rounds, the first size for each route, and the bounds
 * ReadPayloadSettings puts on custom payloads.
 */
#include "client/engine/chunk_sizes.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(ChunkSizes, Clamp) {
    struct Case {
        std::int64_t in;
        bool local, wifi;
        std::int64_t rate, want;
    } cases[] = {
        {1'000'000, false, false, 0, 2'506'752},
        {300'000'000, false, false, 0, 100'007'936},
        {40'000'000, false, true, 0, 25'001'984},
        {5'000'000, false, false, 0, 5'005'312},
        {8192 * 1000, false, false, 0, 8192 * 1000},  // a multiple stays
        {1, true, false, 0, 200'007'680},
        {1, true, false, 100, 20'004'864},
        {0, false, false, 0, 2'506'752},  // a nonsense speed from the peer still gives a usable size
    };
    // For example, 300,000,000 is capped to 100,000,000 and then rounded up to 12,208 × 8192 =
    // 100,007,936. A local rate of 100 gives 2442 × 8192, which is the 20,000,000 floor rounded
    // up.
    for (const auto& c : cases) EXPECT_EQ(ClampChunkSize(c.in, {c.local, c.wifi}, c.rate), c.want) << c.in;
}

TEST(ChunkSizes, FirstSizes) {
    PayloadSettings automatic;
    EXPECT_EQ(InitChunkSize(automatic, {false, false}), 10'000'000);
    EXPECT_EQ(InitChunkSize(automatic, {true, false}), 100'000'000);
    EXPECT_EQ(InitChunkSize(automatic, {true, true}), 3'000'000);  // Wi-Fi is tested first
    ClientOptions o;
    o.customTcp = true;
    o.tcpChunk = 5;
    // A custom size wins over the route, even a local one.
    EXPECT_EQ(InitChunkSize(ReadPayloadSettings(o), {true, false}), 5'000'000);
}

TEST(ChunkSizes, PayloadSettingsAreClamped) {
    ClientOptions o;
    o.customTcp = o.customUdp = true;
    o.tcpChunk = 9999;
    o.udpPacketSize = 10;
    auto s = ReadPayloadSettings(o);
    EXPECT_EQ(s.customTcpBytes, 4'000'000'000);
    EXPECT_EQ(s.customUdpBytes, 24);
    o.tcpUnitsIndex = 1;
    o.tcpChunk = 5;
    // 5 kilobytes is raised to the minimum of 100, giving 100,000 bytes.
    EXPECT_EQ(ReadPayloadSettings(o).customTcpBytes, 100'000);
}

}  // namespace
}  // namespace kv
