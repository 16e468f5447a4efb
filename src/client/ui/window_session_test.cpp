/*
 * Tests WindowSession against a real ClientWindow and engine. Engine calls are replaced by
 * recorders that store "connect <host text>" or "disconnect [user]" in calls_. Engine signals are
 * emitted by hand to stand for a running or finished session. The cases cover option mapping,
 * control locking, logging, host history, the public-server wait, and host entry typed with real
 * key events into the shown window.
 */
#include "client/ui/window_session.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "client/engine/client_engine.h"
#include "client/ui/client_window.h"
#include "client/ui/host_entry.h"
#include "client/ui/public_servers.h"
#include "desktop/balloon.h"
#include "desktop/combo_box.h"
#include "desktop/log_view.h"
#include "desktop/spin_box.h"
#include "support/qt_widget_app.h"
#include "support/user_input.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// New hosts on top, at most ten: the program's rule, as the session gets it.
void TopTen(std::vector<std::string>& hosts, const std::string& host) {
    // An already listed host is not moved, so the list comes back unchanged and RememberHost skips
    // the rebuild. A new host goes first and the list is cut to ten.
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.insert(hosts.begin(), host);
    if (hosts.size() > 10) hosts.resize(10);
}

class WindowSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::WidgetTestApp();
        ClientOptions base;
        // A field no control holds, used to check that base options survive OptionsFromWindow.
        base.debug = true;
        session_ = std::make_unique<WindowSession>(window_, engine_, base, TopTen);
        // Each recorded connect stores the host box text at call time, so the tests can see what
        // ConnectClick left in the box.
        session_->SetEngineCalls(
            [this] { calls_.push_back("connect " + window_.dashboard().cbIP->currentText()); },
            [this](bool byUser) { calls_.push_back(byUser ? "disconnect user" : "disconnect"); });
    }
    // The engine's word that a session runs (or not).
    void SetRunning(bool running) { emit engine_.connectionControlsEnabledChanged(!running); }

    // Members are destroyed in reverse order, so session_ goes before the window and the engine it
    // borrows.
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
    // Index 45 is expected to come out as DSCP 46.
    s.cbUserDefinedDSCP->setCurrentIndex(45);
    d.chkLimRate->setChecked(true);
    d.spnLimRate->setValue(250);
    s.rbTCPCustom->setChecked(true);
    s.spTCPChunk->setValue(40);
    s.chkAutoReconn->setChecked(false);
    const ClientOptions o = session_->OptionsFromWindow();
    // The spaces around the host are kept; no trimming happens on the way to the options.
    EXPECT_EQ(o.host, " 192.0.2.7 ");
    EXPECT_EQ(o.port, 5000);
    EXPECT_EQ(o.protoIndex, 2);
    EXPECT_EQ(o.qosIndex, 6);
    EXPECT_EQ(o.userDefinedDscp, 46);
    EXPECT_TRUE(o.limitRate);
    EXPECT_EQ(o.limitRateMbit, 250);
    EXPECT_TRUE(o.customTcp);
    EXPECT_EQ(o.tcpChunk, 40);
    // No UDP radio is touched, so the Auto default gives false.
    EXPECT_FALSE(o.customUdp);
    EXPECT_FALSE(o.autoReconnect);
    EXPECT_TRUE(o.debug);
    EXPECT_FALSE(o.consoleMode);
    EXPECT_EQ(engine_.options().port, 5000);  // every change reached the engine
}

TEST_F(WindowSessionTest, ConnectionStateSwitchesTheControls) {
    DashboardControls& d = window_.dashboard();
    // Unticked here, so the rate box must stay off even after the controls are enabled again.
    d.chkLimRate->setChecked(false);
    SetRunning(true);
    EXPECT_FALSE(d.btnConnect->isEnabled());
    EXPECT_TRUE(d.btnDisconnect->isEnabled());
    for (QWidget* w :
         std::initializer_list<QWidget*>{d.cbIP, d.cbQoS, d.spnPort, d.cbProto, d.chkLimRate, d.spnLimRate})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    // Only dashboard controls are locked while running; the settings page stays editable.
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
    // Two lines were appended, so the status line is second from last and the trace line is last.
    EXPECT_TRUE(lines[lines.size() - 2].startsWith('['));
    EXPECT_TRUE(lines[lines.size() - 2].endsWith("] Connecting to 192.0.2.7:32500 ..."));
    EXPECT_TRUE(lines.last().endsWith("] trace"));
}

TEST_F(WindowSessionTest, APublicHostNeverEntersTheHistory) {
    ComboBox* box = window_.dashboard().cbIP;
    emit engine_.hostRemembered("192.0.2.7");
    // Two public names, the second in upper case with a prefix; both must be recognised as public
    // for the count below to be 2.
    emit engine_.hostRemembered(QString::fromStdString(GetPublicServerHost(5)));
    emit engine_.hostRemembered("JP4." + QString::fromStdString(PublicServerDomain()).toUpper());
    emit engine_.hostRemembered("192.0.2.8");
    ASSERT_EQ(box->count(), 2);
    // TopTen puts the newer host on top.
    EXPECT_EQ(box->itemText(0), "192.0.2.8");
    EXPECT_EQ(box->itemText(1), "192.0.2.7");
}

TEST_F(WindowSessionTest, PublicServerWhileTestingStopsWaitsAndConnects) {
    DashboardControls& d = window_.dashboard();
    d.cbIP->setEditText("192.0.2.7");
    d.spnPort->setValue(5000);
    // Disables Connect, so the pick takes the waiting path.
    SetRunning(true);
    const QString host = QString::fromStdString(GetPublicServerHost(5));
    session_->ConnectToPublicServer(host);
    session_->ConnectToPublicServer(
        QString::fromStdString(GetPublicServerHost(0)));  // while waiting: ignored
    // Only the disconnect has happened, and it was not by the user. The second pick was dropped
    // because a wait was pending.
    EXPECT_EQ(calls_, std::vector<QString>{"disconnect"});
    // The host box keeps its old text until the timer fires.
    EXPECT_EQ(d.cbIP->currentText(), "192.0.2.7");
    SetRunning(false);
    // Ten seconds leaves ample room past the one-second wait.
    ASSERT_TRUE(test::RunEventsUntil([&] { return calls_.size() == 2; }, 10s));
    EXPECT_EQ(calls_[1], "connect " + host);
    // The public-server port replaced the 5000 set above.
    EXPECT_EQ(d.spnPort->value(), 32500);
    EXPECT_FALSE(session_->waitingForPublicServer());
}

TEST_F(WindowSessionTest, PublicServerWhenIdleConnectsAtOnce) {
    // Connect is enabled at start, so the connect is recorded at once, with no event loop running.
    session_->ConnectToPublicServer(QString::fromStdString(GetPublicServerHost(2)));
    EXPECT_EQ(calls_, std::vector<QString>{"connect " + QString::fromStdString(GetPublicServerHost(2))});
}

TEST_F(WindowSessionTest, ButtonsAndReturnDriveTheEngine) {
    window_.dashboard().cbIP->setEditText("192.0.2.9");
    window_.dashboard().btnConnect->click();
    emit window_.hostReturnPressed();
    // Enables the Disconnect button; clicking a disabled button would emit nothing.
    SetRunning(true);
    window_.dashboard().btnDisconnect->click();
    // Return connects like the button; the Disconnect button reports byUser, hence "user".
    EXPECT_EQ(calls_, (std::vector<QString>{"connect 192.0.2.9", "connect 192.0.2.9", "disconnect user"}));
}

// What the user types into the shown host box and sends with Return is what is tested against: a history
// entry never completes it, "host:port" fills both boxes, and an entry that cannot be used is told at
// the box without connecting.
TEST_F(WindowSessionTest, TheHostBoxTakesWhatIsTyped) {
    const struct {
        const char* typed;
        const char* connectsTo;  // empty: refused
        int port;
        const char* balloon;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", 32500, ""},
        {"127.0.0.1:8080", "127.0.0.1", 8080, ""},
        {"server.lan:5201", "server.lan", 5201, ""},
        {"::1", "::1", 32500, ""},
        {"fe80::1", "fe80::1", 32500, ""},
        {"[::1]:80", "", 32500, kPortInHostText},
        {"server.lan:http", "", 32500, kPortInHostText},
        {"server.lan:70000", "", 32500, "The port goes in the Server port box, from 1 to 65500"},
        {"", "", 32500, kEmptyHostText},
        {"   ", "", 32500, kEmptyHostText},
    };
    DashboardControls& d = window_.dashboard();
    d.cbIP->addItem("127.0.0.1:80");  // a history entry from before the box split ports off
    // Real key and mouse events need an exposed, active window.
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    window_.activateWindow();
    // Per case, the port is reset to 32500 and any balloon is closed, so a refused case shows an
    // unchanged port and only its own balloon. The box is focused, cleared with Ctrl+A and Delete,
    // typed into, and sent with Return.
    for (const auto& c : cases) {
        calls_.clear();
        d.spnPort->setValue(32500);
        if (Balloon::Current() != nullptr) Balloon::Current()->close();
        QTest::mouseClick(d.cbIP->lineEdit(), Qt::LeftButton);
        ASSERT_TRUE(test::RunEventsUntil([&] { return d.cbIP->lineEdit()->hasFocus(); }));
        QTest::keyClick(window_.windowHandle(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window_.windowHandle(), Qt::Key_Delete);
        test::TypeInto(window_.windowHandle(), c.typed);
        QTest::keyClick(window_.windowHandle(), Qt::Key_Return);
        // Lets the Return press and any balloon finish before the checks.
        QCoreApplication::processEvents();
        if (*c.connectsTo != 0) {
            EXPECT_EQ(calls_, std::vector<QString>{QString("connect ") + c.connectsTo}) << c.typed;
        } else {
            EXPECT_TRUE(calls_.empty()) << c.typed;
        }
        EXPECT_EQ(d.spnPort->value(), c.port) << c.typed;
        // Each case also checks that the engine got the port the box shows.
        EXPECT_EQ(engine_.options().port, c.port) << c.typed;
        const QString balloon = Balloon::Current() != nullptr ? Balloon::Current()->Text() : QString();
        EXPECT_EQ(balloon.toStdString(), c.balloon) << c.typed;
    }
}

}  // namespace
}  // namespace kv
