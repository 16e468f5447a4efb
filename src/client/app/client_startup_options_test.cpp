/*
 * Checks that OptionsFromSettings holds each stored value to its box, that ApplyStartParams lets
 * the switches replace the settings, and that an unknown speed unit falls back to the units box's
 * default. Each case runs the real parsers and clamps.
 */
#include "client/app/client_startup_options.h"

#include <gtest/gtest.h>

#include "common/system_info.h"

namespace kv {
namespace {

TEST(StartupOptions, DefaultsGiveTheFirstStartValues) {
    const ClientOptions o = OptionsFromSettings(TClientProgSettings{});
    EXPECT_EQ(o.host, "");
    EXPECT_EQ(o.port, 32500);
    EXPECT_EQ(o.protoIndex, 0);
    EXPECT_EQ(o.qosIndex, 0);
    EXPECT_EQ(o.userDefinedDscp, 32);
    EXPECT_TRUE(o.autoReconnect);
    EXPECT_FALSE(o.limitRate);
    EXPECT_EQ(o.limitRateMbit, 100);
    EXPECT_FALSE(o.customTcp);
    EXPECT_FALSE(o.customUdp);
    // A chunk of 10 survives only under unit index 0 (1..4000), so the default units index is 0.
    EXPECT_EQ(o.tcpChunk, 10);
    EXPECT_EQ(o.udpPacketSize, 1300);
}

TEST(StartupOptions, SavedValuesAreHeldToTheirBoxes) {
    TClientProgSettings s;
    s.FPort = 70000;
    s.FProtoIndex = 3;
    s.FQoSIndex = -1;
    s.FUserDefinedDSCP = 0;
    s.FLimitMbps = 0;
    s.FTCPUnitsIndex = 1;
    s.FTCPChunkSize = 10;  // below the kilobyte range
    s.FUDPacketSize = 1'000'000;
    s.FTCPAuto = false;
    ClientOptions o = OptionsFromSettings(s);
    EXPECT_EQ(o.port, 65500);
    EXPECT_EQ(o.protoIndex, 0);
    EXPECT_EQ(o.qosIndex, 0);
    // Stored DSCP 0 is the box's first entry, the value 1.
    EXPECT_EQ(o.userDefinedDscp, 1);
    EXPECT_EQ(o.limitRateMbit, 1);
    // Unit index 1 holds the chunk to 100..1000.
    EXPECT_EQ(o.tcpChunk, 100);
    EXPECT_TRUE(o.customTcp);
    EXPECT_EQ(o.udpPacketSize, GetUDPMaxDatagram());
    s.FTCPUnitsIndex = 0;
    s.FTCPChunkSize = 5000;
    s.FPort = 0;
    o = OptionsFromSettings(s);
    EXPECT_EQ(o.tcpChunk, 4000);
    EXPECT_EQ(o.port, 1);
}

TEST(StartupOptions, SwitchesReplaceTheSettings) {
    TClientProgSettings s;
    s.FLastIP = "saved";
    s.FPort = 5000;
    s.FProtoIndex = 2;
    s.FQoSIndex = 3;
    s.FLimitRate = true;
    s.FLimitMbps = 77;
    ClientOptions o = OptionsFromSettings(s);
    StartParams p;
    // ParseStartParams returns false without a host, which would leave p at its defaults.
    ASSERT_TRUE(ParseStartParams({"-c", "myhost"}, p));
    ApplyStartParams(p, o);
    // -c alone: port 32500, TCP and UDP, Best Effort and no limit, whatever the settings held.
    EXPECT_EQ(o.host, "myhost");
    EXPECT_EQ(o.port, 32500);
    EXPECT_EQ(o.protoIndex, 0);
    EXPECT_EQ(o.qosIndex, 0);
    EXPECT_FALSE(o.limitRate);
    // p is reset by each parse, so only these switches count; 65534 passes the switch's own range,
    // but the port box stops at 65500.
    ASSERT_TRUE(ParseStartParams({"-c", "h", "-p", "65534", "-l", "50", "-r", "t"}, p));
    ApplyStartParams(p, o);
    EXPECT_EQ(o.port, 65500);
    EXPECT_TRUE(o.limitRate);
    EXPECT_EQ(o.limitRateMbit, 50);
    EXPECT_EQ(o.protoIndex, 1);
    // -l 0 is no limit, also over a limit the settings held.
    ASSERT_TRUE(ParseStartParams({"-c", "h", "-l", "0"}, p));
    ApplyStartParams(p, o);
    // ParseStartParams takes only 1..20000 for -l, so -l 0 leaves RateLimit at 0 and
    // ApplyStartParams unticks the limit.
    EXPECT_FALSE(o.limitRate);
}

// A unit the units box does not have (a hand-edited file) shows Mbit/s, as the window does.
TEST(StartupOptions, AnUnknownUnitIsTheUnitsBoxsOwnChoice) {
    // Pairs of stored and shown index: 0 and 5 are kept, while 6, -1 and 1000 lie outside the
    // units box and give 1.
    const std::pair<int, int> cases[] = {{0, 0}, {5, 5}, {6, 1}, {-1, 1}, {1000, 1}};
    for (const auto& [saved, shown] : cases) {
        TClientProgSettings s;
        s.FUnitIndex = saved;
        EXPECT_EQ(UnitIndexFromSettings(s), shown) << saved;
        EXPECT_EQ(ReportSettingsFromClientSettings(s).unitIndex, shown) << saved;
    }
}

}  // namespace
}  // namespace kv
