#include "client/ui/client_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

#include "client/ui/public_server_dialog.h"
#include "client/ui/side_bar.h"
#include "desktop/combo_box.h"
#include "desktop/log_view.h"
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
    void TearDown() override {
        if (auto* dialog = PublicServerDialog::Current()) delete dialog;
        window_.reset();
    }
    // A key press as the focused control would get it.
    bool Press(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(target, &press);
        return press.isAccepted();
    }

    std::unique_ptr<ClientWindow> window_;
};

TEST_F(ClientWindowTest, OpensWithItsTitleSectionsAndNamedControls) {
    EXPECT_EQ(window_->windowTitle(), "Korvelant Client");
    EXPECT_EQ(window_->section(), 0);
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
    EXPECT_EQ(window_->settings().cbUserDefinedDSCP->currentText(), "32");
}

}  // namespace
}  // namespace kv
