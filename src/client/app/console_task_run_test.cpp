// A scheduled run inside a console-mode session, against the real server on loopback: the run takes the
// session over, its report is written, and then console mode goes on with its own cycles and ends well.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include "support/console_task_rig.h"

namespace kv {
namespace {

using namespace std::chrono;

TEST(ConsoleTaskRun, RunIsWaitedForThenTheOwnCyclesGoOn) {
    // UDP only: its cycles take seconds, so the run begins inside the first.
    test::ConsoleTaskRig rig("kvconsoletask", 2, 2);
    ASSERT_TRUE(rig.srv.listening());
    const QString reports = QString::fromStdString(rig.home.str()) + "/reports";

    // The task starts a second from now; the test moves the clock to its end once it has a cycle stored.
    TTestTask task = rig.Task("Within console", floor<seconds>(rig.clock()) + seconds{1}, 1, 1);  // TCP only
    task.aMakeReport = TReportType::rtCSV;
    rig.Save(task);
    rig.Start([&] {
        TaskReportSettings r;
        r.folder = reports;
        return r;
    });

    ASSERT_TRUE(test::RunEventsUntil([&] { return rig.RunInProgress(); }, milliseconds(15000))) << rig.log();
    EXPECT_EQ(rig.writer.cycleCount(), 0);  // the own session had no cycle yet
    const int before = rig.stored;
    ASSERT_TRUE(test::RunEventsUntil(
        [&] { return rig.stored > before && rig.engine.options().protoIndex == 1; }, milliseconds(90000)))
        << rig.log();
    rig.offset = minutes{1};
    ASSERT_TRUE(test::RunEventsUntil([&] { return rig.exitCode.has_value(); }, milliseconds(120000)))
        << rig.log();
    EXPECT_EQ(*rig.exitCode, kExitDone) << rig.log();
    EXPECT_EQ(rig.writer.cycleCount(), 2);
    const QString report = rig.tasks->scheduler().GetLastReportInfo(task.aName);
    EXPECT_TRUE(QFile::exists(report)) << rig.log();
    // The report came before the own session went on.
    const auto saved = rig.statuses.indexOf(QRegularExpression("Saved report for task .*"));
    EXPECT_GE(saved, 0) << rig.log();
    EXPECT_GT(rig.statuses.lastIndexOf(QRegularExpression("Connecting to 127\\.0\\.0\\.1:.*")), saved);
    EXPECT_EQ(rig.engine.options().protoIndex, 2);  // the own settings are back
}

}  // namespace
}  // namespace kv
