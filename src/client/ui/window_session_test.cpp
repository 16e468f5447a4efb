#include "client/ui/window_session.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>

#include "client/engine/client_engine.h"
#include "client/ui/client_window.h"
#include "client/ui/public_servers.h"
#include "desktop/combo_box.h"
#include "desktop/log_view.h"
#include "desktop/spin_box.h"
#include "support/qt_widget_app.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// New hosts on top, at most ten: the program's rule, as the session gets it.
void TopTen(std::vector<std::string>& hosts, const std::string& host) {
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.insert(hosts.begin(), host);
    if (hosts.size() > 10) hosts.resize(10);
}

class WindowSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::WidgetTestApp();
        ClientOptions base;
        base.debug = true;
        session_ = std::make_unique<WindowSession>(window_, engine_, base, TopTen);
        session_->SetEngineCalls(
            [this] { calls_.push_back("connect " + window_.dashboard().cbIP->currentText()); },
            [this](bool byUser) { calls_.push_back(byUser ? "disconnect user" : "disconnect"); });
    }
    // The engine's word that a session runs (or not).
    void SetRunning(bool running) { emit engine_.connectionControlsEnabledChanged(!running); }

    ClientWindow window_;
    TClientEventHandler engine_;
    std::unique_ptr<WindowSession> session_;
    std::vector<QString> calls_;
};

TEST_F(WindowSessionTest, OptionsComeFromTheControls) {
    DashboardControls& d = window_.dashboard();
    SettingsControls& s = window_.settings();
    d.cbIP->setEditText(" 192.0.2.7 ");
    d.spnPort->setValue(5000);
    d.cbProto->setCurrentIndex(2);
    d.cbQoS->setCurrentIndex(6);
    s.cbUserDefinedDSCP->setCurrentIndex(45);
    d.chkLimRate->setChecked(true);
    d.spnLimRate->setValue(250);
    s.rbTCPCustom->setChecked(true);
    s.spTCPChunk->setValue(40);
    s.chkAutoReconn->setChecked(false);
    const ClientOptions o = session_->OptionsFromWindow();
    EXPECT_EQ(o.host, " 192.0.2.7 ");
    EXPECT_EQ(o.port, 5000);
    EXPECT_EQ(o.protoIndex, 2);
    EXPECT_EQ(o.qosIndex, 6);
    EXPECT_EQ(o.userDefinedDscp, 46);
    EXPECT_TRUE(o.limitRate);
    EXPECT_EQ(o.limitRateMbit, 250);
    EXPECT_TRUE(o.customTcp);
    EXPECT_EQ(o.tcpChunk, 40);
    EXPECT_FALSE(o.customUdp);
    EXPECT_FALSE(o.autoReconnect);
    EXPECT_TRUE(o.debug);
    EXPECT_FALSE(o.consoleMode);
    EXPECT_EQ(engine_.options().port, 5000);  // every change reached the engine
}

TEST_F(WindowSessionTest, ConnectionStateSwitchesTheControls) {
    DashboardControls& d = window_.dashboard();
    d.chkLimRate->setChecked(false);
    SetRunning(true);
    EXPECT_FALSE(d.btnConnect->isEnabled());
    EXPECT_TRUE(d.btnDisconnect->isEnabled());
    for (QWidget* w :
         std::initializer_list<QWidget*>{d.cbIP, d.cbQoS, d.spnPort, d.cbProto, d.chkLimRate, d.spnLimRate})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(window_.settings().cbUserDefinedDSCP->isEnabled());
    SetRunning(false);
    EXPECT_TRUE(d.btnConnect->isEnabled());
    EXPECT_FALSE(d.btnDisconnect->isEnabled());
    EXPECT_FALSE(d.spnLimRate->isEnabled());  // the rate box follows its tick
}

TEST_F(WindowSessionTest, StatusEventsAndTraceLinesGoToTheLogWithATimeStamp) {
    emit engine_.statusEvent(StatusCode::Connecting, "Connecting to 192.0.2.7:32500 ...");
    emit engine_.traceLine("trace");
    const QStringList lines = window_.dashboard().memLog->toPlainText().split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[lines.size() - 2].startsWith('['));
    EXPECT_TRUE(lines[lines.size() - 2].endsWith("] Connecting to 192.0.2.7:32500 ..."));
    EXPECT_TRUE(lines.last().endsWith("] trace"));
}

TEST_F(WindowSessionTest, APublicHostNeverEntersTheHistory) {
    ComboBox* box = window_.dashboard().cbIP;
    emit engine_.hostRemembered("192.0.2.7");
    emit engine_.hostRemembered(QString::fromStdString(GetPublicServerHost(5)));
    emit engine_.hostRemembered("JP4." + QString::fromStdString(PublicServerDomain()).toUpper());
    emit engine_.hostRemembered("192.0.2.8");
    ASSERT_EQ(box->count(), 2);
    EXPECT_EQ(box->itemText(0), "192.0.2.8");
    EXPECT_EQ(box->itemText(1), "192.0.2.7");
}

TEST_F(WindowSessionTest, PublicServerWhileTestingStopsWaitsAndConnects) {
    DashboardControls& d = window_.dashboard();
    d.cbIP->setEditText("192.0.2.7");
    d.spnPort->setValue(5000);
    SetRunning(true);
    const QString host = QString::fromStdString(GetPublicServerHost(5));
    session_->ConnectToPublicServer(host);
    session_->ConnectToPublicServer(
        QString::fromStdString(GetPublicServerHost(0)));  // while waiting: ignored
    EXPECT_EQ(calls_, std::vector<QString>{"disconnect"});
    EXPECT_EQ(d.cbIP->currentText(), "192.0.2.7");
    SetRunning(false);
    ASSERT_TRUE(test::RunEventsUntil([&] { return calls_.size() == 2; }, 10s));
    EXPECT_EQ(calls_[1], "connect " + host);
    EXPECT_EQ(d.spnPort->value(), 32500);
    EXPECT_FALSE(session_->waitingForPublicServer());
}

TEST_F(WindowSessionTest, PublicServerWhenIdleConnectsAtOnce) {
    session_->ConnectToPublicServer(QString::fromStdString(GetPublicServerHost(2)));
    EXPECT_EQ(calls_, std::vector<QString>{"connect " + QString::fromStdString(GetPublicServerHost(2))});
}

TEST_F(WindowSessionTest, ButtonsAndReturnDriveTheEngine) {
    window_.dashboard().cbIP->setEditText("192.0.2.9");
    window_.dashboard().btnConnect->click();
    emit window_.hostReturnPressed();
    SetRunning(true);
    window_.dashboard().btnDisconnect->click();
    EXPECT_EQ(calls_, (std::vector<QString>{"connect 192.0.2.9", "connect 192.0.2.9", "disconnect user"}));
}

}  // namespace
}  // namespace kv
