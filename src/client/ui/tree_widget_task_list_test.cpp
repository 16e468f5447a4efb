/*
 * Drives the tree through a real TTestScheduler on a fake clock. The scheduler fills the tree once
 * SetUIControl is called, rewrites the running column on CheckTasks and drops a row on delete.
 */
#include "client/ui/tree_widget_task_list.h"

#include <gtest/gtest.h>

#include <QTreeWidget>

#include "client/tasks/tasks_test_support.h"
#include "support/qt_widget_app.h"

namespace kv {
namespace {

TEST(TreeWidgetTaskList, SchedulerRowsAndRunningMarks) {
    test::WidgetTestApp();
    QTreeWidget tree;
    tree.setColumnCount(kTaskColumnCount);
    TreeWidgetTaskList list(tree);
    testing::FakeClock clock;
    SchedulerOptions o;
    o.clock = clock.Clock();
    o.notify = [](const QString&, const QString&, const QString&) {};
    o.startChecker = false;
    o.tasks = {testing::MakeTask("First", 1, 0, 5), testing::MakeTask("Second", 10, 0, 5)};
    TTestScheduler s(std::move(o));
    s.SetUIControl(&list);
    ASSERT_EQ(tree.topLevelItemCount(), 2);
    EXPECT_EQ(tree.topLevelItem(1)->text(0), "Second");
    EXPECT_EQ(tree.topLevelItem(1)->text(2), "    10:00");

    // Ten hours on, the clock is inside Second's run and not First's, as the marks below expect.
    clock.now += std::chrono::hours{10};
    s.CheckTasks();
    EXPECT_EQ(tree.topLevelItem(1)->text(kTaskRunningColumn), "    Yes");
    EXPECT_EQ(tree.topLevelItem(0)->text(kTaskRunningColumn), "    No");
    // The lower-case name still removes "First", leaving one row.
    s.DeleteTask("first");
    ASSERT_EQ(tree.topLevelItemCount(), 1);
    EXPECT_EQ(list.CellText(5, 0), "");  // no such row
    // Detaching before the list goes out of scope keeps the scheduler from writing to it
    // afterwards.
    s.SetUIControl(nullptr);
}

}  // namespace
}  // namespace kv
