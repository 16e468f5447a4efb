/*
 * Exercises TaskEditor and SchedulePage together against a real TTestScheduler that writes into a
 * temporary directory. The Schedule fixture builds the controls, wires the editor and the page's
 * list to one scheduler, applies the editor's defaults, and shows a window holding the widgets
 * that balloons and tooltips point at. Tests drive the widgets as a user would, with clicks, key
 * presses and help events, then read back the balloon's text and anchor, the list rows and the
 * scheduler's task count.
 */
#include "client/ui/task_editor.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>
#include <QToolTip>
#include <QTreeWidget>
#include <memory>
#include <stdexcept>

#include "client/results/time_zones.h"
#include "client/tasks/test_scheduler.h"
#include "client/ui/schedule_page.h"
#include "desktop/balloon.h"
#include "desktop/plain_text.h"
#include "support/qt_widget_app.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// The Schedule page's controls with the editor and the list over one scheduler.
struct Schedule {
    // The scheduler file lives under the temporary directory, so every fixture starts with no
    // tasks.
    Schedule() : dir("kv-schedule") {
        test::WidgetTestApp();
        SchedulerOptions o;
        o.path = QString::fromStdString(dir.str()) + "/tasks_v2.txt";
        // A fixed clock keeps the scheduler's time-based checks independent of when the test runs;
        // notifications are dropped and the background checker is off.
        o.clock = [] { return MakeCivilTime(2026, 12, 14, 9, 0); };
        o.notify = [](const QString&, const QString&, const QString&) {};
        o.startChecker = false;
        scheduler = std::make_unique<TTestScheduler>(o);
        // Positional initialisation follows TaskEditorControls' field order from name to rate; the
        // days and the later fields are set by name.
        TaskEditorControls c{&name, &host, &port, &start, &startUtc, &duration, &proto, &qos, &limit, &rate};
        for (int i = 0; i < 7; ++i) {
            days[i] = std::make_unique<QPushButton>();
            c.days[i] = days[i].get();
        }
        c.report = &report;
        c.daysSelection = &selection;
        c.week = &week;
        c.add = &add;
        // Editor and page share one function, so both talk to this fixture's scheduler and not to
        // the program-wide one.
        auto current = [this]() -> TTestScheduler& { return *scheduler; };
        editor = std::make_unique<TaskEditor>(c, current);
        // Tests start from the defaults, for example port 32500 with every day checked.
        editor->ApplyDefaults();
        page = std::make_unique<SchedulePage>(
            TaskListControls{&list, &remove, &open}, [] { return QString("/srv/reports"); }, current);
        page->SetOpener([this](const QString& path) { opened << path; });
        // Lets the scheduler fill the page's list as tasks are added or removed.
        scheduler->SetUIControl(page->List());
        window.resize(900, 600);
        // The widgets that balloons and tooltips attach to are parented to a shown window; they
        // are declared after window, so they are destroyed first and leave it, and the window
        // never deletes them.
        list.setParent(&window);
        list.setGeometry(0, 0, 900, 300);
        name.setParent(&window);
        host.setParent(&window);
        week.setParent(&window);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Runs before any member is destroyed, so the scheduler, declared before the list, never keeps
    // a pointer to a destroyed list.
    ~Schedule() { scheduler->SetUIControl(nullptr); }
    // Fills the editor and presses "Add New Task".
    void Enter(const QString& taskName, const QString& taskHost, QTime at = QTime(8, 0), int minutes = 2) {
        name.setText(taskName);
        host.setText(taskHost);
        start.setTime(at);
        duration.setValue(minutes);
        add.click();
    }
    // Both return empty values when no balloon is shown.
    QString BalloonText() const { return Balloon::Current() ? Balloon::Current()->Text() : QString(); }
    QWidget* BalloonAt() const { return Balloon::Current() ? Balloon::Current()->Control() : nullptr; }

    test::TempDir dir;
    std::unique_ptr<TTestScheduler> scheduler;
    QWidget window;
    QLineEdit name, host;
    QSpinBox port, duration, rate;
    QTimeEdit start;
    QLabel startUtc, selection;
    QComboBox proto, qos, report;
    QCheckBox limit;
    std::array<std::unique_ptr<QPushButton>, 7> days;
    QWidget week;
    QPushButton add, remove, open;
    QTreeWidget list;
    std::unique_ptr<TaskEditor> editor;
    std::unique_ptr<SchedulePage> page;
    QStringList opened;
};

TEST(TaskEditor, RangesAndDefaults) {
    Schedule s;
    EXPECT_EQ(s.port.value(), 32500);
    EXPECT_EQ(s.port.maximum(), 65500);
    EXPECT_EQ(s.duration.value(), 2);
    EXPECT_EQ(s.duration.maximum(), 1440);
    EXPECT_EQ(s.rate.value(), 100);
    EXPECT_EQ(s.rate.maximum(), 20000);
    EXPECT_FALSE(s.rate.isEnabled());
    EXPECT_EQ(s.start.time(), QTime(8, 0));
    EXPECT_EQ(s.name.maxLength(), 100);
    EXPECT_EQ(s.host.maxLength(), 256);
    EXPECT_EQ(s.report.itemText(2), "Text(CSV)");
    EXPECT_EQ(s.qos.count(), 7);
    EXPECT_EQ(s.selection.text(), "Current selection: Every day");
    EXPECT_EQ(s.startUtc.text().toStdString(), LocalTimeOfDayToUTCText(QTime(8, 0)));
    EXPECT_EQ(s.days[0]->text(), "Mo");

    // The defaults check every day, so these clicks uncheck Saturday and Sunday.
    s.days[5]->click();  // Sa
    s.days[6]->click();  // Su
    EXPECT_EQ(s.selection.text(), "Current selection: Mo,Tu,We,Th,Fr");
    s.start.setTime(QTime(23, 45));
    EXPECT_EQ(s.startUtc.text().toStdString(), LocalTimeOfDayToUTCText(QTime(23, 45)));

    // The rate box is enabled only after the kLimRateDelayMs timer fires, hence the wait.
    s.limit.click();
    EXPECT_TRUE(test::RunEventsUntil([&] { return s.rate.isEnabled(); }, 5s));
}

TEST(TaskEditor, BindingKeepsTheValuesTheControlsHold) {
    QSpinBox port, duration;
    QComboBox proto;
    QPushButton monday;
    monday.setCheckable(true);
    port.setRange(1, 65500);
    port.setValue(4000);
    duration.setValue(30);
    proto.addItems({"TCP and UDP", "TCP Only", "UDP Only"});
    proto.setCurrentIndex(2);
    TaskEditorControls c;
    c.port = &port;
    c.duration = &duration;
    c.proto = &proto;
    c.days[0] = &monday;
    // The scheduler function throws if it is called, showing that binding never reaches the
    // scheduler.
    TaskEditor editor(c, []() -> TTestScheduler& { throw std::logic_error("not used"); });
    EXPECT_EQ(port.value(), 4000);
    EXPECT_EQ(duration.value(), 30);
    EXPECT_EQ(duration.maximum(), 1440);
    EXPECT_EQ(proto.currentIndex(), 2);
    EXPECT_EQ(proto.count(), 3);
    // Monday's button was left unchecked and binding does not check it, so the task has no Monday.
    EXPECT_FALSE(monday.isChecked());
    EXPECT_FALSE(editor.Task().aDaysOfWeek[0]);
}

TEST(TaskEditor, ChecksRunInOrderAndBlanksAreNoName) {
    Schedule s;
    // With every day unchecked, the days check fails whenever it is reached, so each case shows
    // which check comes first.
    for (QAbstractButton* day : {s.days[0].get(), s.days[1].get(), s.days[2].get(), s.days[3].get(),
                                 s.days[4].get(), s.days[5].get(), s.days[6].get()})
        day->setChecked(false);
    struct Case {
        const char* name;
        const char* host;
        QWidget* at;
        const char* text;
    };
    const Case cases[] = {
        {"", "", &s.name, "You need to type a unique name for the task."},
        {"   ", "server", &s.name, "You need to type a unique name for the task."},
        {"Nightly", "  ", &s.host, "You need to specify a hostname or IP address to connect to."},
        {"Nightly", "server", &s.week, "You need to select at least one day in a week."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        s.Enter(c.name, c.host);
        EXPECT_EQ(s.BalloonText(), c.text);
        EXPECT_EQ(s.BalloonAt(), c.at);
        // The balloon stays within the default width plus its inset on both sides.
        EXPECT_LE(Balloon::Current()->width(), TaskEditor::kBalloonWidth + 2 * Balloon::kInset);
        EXPECT_EQ(s.scheduler->TaskCount(), 0);
    }
}

TEST(TaskEditor, NameTakenOrScheduleOverlapping) {
    Schedule s;
    // 23:30 for 60 minutes runs into 00:30 of the next day.
    s.Enter("Backup", "server", QTime(23, 30), 60);
    ASSERT_EQ(s.scheduler->TaskCount(), 1);
    EXPECT_EQ(s.scheduler->Tasks()[0].aName, "Backup");
    EXPECT_EQ(s.name.text(), "Backup");  // the editor keeps its values

    // This is trimmed to "backup", which the scheduler reports as taken by "Backup".
    s.Enter(" backup ", "server", QTime(12, 0));
    EXPECT_EQ(s.BalloonText(), "Sorry, this task name already exists. Please choose a unique name.");
    EXPECT_EQ(s.BalloonAt(), &s.name);

    s.Enter("Late", "server", QTime(0, 15), 10);  // Backup still runs at 00:15 the next day
    EXPECT_EQ(s.BalloonText(),
              "Sorry, this task schedule overlaps an existing task,\n\"Backup\". Please adjust start time, "
              "duration, or days of the week.");
    EXPECT_EQ(s.BalloonAt(), &s.name);
    // The overlap text uses the wider balloon: more than the default width, and at most
    // kOverlapBalloonWidth plus the insets.
    EXPECT_GT(Balloon::Current()->width(), TaskEditor::kBalloonWidth + 2 * Balloon::kInset);
    EXPECT_LE(Balloon::Current()->width(), TaskEditor::kOverlapBalloonWidth + 2 * Balloon::kInset);
    EXPECT_EQ(s.scheduler->TaskCount(), 1);

    s.Enter("Late", "server", QTime(0, 30), 10);  // after Backup's end
    EXPECT_EQ(s.scheduler->TaskCount(), 2);
}

TEST(SchedulePage, RowsDeleteKeyDoubleClickAndPlainTooltips) {
    Schedule s;
    // Markup in the name is shown literally in the row.
    s.Enter("<b>Nightly</b>", "server");
    ASSERT_EQ(s.list.topLevelItemCount(), 1);
    QTreeWidgetItem* row = s.list.topLevelItem(0);
    EXPECT_EQ(row->text(0), "<b>Nightly</b>");
    // Cells other than the name are indented by four spaces, and the host column carries the
    // default port.
    EXPECT_EQ(row->text(1), "    server:32500");
    EXPECT_EQ(row->text(5), "    Every day");
    EXPECT_EQ(row->text(6), "    No");
    EXPECT_EQ(s.list.headerItem()->text(1), "IP Address or Hostname");
    EXPECT_FALSE(s.remove.isEnabled());
    EXPECT_FALSE(s.remove.icon().isNull());
    EXPECT_FALSE(s.open.icon().isNull());

    // No report yet: no tooltip, and a double click does nothing.
    EXPECT_EQ(s.page->TaskGetInfoTip("<b>Nightly</b>"), "");
    s.page->TaskDoubleClicked("<b>Nightly</b>");
    EXPECT_TRUE(s.opened.isEmpty());

    s.scheduler->AttachLastReportInfo("<b>Nightly</b>", "/srv/reports/<i>n.htm");
    const QString tip = s.page->TaskGetInfoTip("<b>Nightly</b>");
    EXPECT_EQ(tip, "Latest report saved as \"/srv/reports/<i>n.htm\".\nDouble-click to open.");
    const QPoint at = s.list.visualItemRect(row).center();
    QHelpEvent help(QEvent::ToolTip, at, s.list.viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(s.list.viewport(), &help);
    // The tooltip shown for the row is the plain-text form of the info tip.
    EXPECT_EQ(QToolTip::text(), PlainToolTip(tip));
    emit s.list.itemDoubleClicked(row, 0);
    EXPECT_EQ(s.opened, QStringList{"/srv/reports/<i>n.htm"});

    // The open button opens the folder given by the page's folder function.
    s.open.click();
    EXPECT_EQ(s.opened.last(), "/srv/reports");

    // Delete only acts while the icon is enabled, that is while a row is selected.
    QTest::keyClick(&s.list, Qt::Key_Delete);
    EXPECT_EQ(s.scheduler->TaskCount(), 1);
    row->setSelected(true);
    EXPECT_TRUE(s.remove.isEnabled());
    QTest::keyClick(&s.list, Qt::Key_Delete);
    EXPECT_EQ(s.scheduler->TaskCount(), 0);
    EXPECT_EQ(s.list.topLevelItemCount(), 0);
    EXPECT_FALSE(s.remove.isEnabled());
    // Removing the last task leaves no task file behind.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(s.dir.str()) + "/tasks_v2.txt"));
}

TEST(SchedulePage, IconsOnlyOnAListTallerThan85) {
    Schedule s;
    // 85 pixels is the tallest list that hides both icons; one more pixel shows them.
    s.list.resize(900, 85);
    EXPECT_TRUE(s.remove.isHidden());
    EXPECT_TRUE(s.open.isHidden());
    s.list.resize(900, 86);
    EXPECT_FALSE(s.remove.isHidden());
    EXPECT_FALSE(s.open.isHidden());
}

// The window's list goes before the page that filters its events; the events its children send while it
// is taken down must not call into it (the sanitizer build reports a call on the half-destroyed list).
TEST(SchedulePage, OutlivesItsListWithoutCallingIntoIt) {
    test::WidgetTestApp();
    QPushButton remove, open;
    auto list = std::make_unique<QTreeWidget>();
    SchedulePage page(TaskListControls{list.get(), &remove, &open}, [] { return QString(); });
    list->show();
    // The list is destroyed first, as in the window, and the page must not touch it from its event
    // filter while that happens.
    list.reset();
    EXPECT_NE(page.List(), nullptr);
}

}  // namespace
}  // namespace kv
