// A console session whose scheduled run goes to the console's own server and port, against the real
// server on loopback: the run begins after a given number of the console's own cycles (the scheduler's
// clock is moved to the task's start at that moment, so the offset is exact whatever the machine's
// speed), and once it is over the console's own session must finish its cycles. Each of those cycles
// sends a UDP upload burst whose number runs on across sessions: the server must measure the resumed
// session's first one whatever its number, and a cycle must never wait for ever on a report.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/console_task_rig.h"

namespace kv {
namespace {

using namespace std::chrono;

class ConsoleTaskResume : public ::testing::TestWithParam<int> {};

TEST_P(ConsoleTaskResume, OwnSessionFinishesItsCyclesAfterARunOnItsOwnServer) {
    const int ownBefore = GetParam();
    constexpr int kOwnAfter = 2;
    // The UDP upload figures of the own cycles after the run, for the log (before the rig, whose engine
    // may still finish a cycle while it stops).
    std::vector<double> resumedUdpLoss;
    bool runWasOver = false;
    test::ConsoleTaskRig rig("kvtaskresume", 0, ownBefore + kOwnAfter);  // TCP and UDP, as by default
    ASSERT_TRUE(rig.srv.listening());

    // The task is due in ten minutes of the real clock; the scheduler's clock jumps there when the own
    // session has finished `ownBefore` cycles, and past its end once the run has stored a cycle.
    const CivilTime due = floor<seconds>(LocalCivilNow()) + minutes{10};
    rig.Save(rig.Task("Own server", due, 1, 1));  // TCP only
    QObject::connect(&rig.engine, &TClientEventHandler::cycleFinished, [&](const TThroughputData& r) {
        if (runWasOver && !rig.RunInProgress()) resumedUdpLoss.push_back(r.UDP_Upstream_Loss);
    });
    rig.Start();
    const auto log = [&] { return rig.log(); };

    ASSERT_TRUE(test::RunEventsUntil([&] { return rig.writer.cycleCount() >= ownBefore; },
                                     milliseconds(60000 + ownBefore * 30000)))
        << log();
    rig.JumpTo(due + milliseconds{200});
    ASSERT_TRUE(test::RunEventsUntil([&] { return rig.RunInProgress(); }, milliseconds(15000))) << log();
    const int before = rig.stored;
    ASSERT_TRUE(test::RunEventsUntil(
        [&] { return rig.stored > before && rig.engine.options().protoIndex == 1; }, milliseconds(90000)))
        << log();
    runWasOver = true;
    rig.JumpTo(due + minutes{1} + seconds{1});
    ASSERT_TRUE(test::RunEventsUntil([&] { return rig.exitCode.has_value(); }, milliseconds(150000)))
        << log();
    EXPECT_EQ(*rig.exitCode, kExitDone) << log();
    EXPECT_EQ(rig.writer.cycleCount(), ownBefore + kOwnAfter);
    EXPECT_EQ(rig.engine.options().protoIndex, 0);  // the own settings are back
    EXPECT_EQ(resumedUdpLoss.size(), static_cast<std::size_t>(kOwnAfter)) << log();
    for (double loss : resumedUdpLoss) {
        std::printf("after %d own cycles and the run: UDP upload loss %.3f\n", ownBefore, loss);
        EXPECT_LT(loss, 1.0);  // the server measured the resumed session's bursts
    }
}

// None before the run; four (the fifth burst of the program, the first of the resumed session, is the
// first a server counting from the session's start may refuse); six.
INSTANTIATE_TEST_SUITE_P(OwnCyclesBeforeTheRun, ConsoleTaskResume, ::testing::Values(0, 4, 6));

}  // namespace
}  // namespace kv
