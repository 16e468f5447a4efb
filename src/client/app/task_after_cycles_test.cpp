// A scheduled run that starts after the user's own UDP cycles, against the real server on loopback: the
// run's session is a new one while the engine's UDP burst counter runs on, and the run must still have
// its uploads measured and its cycles stored.
#include <gtest/gtest.h>

#include "support/console_task_rig.h"

namespace kv {
namespace {

using namespace std::chrono;

TEST(TaskAfterOwnCycles, RunAfterSixUdpCyclesStoresMeasuredRecords) {
    constexpr int kOwnCycles = 6;
    // Before the rig: its engine may still store a cycle while it stops.
    int ownStored = 0;
    std::vector<TThroughputData> runRecords;
    test::ConsoleTaskRig rig("kvtaskafter", 2, 100);  // UDP only: every cycle sends one upload burst
    ASSERT_TRUE(rig.srv.listening());

    // The task is due ten minutes from now; the test moves the clock there once the own cycles are done.
    const CivilTime due = floor<seconds>(LocalCivilNow()) + minutes{10};
    rig.Save(rig.Task("After own cycles", due, 2, 2));  // two minutes: room for a slow first cycle; UDP only
    rig.engine.setCycleStore(
        [&](const TThroughputData& r, std::uint8_t p, std::uint8_t q, const std::string& h) {
            if (!rig.db.AddNewChunk(r, p, q, h)) return;
            if (rig.RunInProgress())
                runRecords.push_back(r);
            else
                ++ownStored;
        });
    rig.Start([] { return TaskReportSettings{}; });

    ASSERT_TRUE(test::RunEventsUntil([&] { return ownStored >= kOwnCycles; }, milliseconds(120000)))
        << rig.log();
    rig.JumpTo(due + seconds{1});
    ASSERT_TRUE(test::RunEventsUntil([&] { return rig.RunInProgress(); }, milliseconds(15000))) << rig.log();
    // The run's session is new; its bursts carry the engine's counter, past six.
    ASSERT_TRUE(test::RunEventsUntil([&] { return !runRecords.empty(); }, milliseconds(110000))) << rig.log();
    for (const auto& r : runRecords) {
        EXPECT_LT(r.UDP_Upstream_Loss, 1.0) << "the run's upload burst was not measured";
        EXPECT_GT(r.UDP_Upstream, 0.0);
    }
}

}  // namespace
}  // namespace kv
