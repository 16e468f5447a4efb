/*
 * Tests the main client window: its title, sections and named controls, its size limits, layout
 * rules for each page, its reaction to time-zone changes, contrast in light and dark looks, and
 * its balloons and messages. Each fixture test gets a new window that is already shown, so
 * visibility checks reflect the real widget tree. Many checks call RunEventsUntil or processEvents
 * first because layout and visibility changes only settle after queued events run. Tests that
 * change global state restore it at the end so later tests see the defaults: the TZ variable, the
 * appearance, the accent style and the icon theme.
 */
#include "client/ui/client_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTimeEdit>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <map>

#include "client/results/time_zones.h"
#include "client/tasks/test_task.h"
#include "client/ui/page_controls.h"
#include "client/ui/release_notes_view.h"
#include "client/ui/side_bar.h"
#include "client/ui/task_editor.h"
#include "client/ui/time_change_watch.h"
#include "common/system_info.h"
#include "desktop/accent_style.h"
#include "desktop/appearance.h"
#include "desktop/balloon.h"
#include "desktop/colors.h"
#include "desktop/combo_box.h"
#include "desktop/fonts.h"
#include "desktop/form_patcher.h"
#include "desktop/log_view.h"
#include "desktop/spin_box.h"
#include "desktop/tree_view.h"
#include "support/popup_counter.h"
#include "support/qt_widget_app.h"
#include "support/user_input.h"

namespace kv {
namespace {

// Fixture: every TEST_F starts from a freshly built and shown window.
class ClientWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The widget application must exist before any widget is constructed, so it is set up
        // ahead of the window.
        test::WidgetTestApp();
        window_ = std::make_unique<ClientWindow>();
        // Showing the window matters: isVisible() is false for every child of a hidden window, and
        // many checks depend on it.
        window_->show();
    }
    // Owned by the fixture, so each test's window is destroyed when that test ends.
    std::unique_ptr<ClientWindow> window_;
};

TEST_F(ClientWindowTest, OpensWithItsTitleSectionsAndNamedControls) {
    // The window opens on the Dashboard, and its stacked pages hold the five sections.
    EXPECT_EQ(window_->windowTitle(), "Korvelant Client");
    EXPECT_EQ(window_->section(), WindowSection::Dashboard);
    EXPECT_EQ(window_->pages()->count(), 5);
    EXPECT_EQ(window_->sectionName()->text(), "Dashboard");
    // Each object name must be found among the window's descendants; streaming the name into the
    // failure shows which one was missing.
    for (const char* name : {"cbIP",
                             "spnPort",
                             "btnConnect",
                             "btnDisconnect",
                             "cbQoS",
                             "cbProto",
                             "chkLimRate",
                             "spnLimRate",
                             "memLog",
                             "cbChartType",
                             "cbUnits",
                             "ts3D",
                             "sbSave",
                             "sbCopy",
                             "sbClear",
                             "dtpStart",
                             "dtpEnd",
                             "cbHosts",
                             "rbHTML",
                             "rbCSV",
                             "btnSaveReport",
                             "pnlReportStatus",
                             "lvTasks",
                             "rtDeleteTask",
                             "rtOpenReports",
                             "edTaskName",
                             "tpStartTime",
                             "lbUTCTime2",
                             "spTaskDuration",
                             "edIPorHost",
                             "spPortTask",
                             "cbProtoTask",
                             "cbQoSTask",
                             "chkLimRateTask",
                             "spnLimRateTask",
                             "cbReportType",
                             "spDay1",
                             "spDay7",
                             "btnAdd",
                             "rbTCPAuto",
                             "rbTCPCustom",
                             "spTCPChunk",
                             "cbTCPUnits",
                             "rbUDPAuto",
                             "rbUDPCustom",
                             "spUDPPacketSize",
                             "chkAutoReconn",
                             "chkNoSleep",
                             "chkCheckForUpdates",
                             "chkZeroBased",
                             "edDocFolder",
                             "btSelectDocFolder",
                             "cbUserDefinedDSCP",
                             "chkSplitTables",
                             "chkReportDark",
                             "rbTimeLocal",
                             "rbTimeUTC",
                             "rbTimeSpecific",
                             "cbTimeZones",
                             "svgLogo",
                             "lbVer",
                             "lbWebsite",
                             "lbBlog",
                             "btUpdates",
                             "aiUpdates",
                             "lbUpdatesResult",
                             "svgOne",
                             "svgMenu",
                             "stSectionName",
                             "rtSec0",
                             "lbSec4"})
        EXPECT_NE(window_->findChild<QWidget*>(name), nullptr) << name;
    // Initial states: nothing is connected and no task is selected, so Disconnect and Delete start
    // disabled, and the defaults are DSCP 32, Megabits/sec, port 32500 and an 08:00 start.
    EXPECT_FALSE(window_->dashboard().btnDisconnect->isEnabled());
    EXPECT_FALSE(window_->schedule().rtDeleteTask->isEnabled());
    EXPECT_EQ(window_->settings().cbUserDefinedDSCP->currentText(), "32");
    EXPECT_EQ(window_->dashboard().cbUnits->currentText(), "Megabits/sec");
    EXPECT_EQ(window_->dashboard().spnPort->value(), 32500);
    EXPECT_EQ(window_->schedule().tpStartTime->time(), QTime(8, 0));
    // The column caption keeps its four leading spaces, which match the padding the list uses in
    // its cells.
    EXPECT_EQ(window_->schedule().lvTasks->headerItem()->text(1), "    IP Address or Hostname");
    EXPECT_FALSE(window_->about().badge->isVisible());
}

TEST_F(ClientWindowTest, ResizeBelowTheMinimumSnapsBack) {
    const int menu = window_->menuBar()->sizeHint().height();
    // The client area has the design size, so the outer height adds the menu bar's own height.
    EXPECT_EQ(window_->size(), QSize(ClientWindow::kDesignWidth, ClientWindow::kDesignHeight + menu));
    // Each requested size is too small in one dimension or both; after the snap, the width must
    // equal the larger of the requested width and the minimum, while the height only has to reach
    // the minimum.
    for (const QSize asked : {QSize(500, 400), QSize(779, 900), QSize(900, 300)}) {
        window_->resize(asked);
        EXPECT_GE(window_->width(), ClientWindow::kMinWidth) << asked.width();
        EXPECT_GE(window_->height(), ClientWindow::kMinHeight + menu) << asked.height();
        EXPECT_EQ(window_->width(), std::max(asked.width(), ClientWindow::kMinWidth));
    }
}

// The log lives on the Dashboard only, the date pickers on Reports only; the title follows the section.
TEST_F(ClientWindowTest, EachSectionShowsItsOwnViews) {
    // Clicks each side-bar entry by index, then checks that the section, its caption and the views
    // that belong only to that page all follow the click.
    for (int i = 0; i < kSectionCount; ++i) {
        window_->sideBar()->DoClick(i);
        EXPECT_EQ(window_->section(), SectionAt(i));
        EXPECT_EQ(window_->sectionName()->text(), kSectionCaptions[static_cast<std::size_t>(i)]);
        // isVisible is true only on the current page, because the stacked widget hides the other
        // pages.
        EXPECT_EQ(window_->dashboard().memLog->isVisible(), i == 0) << i;
        EXPECT_EQ(window_->reports().dtpStart->isVisible(), i == 1) << i;
        EXPECT_EQ(window_->reports().dtpEnd->isVisible(), i == 1) << i;
        EXPECT_FALSE(window_->about().releaseNotes->isVisible()) << i;  // no notes yet
    }
}

TEST_F(ClientWindowTest, DatePickersSitUnderTheirLabelsWithoutAResize) {
    window_->SelectSection(WindowSection::Reports);
    const ReportsControls& r = window_->reports();
    // Mapping both origins into window coordinates lets controls with different parents be
    // compared directly.
    const QPoint start = r.dtpStart->mapTo(window_.get(), QPoint());
    const QPoint label = r.lbStart->mapTo(window_.get(), QPoint());
    EXPECT_EQ(start.x(), label.x());
    EXPECT_GT(start.y(), label.y());
    // The picker must share its label's left edge and sit below it, less than 40 pixels down.
    EXPECT_LT(start.y() - label.y(), 40);
}

TEST_F(ClientWindowTest, TaskIconsShowOnlyAboveEightyFiveHigh) {
    window_->SelectSection(WindowSection::Schedule);
    const ScheduleControls& s = window_->schedule();
    // 85 is the boundary: at 85 and below the icons hide, and from 86 up they show.
    for (const auto& [height, shown] : {std::pair{85, false}, {40, false}, {86, true}, {200, true}}) {
        s.lvTasks->setFixedHeight(height);
        // Called directly so the rule is applied to the new list height without waiting for a
        // resize event.
        window_->FormResize();
        EXPECT_EQ(s.rtDeleteTask->isVisible(), shown) << height;
        EXPECT_EQ(s.rtOpenReports->isVisible(), shown) << height;
    }
}

TEST_F(ClientWindowTest, MenuIconHidesAndShowsTheSideBar) {
    const int titleShown = window_->sectionName()->mapTo(window_.get(), QPoint()).x();
    window_->findChild<QToolButton*>("svgMenu")->click();
    EXPECT_FALSE(window_->sideBarShown());
    EXPECT_EQ(window_->sideBar()->width(), 0);
    const int titleHidden = window_->sectionName()->mapTo(window_.get(), QPoint()).x();
    EXPECT_EQ(titleShown - titleHidden, 176 - 62);
    window_->findChild<QToolButton*>("svgMenu")->click();
    EXPECT_EQ(window_->sideBar()->width(), SideBar::kShownWidth);
}

// A zone change reaches the UTC start time without anyone touching the Schedule page.
TEST_F(ClientWindowTest, ZoneChangeUpdatesTheUtcStartTime) {
    // The real TZ value is kept so it can be restored, and the final changed() signal makes the
    // window recompute from the real zone.
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", "UTC");
    // Emitting the watcher's signal by hand stands in for a system time-zone change notification.
    emit window_->timeWatch()->changed();
    EXPECT_EQ(window_->schedule().lbUTCTime2->text(), "08:00");
    qputenv("TZ", "Asia/Tokyo");  // UTC+9 all year
    emit window_->timeWatch()->changed();
    // The local start is 08:00; at UTC+9 that is 08:00 − 9 h = 23:00 UTC on the previous day.
    EXPECT_EQ(window_->schedule().lbUTCTime2->text(), "23:00");
    if (saved.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    emit window_->timeWatch()->changed();
}

TEST_F(ClientWindowTest, TheUdpPayloadBoxStopsAtTheSystemsLargestDatagram) {
    SpinBox* payload = window_->settings().spUDPPacketSize;
    // The spin box's maximum comes from the system's datagram limit, and setValue clamps 65000
    // down to that maximum.
    EXPECT_EQ(payload->maximum(), GetUDPMaxDatagram());
    payload->setValue(65000);
    EXPECT_EQ(payload->value(), GetUDPMaxDatagram());
}

// The Sunday button goes where the locale's week puts Sunday, and the selection text reads in that order.
TEST_F(ClientWindowTest, DayButtonsFollowTheFirstDayOfTheWeek) {
    window_->SelectSection(WindowSection::Schedule);
    ScheduleControls& s = window_->schedule();
    // Returns the day captions from left to right, sorted by each button's x position inside their
    // shared row.
    const auto order = [&] {
        std::vector<QString> texts;
        QWidget* row = s.spDay[0]->parentWidget();
        std::vector<std::pair<int, QString>> placed;
        for (QToolButton* day : s.spDay) placed.emplace_back(day->mapTo(row, QPoint(0, 0)).x(), day->text());
        std::sort(placed.begin(), placed.end());
        for (const auto& p : placed) texts.push_back(p.second);
        return texts;
    };
    // Going true, false, true checks that the arrangement can switch both ways and switch back
    // again.
    for (const bool sundayFirst : {true, false, true}) {
        ArrangeDayButtons(s, sundayFirst);
        // Layout changes are applied through queued events, so the loop runs events until the
        // expected first day is leftmost.
        ASSERT_TRUE(test::RunEventsUntil([&] { return order().front() == (sundayFirst ? "Su" : "Mo"); }))
            << sundayFirst;
        const std::vector<QString> shown = order();
        EXPECT_EQ(shown.back(), sundayFirst ? "Sa" : "Su");
        // Only the position of a button changes; index 6 still holds Sunday, so code that indexes
        // by day is unaffected.
        EXPECT_EQ(s.spDay[6]->text(), "Su");  // the button keeps its day
        TTaskDays days{};
        // Index 6 is Sunday and index 1 is Tuesday, so the text lists Sunday first only when the
        // week starts on Sunday.
        days[6] = days[1] = true;
        EXPECT_EQ(DaysToString(days, sundayFirst), sundayFirst ? "Su,Tu" : "Tu,Su");
    }
}

// The patcher gives every label the system font and size; the Settings page's headings stay bold.
TEST_F(ClientWindowTest, SettingsHeadingsStayBold) {
    int headings = 0;
    for (QLabel* l : window_->findChildren<QLabel*>()) {
        // Only the two Settings headings are checked, and the count at the end shows that both
        // were found.
        if (l->text() != "TCP Payload" && l->text() != "UDP Payload") continue;
        ++headings;
        EXPECT_TRUE(l->font().bold()) << l->text().toStdString();
        // The headings keep the patched system size, so bold is added on top of the patched font
        // rather than replacing it.
        EXPECT_EQ(l->font().pixelSize(), SystemFont(kPatchSizeDelta).pixelSize());
    }
    EXPECT_EQ(headings, 2);
}

TEST_F(ClientWindowTest, TheTaskListShowsItsLongestCellsWhole) {
    TreeView* list = window_->schedule().lvTasks;
    const QFontMetrics metrics(list->font());
    // Each width must exceed the widest expected cell in that column (protocols, or the days of a
    // six-day week), including the four-space lead.
    EXPECT_GT(list->columnWidth(4), metrics.horizontalAdvance("    TCP+UDP/BE/20000"));
    EXPECT_GT(list->columnWidth(5), metrics.horizontalAdvance("    Mo,Tu,We,Th,Fr,Sa"));
}

// The editor's refusals point at their fields and leave every label of the page readable (the task
// name's balloon hangs over the host field's row).
TEST_F(ClientWindowTest, TheEditorsBalloonsLeaveTheLabelsClear) {
    window_->SelectSection(WindowSection::Schedule);
    ScheduleControls& s = window_->schedule();
    // Waits until the page is actually shown, because a balloon is positioned from on-screen
    // geometry.
    ASSERT_TRUE(test::RunEventsUntil([&] { return s.edIPorHost->isVisible(); }));
    // Runs once for the name field and once for the host field; the name field's balloon is the
    // one that hangs over the host row.
    for (QWidget* field : std::initializer_list<QWidget*>{s.edTaskName, s.edIPorHost}) {
        Balloon* b =
            Balloon::ShowPopOver(field, "Sorry, this task name already exists. Please choose a unique name.");
        ASSERT_NE(b, nullptr);
        // The balloon's top edge lies exactly at its anchor's y coordinate.
        EXPECT_EQ(b->geometry().top(), b->Anchor().y());
        // Only visible, non-empty labels that live in the main window count; labels in other
        // top-level windows are skipped.
        for (QLabel* l : window_->schedule().edTaskName->window()->findChildren<QLabel*>()) {
            if (!l->isVisible() || l->text().isEmpty() || l->window() != window_.get()) continue;
            // The label's text area is its size hint clipped to its real size, so a label
            // stretched wider than its text does not block the balloon.
            const QRect text(l->mapToGlobal(QPoint(0, 0)), l->sizeHint().boundedTo(l->size()));
            EXPECT_FALSE(b->geometry().intersects(text)) << l->text().toStdString();
        }
        b->close();
    }
}

// The start time takes the time typed over it in the shown window, hour and all, and its box opens no
// edit menu (the window's patching gives the other edits theirs).
TEST_F(ClientWindowTest, TheStartTimeTakesAWholeTypedTimeAndHasNoMenu) {
    window_->SelectSection(WindowSection::Schedule);
    QTimeEdit* start = window_->schedule().tpStartTime;
    auto* edit = start->findChild<QLineEdit*>();
    // Real mouse and key input needs the window exposed and active; otherwise the click and the
    // typing would not reach the edit.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    window_->activateWindow();
    // Clicks 4 pixels in from the left edge, halfway down, which lands in the hour part of the
    // edit.
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(4, edit->height() / 2));
    ASSERT_TRUE(test::RunEventsUntil([&] { return edit->hasFocus(); }));
    // Ctrl+A selects the whole text, so typing "04:13" replaces both the hour and the minutes
    // rather than only one section.
    QTest::keyClick(window_->windowHandle(), Qt::Key_A, Qt::ControlModifier);
    test::TypeInto(window_->windowHandle(), "04:13");
    EXPECT_EQ(start->time().toString("HH:mm"), "04:13");
    // The UTC label is updated from the typed time, and the expected text comes from the same
    // conversion at 04:13.
    EXPECT_EQ(window_->schedule().lbUTCTime2->text().toStdString(), LocalTimeOfDayToUTCText(QTime(4, 13)));

    // Counts the popups opened while it is alive; it is created before the synthetic event so any
    // menu that event opens is counted.
    const test::PopupCounter menus;
    const QPoint at(4, edit->height() / 2);
    // Sent directly to the inner line edit with local and global positions, which is the event a
    // right-click would produce there.
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, edit->mapToGlobal(at));
    QCoreApplication::sendEvent(edit, &click);
    // Lets any menu the event would open actually appear before the count is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(menus.count(), 0);
}

// At the window's default size the task list shows every column whole, its captions uncut, with nothing
// hidden behind a sideways scroll bar.
TEST_F(ClientWindowTest, TheTaskListFitsAtTheDefaultSize) {
    // The client area is resized to the design size, and the page is chosen after the resize so
    // its first layout uses that width.
    window_->resize(ClientWindow::kDesignWidth, ClientWindow::kDesignHeight);
    window_->SelectSection(WindowSection::Schedule);
    TreeView* list = window_->schedule().lvTasks;
    ASSERT_TRUE(test::RunEventsUntil([&] { return list->isVisible(); }));
    // One more round of events lets the header settle its section sizes after the list becomes
    // visible.
    QCoreApplication::processEvents();
    const QFontMetrics metrics(list->header()->font());
    // Every caption must be narrower than its section, measured in the header's own font.
    for (int i = 0; i < list->columnCount(); ++i) {
        const QString caption = list->headerItem()->text(i);
        EXPECT_GT(list->header()->sectionSize(i), metrics.horizontalAdvance(caption))
            << caption.toStdString() << " " << list->header()->sectionSize(i);
    }
    // The total header length must fit in the viewport, and a horizontal scroll-bar maximum of 0
    // confirms nothing scrolls sideways.
    EXPECT_LE(list->header()->length(), list->viewport()->width())
        << list->header()->sectionSize(0) << " " << list->header()->sectionSize(1) << " "
        << list->header()->sectionSize(4) << " " << list->header()->sectionSize(5);
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
}

// The fill of a control's image (its commonest colour) and how well its text reads on it: the largest
// contrast of any pixel inside its frame.
double TextContrast(QWidget* control) {
    // Grabs the widget as it is drawn now and converts it to RGB32 so that each pixel reads as a
    // single QRgb value.
    const QImage image = control->grab().toImage().convertToFormat(QImage::Format_RGB32);
    std::map<QRgb, int> counts;
    // A 3-pixel border is skipped so the frame and focus ring do not count as fill or text.
    for (int y = 3; y < image.height() - 3; ++y)
        for (int x = 3; x < image.width() - 3; ++x) ++counts[image.pixel(x, y)];
    // The fill is the colour with the most pixels; if two tie, max_element keeps the first in the
    // map's order.
    const QRgb fill = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                          return a.second < b.second;
                      })->first;
    // Starts at 1, the contrast of a colour with itself, so a control of a single colour yields 1.
    double best = 1;
    // Setting the alpha byte makes every colour opaque before the ratio is taken against the fill.
    for (const auto& [colour, n] : counts) best = std::max(best, ContrastRatio(colour | 0xFF000000, fill));
    return best;
}

// While a test runs the connect controls are disabled: their text still reads at least 3:1 on their fill,
// in either look, and so does the About page's disabled button; pressed day and period buttons show
// their text on the accent.
TEST_F(ClientWindowTest, DisabledAndPressedControlsReadInBothLooks) {
    const QString theme = QIcon::themeName();
    // A desktop icon theme is set on purpose so the test proves the chart buttons ignore it and
    // use the program's own icons.
    QIcon::setThemeName("Adwaita");  // a desktop's theme, where there is one
    for (const bool dark : {false, true}) {
        // Each pass forces a light or a dark look with no accent given, then applies that look and
        // its accent style before any window is built.
        const AppearanceState look = StateFor(Appearance{dark, std::nullopt});
        SetCurrentAppearance(look);
        ApplyAccentStyle(look);
        // A window local to each pass, built after the look is set, and patched and styled the way
        // the running program does.
        ClientWindow window;
        PatchFormControls(&window, kPatchSizeDelta, false);
        window.ApplyDynamicStyle();
        window.resize(ClientWindow::kDesignWidth, ClientWindow::kDesignHeight);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        DashboardControls& d = window.dashboard();
        for (QWidget* w : std::initializer_list<QWidget*>{d.cbQoS, d.cbProto, d.btnConnect}) {
            // Disabled on purpose so the check measures the disabled text against the disabled
            // fill.
            w->setEnabled(false);
            EXPECT_GE(TextContrast(w), 3.0) << (dark ? "dark " : "light ") << w->objectName().toStdString();
        }
        // The chart's and the task list's icons are the program's own, as readable as text, whatever
        // icon theme the desktop has (its pale variants look disabled).
        for (QToolButton* icon : {d.sbSave, d.sbCopy, d.sbClear})
            EXPECT_GE(TextContrast(icon), 3.0)
                << (dark ? "dark " : "light ") << icon->objectName().toStdString();
        window.SelectSection(WindowSection::About);
        QPushButton* updates = window.about().btUpdates;
        // Sets the text before disabling so there is text to measure on the greyed button.
        updates->setText("No Update Service");
        updates->setEnabled(false);
        ASSERT_TRUE(test::RunEventsUntil([&] { return updates->isVisible(); }));
        EXPECT_GE(TextContrast(updates), 3.0) << (dark ? "dark" : "light");

        window.SelectSection(WindowSection::Schedule);
        QToolButton* monday = window.schedule().spDay[0];
        ASSERT_TRUE(test::RunEventsUntil([&] { return monday->isVisible(); }));
        // Checking Monday draws the pressed look; the pixel at the middle of row 3 must be exactly
        // the palette's highlight colour.
        monday->setChecked(true);
        const QImage pressed = monday->grab().toImage();
        const QColor accent = QApplication::palette().color(QPalette::Highlight);
        EXPECT_EQ(pressed.pixelColor(pressed.width() / 2, 3).rgb(), accent.rgb()) << "filled with the accent";
        EXPECT_GE(TextContrast(monday), 3.0) << (dark ? "dark" : "light");
    }
    // Restores the default look and accent so later tests start from the defaults.
    SetCurrentAppearance(StateFor(Appearance{}));
    ApplyAccentStyle(StateFor(Appearance{}));
    // The icon theme saved at the start is put back.
    QIcon::setThemeName(theme);
}

// The editor's widest balloon, the overlap refusal, stays inside the window at its default size and near
// the name field it points at, clear of the labels.
TEST_F(ClientWindowTest, TheOverlapBalloonStaysByTheNameField) {
    // The window is resized to the design size, the smallest layout this balloon has to fit.
    window_->resize(ClientWindow::kDesignWidth, ClientWindow::kDesignHeight);
    window_->SelectSection(WindowSection::Schedule);
    ScheduleControls& s = window_->schedule();
    ASSERT_TRUE(test::RunEventsUntil([&] { return s.edTaskName->isVisible(); }));
    // The overlap text is the widest refusal and breaks onto a second line, so it is shown with
    // the editor's fixed overlap width.
    Balloon* b =
        Balloon::ShowPopOver(s.edTaskName,
                             "Sorry, this task schedule overlaps an existing task,\n\"Daily\". Please "
                             "adjust start time, duration, or days of the week.",
                             false, TaskEditor::kOverlapBalloonWidth);
    ASSERT_NE(b, nullptr);
    const QRect window = window_->geometry();
    // The balloon must lie entirely within the window's frame.
    EXPECT_TRUE(window.contains(b->geometry()))
        << "balloon " << b->geometry().x() << "," << b->geometry().y();
    // The balloon's left edge must be less than twice the balloon inset from the anchor's x, so it
    // stays by the name field.
    EXPECT_LT(std::abs(b->geometry().left() - b->Anchor().x()), 2 * Balloon::kInset);
    for (QLabel* l : window_->findChildren<QLabel*>()) {
        if (!l->isVisible() || l->text().isEmpty() || l->window() != window_.get()) continue;
        const QRect text(l->mapToGlobal(QPoint(0, 0)), l->sizeHint().boundedTo(l->size()));
        EXPECT_FALSE(b->geometry().intersects(text)) << l->text().toStdString();
    }
    b->close();
}

// The not-saved message waits over the shown window with its reason until the user confirms it with a key.
TEST_F(ClientWindowTest, TheNotSavedMessageWaitsForTheUser) {
    // The window must be exposed first so the message box has a shown parent to sit over.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    QString shown;
    bool windowUp = false;
    // Queued ahead of the call and run by the event loop while TellNotSaved waits; it finds the
    // box once it is visible and active, records its texts, then presses Return.
    QTimer::singleShot(0, [&] {
        QMessageBox* box = nullptr;
        if (test::RunEventsUntil([&] {
                box = window_->findChild<QMessageBox*>("msgNotSaved");
                return box != nullptr && box->isVisible() && QApplication::activeWindow() == box;
            })) {
            shown = box->text() + "|" + box->informativeText();
            windowUp = window_->isVisible();
            // Return goes to the window that has focus, which the wait above has made the message
            // box.
            QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Return);
        }
        // If the box is still there after the key press, rejecting it stops the test from hanging
        // on a modal dialog.
        if ((box = window_->findChild<QMessageBox*>("msgNotSaved")) != nullptr) box->reject();
    });
    window_->TellNotSaved("cannot replace /home/u/.local/share/Korvelant/client_opt.txt: Is a directory");
    // windowUp shows the main window was still visible while the message was up.
    EXPECT_TRUE(windowUp);
    EXPECT_TRUE(
        shown.startsWith("The settings were not saved.|cannot replace "
                         "/home/u/.local/share/Korvelant/client_opt.txt: Is a directory"))
        << shown.toStdString();
    EXPECT_FALSE(window_->CloseMessage());
}

// The first two dotted parts form the version and the last part is the build: "3.1.7" becomes
// Version 3.1 Build 7.
TEST(ClientVersionText, SplitsTheDottedVersionIntoVersionAndBuild) {
    EXPECT_EQ(ClientVersionText("3.1.7"), "Network Test Client\nVersion 3.1 Build 7");
    EXPECT_EQ(ClientVersionText("1.2.345"), "Network Test Client\nVersion 1.2 Build 345");
}

}  // namespace
}  // namespace kv
