/*
 * Checks the task texts shown in the window's task list: DaysToString with its locale order flag,
 * DaysSelectedCount, FormatHostPort, and the eight row cells from TaskRowTexts. Each test builds
 * plain TTestTask values (through MakeTask from the task test support) and compares exact strings,
 * including the four-space prefix every cell after the name carries.
 */
#include "client/tasks/test_task.h"

#include <gtest/gtest.h>

#include "client/tasks/tasks_test_support.h"

namespace kv {
namespace {

using testing::MakeTask;

TEST(DaysToString, NamesChosenDaysInLocaleOrder) {
    const TTaskDays all{true, true, true, true, true, true, true};
    const TTaskDays none{};
    const TTaskDays monWed{true, false, true, false, false, false, false};
    const TTaskDays sunOnly{false, false, false, false, false, false, true};
    const TTaskDays allButSat{true, true, true, true, true, false, true};
    // Each chosen set is checked both Sunday-first and Monday-first; only a set holding Sunday
    // among other days changes order, as in allButSat.
    struct Case {
        TTaskDays days;
        bool sundayFirst;
        const char* text;
    } cases[] = {
        {all, true, "Every day"},
        {all, false, "Every day"},
        {none, true, "None"},
        {none, false, "None"},
        {monWed, false, "Mo,We"},
        {monWed, true, "Mo,We"},
        {sunOnly, false, "Su"},
        {sunOnly, true, "Su"},
        {allButSat, true, "Su,Mo,Tu,We,Th,Fr"},
        {allButSat, false, "Mo,Tu,We,Th,Fr,Su"},
    };
    for (const auto& c : cases) {
        // Streaming c.text names the failing case, since the loop gives no other clue which row
        // broke.
        EXPECT_EQ(DaysToString(c.days, c.sundayFirst).toStdString(), c.text) << c.text;
        EXPECT_GE(DaysSelectedCount(c.days), 0);
    }
    EXPECT_EQ(DaysSelectedCount(allButSat), 6);
}

TEST(FormatHostPort, BracketsBareIpv6Literals) {
    EXPECT_EQ(FormatHostPort("example.net", 32500), "example.net:32500");
    EXPECT_EQ(FormatHostPort("10.0.0.1", 1), "10.0.0.1:1");
    EXPECT_EQ(FormatHostPort("::1", 32500), "[::1]:32500");
    EXPECT_EQ(FormatHostPort("[::1]", 32500), "[::1]:32500");
}

TEST(TaskRowTexts, FillsEveryColumn) {
    // The row below expects a start of "02:05", a duration of "90" and the days "Mo,We", all from
    // these arguments; the port stays at kDefaultPort, shown as 32500.
    TTestTask t = MakeTask("Nightly", 2, 5, 90, {true, false, true, false, false, false, false});
    t.aHost = "::1";
    t.aProtoIndex = 1;
    t.aQoSIndex = 4;
    t.aDoLimitRate = true;
    t.aRateLimit = 250;
    t.aMakeReport = TReportType::rtCSV;
    const QStringList row = TaskRowTexts(t);
    ASSERT_EQ(row.size(), kTaskColumnCount);
    // The settings cell joins protocol, traffic class and rate with '/': index 1 gives "TCP", QoS
    // 4 gives "VO", and the limit adds 250.
    EXPECT_EQ(row, (QStringList{"Nightly", "    [::1]:32500", "    02:05", "    90", "    TCP/VO/250",
                                "    Mo,We", "    No", "    CSV"}));
    // Only aWasStartedAt decides the Running column, so setting it flips "No" to "Yes".
    t.aWasStartedAt = MakeCivilTime(2026, 1, 1, 2, 5);
    EXPECT_EQ(TaskRowTexts(t)[kTaskRunningColumn], "    Yes");
}

TEST(TaskRowTexts, SettingsColumnLeavesDefaultsEmpty) {
    struct Case {
        int proto, qos;
        bool limit;
        const char* text;
    } cases[] = {
        {0, 0, false, "    TCP+UDP/BE"}, {2, 6, true, "    UDP/UD/100"}, {-1, 3, false, "    /AV"},
        {1, -1, false, "    TCP/"},      {-1, -1, false, "    Default"}, {-1, -1, true, "    Default"},
    };
    for (const auto& c : cases) {
        TTestTask t = MakeTask("x", 0, 0, 1);
        t.aProtoIndex = c.proto;
        t.aQoSIndex = c.qos;
        t.aDoLimitRate = c.limit;
        EXPECT_EQ(TaskRowTexts(t)[4].toStdString(), c.text);
    }
    TTestTask t = MakeTask("x", 0, 0, 1);
    const char* reports[] = {"    No", "    HTML", "    CSV"};
    for (int i = 0; i < 3; ++i) {
        // Casting 0..2 covers every TReportType, so each value's report cell is checked.
        t.aMakeReport = TReportType(i);
        EXPECT_EQ(TaskRowTexts(t)[7].toStdString(), reports[i]);
    }
}

}  // namespace
}  // namespace kv
