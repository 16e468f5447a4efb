#include "client/console/stress_mode.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

// A session that takes `upDelay` ticks after Connect before its controls flip, like the engine's timer.
struct FakeSession {
    bool controlsEnabled = true;  // connect enabled, disconnect disabled
    int pendingUp = -1;
    std::string log;

    StressMode::Actions Actions() {
        return {[this] { return controlsEnabled; }, [this] { return !controlsEnabled; },
                [this] {
                    log += "C";
                    pendingUp = 1;
                },
                [this] {
                    log += "D";
                    controlsEnabled = true;
                }};
    }
    void Advance() {
        if (pendingUp > 0 && --pendingUp == 0) controlsEnabled = false;
    }
};

TEST(StressMode, ConnectsAtOnceThenAlternates) {
    FakeSession s;
    StressMode stress(s.Actions(), [] { return 2; });  // 7 ticks connected
    std::string timeline;
    for (int second = 0; second < 24; ++second) {
        const auto before = s.log.size();
        stress.Tick();
        timeline += s.log.size() > before ? s.log.substr(before) : ".";
        s.Advance();
    }
    // Connect on the first tick, disconnect 7 ticks later, reconnect 3 ticks after that.
    EXPECT_EQ(timeline, "C......D..C......D..C...");
}

TEST(StressMode, WaitsAreDrawnFromFiveToSixtyFour) {
    FakeSession s;
    int draws = 0;
    StressMode stress(s.Actions(), [&] { return draws++ % 2 ? 59 : 0; });
    stress.Tick();
    EXPECT_EQ(stress.StressWaitTicks(), 5);
    EXPECT_EQ(stress.StressTickCount(), 0);
    for (int i = 0; i < 200; ++i) {
        StressMode fresh(s.Actions());
        s.controlsEnabled = true;
        fresh.Tick();
        EXPECT_GE(fresh.StressWaitTicks(), 5);
        EXPECT_LE(fresh.StressWaitTicks(), 64);
    }
}

TEST(StressMode, AFailedConnectionIsStillDisconnectedAfterTheWait) {
    // Retrying sessions keep the controls disabled; the stress timer disconnects them all the same.
    FakeSession s;
    StressMode stress(s.Actions(), [] { return 0; });
    stress.Tick();
    s.controlsEnabled = false;
    for (int i = 0; i < 5; ++i) stress.Tick();
    EXPECT_EQ(s.log, "CD");
    EXPECT_EQ(stress.StressWaitTicks(), 3);
}

}  // namespace
}  // namespace kv
