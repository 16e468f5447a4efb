#include "client/ui/client_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <algorithm>

#include "client/tasks/test_task.h"
#include "client/ui/page_controls.h"
#include "client/ui/release_notes_view.h"
#include "client/ui/side_bar.h"
#include "client/ui/time_change_watch.h"
#include "common/system_info.h"
#include "desktop/balloon.h"
#include "desktop/combo_box.h"
#include "desktop/fonts.h"
#include "desktop/form_patcher.h"
#include "desktop/log_view.h"
#include "desktop/spin_box.h"
#include "desktop/tree_view.h"
#include "support/qt_widget_app.h"

namespace kv {
namespace {

class ClientWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::WidgetTestApp();
        window_ = std::make_unique<ClientWindow>();
        window_->show();
    }
    std::unique_ptr<ClientWindow> window_;
};

TEST_F(ClientWindowTest, OpensWithItsTitleSectionsAndNamedControls) {
    EXPECT_EQ(window_->windowTitle(), "Korvelant Client");
    EXPECT_EQ(window_->section(), WindowSection::Dashboard);
    EXPECT_EQ(window_->pages()->count(), 5);
    EXPECT_EQ(window_->sectionName()->text(), "Dashboard");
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
    EXPECT_FALSE(window_->dashboard().btnDisconnect->isEnabled());
    EXPECT_FALSE(window_->schedule().rtDeleteTask->isEnabled());
    EXPECT_EQ(window_->settings().cbUserDefinedDSCP->currentText(), "32");
    EXPECT_EQ(window_->dashboard().cbUnits->currentText(), "Megabits/sec");
    EXPECT_EQ(window_->dashboard().spnPort->value(), 32500);
    EXPECT_EQ(window_->schedule().tpStartTime->time(), QTime(8, 0));
    EXPECT_EQ(window_->schedule().lvTasks->headerItem()->text(1), "    IP Address or Hostname");
    EXPECT_FALSE(window_->about().badge->isVisible());
}

TEST_F(ClientWindowTest, ResizeBelowTheMinimumSnapsBack) {
    const int menu = window_->menuBar()->sizeHint().height();
    EXPECT_EQ(window_->size(), QSize(ClientWindow::kDesignWidth, ClientWindow::kDesignHeight + menu));
    for (const QSize asked : {QSize(500, 400), QSize(779, 900), QSize(900, 300)}) {
        window_->resize(asked);
        EXPECT_GE(window_->width(), ClientWindow::kMinWidth) << asked.width();
        EXPECT_GE(window_->height(), ClientWindow::kMinHeight + menu) << asked.height();
        EXPECT_EQ(window_->width(), std::max(asked.width(), ClientWindow::kMinWidth));
    }
}

// The log lives on the Dashboard only, the date pickers on Reports only; the title follows the section.
TEST_F(ClientWindowTest, EachSectionShowsItsOwnViews) {
    for (int i = 0; i < kSectionCount; ++i) {
        window_->sideBar()->DoClick(i);
        EXPECT_EQ(window_->section(), SectionAt(i));
        EXPECT_EQ(window_->sectionName()->text(), kSectionCaptions[static_cast<std::size_t>(i)]);
        EXPECT_EQ(window_->dashboard().memLog->isVisible(), i == 0) << i;
        EXPECT_EQ(window_->reports().dtpStart->isVisible(), i == 1) << i;
        EXPECT_EQ(window_->reports().dtpEnd->isVisible(), i == 1) << i;
        EXPECT_FALSE(window_->about().releaseNotes->isVisible()) << i;  // no notes yet
    }
}

TEST_F(ClientWindowTest, DatePickersSitUnderTheirLabelsWithoutAResize) {
    window_->SelectSection(WindowSection::Reports);
    const ReportsControls& r = window_->reports();
    const QPoint start = r.dtpStart->mapTo(window_.get(), QPoint());
    const QPoint label = r.lbStart->mapTo(window_.get(), QPoint());
    EXPECT_EQ(start.x(), label.x());
    EXPECT_GT(start.y(), label.y());
    EXPECT_LT(start.y() - label.y(), 40);
}

TEST_F(ClientWindowTest, TaskIconsShowOnlyAboveEightyFiveHigh) {
    window_->SelectSection(WindowSection::Schedule);
    const ScheduleControls& s = window_->schedule();
    for (const auto& [height, shown] : {std::pair{85, false}, {40, false}, {86, true}, {200, true}}) {
        s.lvTasks->setFixedHeight(height);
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
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", "UTC");
    emit window_->timeWatch()->changed();
    EXPECT_EQ(window_->schedule().lbUTCTime2->text(), "08:00");
    qputenv("TZ", "Asia/Tokyo");  // UTC+9 all year
    emit window_->timeWatch()->changed();
    EXPECT_EQ(window_->schedule().lbUTCTime2->text(), "23:00");
    if (saved.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    emit window_->timeWatch()->changed();
}

TEST_F(ClientWindowTest, TheUdpPayloadBoxStopsAtTheSystemsLargestDatagram) {
    SpinBox* payload = window_->settings().spUDPPacketSize;
    EXPECT_EQ(payload->maximum(), GetUDPMaxDatagram());
    payload->setValue(65000);
    EXPECT_EQ(payload->value(), GetUDPMaxDatagram());
}

// The Sunday button goes where the locale's week puts Sunday, and the selection text reads in that order.
TEST_F(ClientWindowTest, DayButtonsFollowTheFirstDayOfTheWeek) {
    window_->SelectSection(WindowSection::Schedule);
    ScheduleControls& s = window_->schedule();
    const auto order = [&] {
        std::vector<QString> texts;
        QWidget* row = s.spDay[0]->parentWidget();
        std::vector<std::pair<int, QString>> placed;
        for (QToolButton* day : s.spDay) placed.emplace_back(day->mapTo(row, QPoint(0, 0)).x(), day->text());
        std::sort(placed.begin(), placed.end());
        for (const auto& p : placed) texts.push_back(p.second);
        return texts;
    };
    for (const bool sundayFirst : {true, false, true}) {
        ArrangeDayButtons(s, sundayFirst);
        ASSERT_TRUE(test::RunEventsUntil([&] { return order().front() == (sundayFirst ? "Su" : "Mo"); }))
            << sundayFirst;
        const std::vector<QString> shown = order();
        EXPECT_EQ(shown.back(), sundayFirst ? "Sa" : "Su");
        EXPECT_EQ(s.spDay[6]->text(), "Su");  // the button keeps its day
        TTaskDays days{};
        days[6] = days[1] = true;
        EXPECT_EQ(DaysToString(days, sundayFirst), sundayFirst ? "Su,Tu" : "Tu,Su");
    }
}

// The patcher gives every label the system font and size; the Settings page's headings stay bold.
TEST_F(ClientWindowTest, SettingsHeadingsStayBold) {
    int headings = 0;
    for (QLabel* l : window_->findChildren<QLabel*>()) {
        if (l->text() != "TCP Payload" && l->text() != "UDP Payload") continue;
        ++headings;
        EXPECT_TRUE(l->font().bold()) << l->text().toStdString();
        EXPECT_EQ(l->font().pixelSize(), SystemFont(kPatchSizeDelta).pixelSize());
    }
    EXPECT_EQ(headings, 2);
}

TEST_F(ClientWindowTest, TheTaskListShowsItsLongestCellsWhole) {
    TreeView* list = window_->schedule().lvTasks;
    const QFontMetrics metrics(list->font());
    EXPECT_GT(list->columnWidth(4), metrics.horizontalAdvance("    TCP+UDP/BE/20000"));
    EXPECT_GT(list->columnWidth(5), metrics.horizontalAdvance("    Mo,Tu,We,Th,Fr,Sa"));
}

// The editor's refusals point at their fields and leave every label of the page readable (the task
// name's balloon hangs over the host field's row).
TEST_F(ClientWindowTest, TheEditorsBalloonsLeaveTheLabelsClear) {
    window_->SelectSection(WindowSection::Schedule);
    ScheduleControls& s = window_->schedule();
    ASSERT_TRUE(test::RunEventsUntil([&] { return s.edIPorHost->isVisible(); }));
    for (QWidget* field : std::initializer_list<QWidget*>{s.edTaskName, s.edIPorHost}) {
        Balloon* b =
            Balloon::ShowPopOver(field, "Sorry, this task name already exists. Please choose a unique name.");
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->geometry().top(), b->Anchor().y());
        for (QLabel* l : window_->schedule().edTaskName->window()->findChildren<QLabel*>()) {
            if (!l->isVisible() || l->text().isEmpty() || l->window() != window_.get()) continue;
            const QRect text(l->mapToGlobal(QPoint(0, 0)), l->sizeHint().boundedTo(l->size()));
            EXPECT_FALSE(b->geometry().intersects(text)) << l->text().toStdString();
        }
        b->close();
    }
}

TEST(ClientVersionText, SplitsTheDottedVersionIntoVersionAndBuild) {
    EXPECT_EQ(ClientVersionText("3.1.7"), "Network Test Client\nVersion 3.1 Build 7");
    EXPECT_EQ(ClientVersionText("1.2.345"), "Network Test Client\nVersion 1.2 Build 345");
}

}  // namespace
}  // namespace kv
