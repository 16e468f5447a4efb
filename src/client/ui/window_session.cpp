/*
 * Connects the client window's controls to the engine for a test session. The constructor wires
 * every option control so that each change sends the engine a new ClientOptions, built from the
 * widgets over the base options. Connect, Return and public-server picks check the host box and
 * then call connect_. The engine's signals come back here to fill the log, switch the connect
 * controls and update the host history. connect_ and disconnect_ point at the engine until
 * SetEngineCalls replaces them.
 */
#include "client/ui/window_session.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTime>
#include <QTimer>

#include "client/engine/client_engine.h"
#include "client/ui/client_window.h"
#include "client/ui/host_entry.h"
#include "client/ui/public_servers.h"
#include "client/ui/window_trace.h"
#include "desktop/balloon.h"
#include "desktop/combo_box.h"
#include "desktop/log_view.h"
#include "desktop/spin_box.h"

namespace kv {

// In Qt time formats 't' is the time zone, so removing it and trimming turns a long format such as
// "HH:mm:ss t" into "HH:mm:ss".
QString LogTimeText() {
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return QLocale().toString(QTime::currentTime(), format.trimmed());
}

// window_ and engine_ are set before WireControls and WireEngine run, because both connect to
// them.
WindowSession::WindowSession(ClientWindow& window, TClientEventHandler& engine, ClientOptions base,
                             HostHistoryRule history, QObject* parent)
    : QObject(parent),
      window_(window),
      engine_(engine),
      base_(std::move(base)),
      history_(std::move(history)) {
    // The window always runs the engine in window mode, whatever the base options say.
    base_.consoleMode = false;
    // Default engine calls; SetEngineCalls can replace them after construction.
    connect_ = [this] { engine_.ConnectClick(); };
    disconnect_ = [this](bool byUser) { engine_.DisconnectClick(byUser); };
    WireControls();
    WireEngine();
}

// Starts from base_, so fields the controls do not hold (debug, consoleMode) pass through
// unchanged. The host text is taken as shown, spaces included.
ClientOptions WindowSession::OptionsFromWindow() const {
    const DashboardControls& d = window_.dashboard();
    const SettingsControls& s = window_.settings();
    ClientOptions o = base_;
    o.host = d.cbIP->currentText().toStdString();
    o.port = d.spnPort->value();
    o.protoIndex = d.cbProto->currentIndex();
    o.qosIndex = d.cbQoS->currentIndex();
    // The DSCP box lists values from 1, so index 45 gives DSCP 46.
    o.userDefinedDscp = s.cbUserDefinedDSCP->currentIndex() + 1;
    o.autoReconnect = s.chkAutoReconn->isChecked();
    o.limitRate = d.chkLimRate->isChecked();
    o.limitRateMbit = d.spnLimRate->value();
    // Custom is simply "not Auto", so it does not matter whether the Custom radio itself reports
    // the change.
    o.customTcp = !s.rbTCPAuto->isChecked();
    o.tcpChunk = s.spTCPChunk->value();
    o.tcpUnitsIndex = s.cbTCPUnits->currentIndex();
    o.customUdp = !s.rbUDPAuto->isChecked();
    o.udpPacketSize = s.spUDPPacketSize->value();
    return o;
}

void WindowSession::PushOptions() {
    engine_.setOptions(OptionsFromWindow());
}

// Connect, Disconnect and Return go through this object's own handlers rather than straight to the
// engine, so the host check and the option push always happen first.
void WindowSession::WireControls() {
    DashboardControls& d = window_.dashboard();
    SettingsControls& s = window_.settings();
    connect(d.btnConnect, &QPushButton::clicked, this, [this] { ConnectClick(); });
    connect(d.btnDisconnect, &QPushButton::clicked, this, [this] { DisconnectClick(true); });
    connect(&window_, &ClientWindow::hostReturnPressed, this, [this] { ConnectClick(); });
    connect(&window_, &ClientWindow::publicServerChosen, this, &WindowSession::ConnectToPublicServer);
    const auto push = [this] { PushOptions(); };
    connect(d.cbIP, &QComboBox::currentTextChanged, this, push);
    for (SpinBox* box : {d.spnPort, d.spnLimRate, s.spTCPChunk, s.spUDPPacketSize})
        connect(box, &QSpinBox::valueChanged, this, push);
    for (ComboBox* box : {d.cbProto, d.cbQoS, s.cbUserDefinedDSCP, s.cbTCPUnits})
        connect(box, &QComboBox::currentIndexChanged, this, push);
    // Both radios of each pair are wired, so one switch may push twice; each push sends the same
    // complete options.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
             s.chkAutoReconn, d.chkLimRate, s.rbTCPAuto, s.rbTCPCustom, s.rbUDPAuto, s.rbUDPCustom})
        connect(b, &QAbstractButton::toggled, this, push);
}

// The engine reports through signals only. This object is the one place that turns them into
// widget changes.
void WindowSession::WireEngine() {
    connect(&engine_, &TClientEventHandler::statusEvent, this,
            [this](StatusCode, const QString& text) { AppendLogLine(text); });
    connect(&engine_, &TClientEventHandler::traceLine, this, &WindowSession::AppendLogLine);
    connect(&engine_, &TClientEventHandler::connectionControlsEnabledChanged, this,
            &WindowSession::SetConnectionControlsEnabled);
    connect(&engine_, &TClientEventHandler::hostRemembered, this, &WindowSession::RememberHost);
    // A finished cycle is only traced, not logged.
    connect(&engine_, &TClientEventHandler::cycleFinished, this,
            [](const TThroughputData&) { WindowTrace("cycle", "finished"); });
}

void WindowSession::SetEngineCalls(std::function<void()> connect, std::function<void(bool)> disconnect) {
    connect_ = std::move(connect);
    disconnect_ = std::move(disconnect);
}

// The host box is checked against the port box's own maximum, so the ports that ReadHostEntry
// accepts match the ports the box can hold.
void WindowSession::ConnectClick() {
    DashboardControls& d = window_.dashboard();
    const HostEntry entry = ReadHostEntry(d.cbIP->currentText(), d.spnPort->maximum());
    // A refused entry changes no box, pushes nothing and does not connect.
    if (!entry.refusal.isEmpty()) {
        Balloon::ShowPopOver(d.cbIP, entry.refusal);
        return;
    }
    if (entry.port) {
        d.cbIP->setEditText(entry.host);
        d.spnPort->setValue(*entry.port);
    }
    // Pushed explicitly so the engine has the current options even when no control has fired a
    // change since the last push.
    PushOptions();
    connect_();
}

void WindowSession::DisconnectClick(bool byUser) {
    disconnect_(byUser);
}

// When idle, the host and port are set and the connection starts at once. When a test is running,
// it disconnects, sets publicWait_, and does the same after kPublicServerWaitMs.
void WindowSession::ConnectToPublicServer(const QString& host) {
    // While a wait is pending, any further pick is dropped; the first host chosen wins.
    if (publicWait_) return;
    // host is captured by value, because the caller's string may be gone when the timer fires.
    const auto connectTo = [this, host] {
        // Cleared before ConnectClick, so a refused entry or a new pick is not blocked afterwards.
        publicWait_ = false;
        DashboardControls& d = window_.dashboard();
        d.cbIP->setEditText(host);
        d.spnPort->setValue(kPublicServerPort);
        ConnectClick();
    };
    // An enabled Connect button is taken to mean that no session is running.
    if (window_.dashboard().btnConnect->isEnabled()) {
        connectTo();
        return;
    }
    // false: this is not the Disconnect button.
    DisconnectClick(false);
    // The server needs a moment to let the old session go; the loop goes on meanwhile.
    publicWait_ = true;
    // With this as the timer's context, the delayed connect is dropped if the session is destroyed
    // first.
    QTimer::singleShot(kPublicServerWaitMs, this, connectTo);
}

void WindowSession::AppendLogLine(const QString& text) {
    // For example, "done" becomes "[14:05:09] done" under a "HH:mm:ss t" locale format.
    window_.dashboard().memLog->AppendLine(QLatin1Char('[') + LogTimeText() + QStringLiteral("] ") + text);
    WindowTrace("log", text.toStdString());
}

void WindowSession::SetConnectionControlsEnabled(bool enabled) {
    // controlsEnabled_ starts true, so the first call with true changes nothing. Repeated reports
    // of the same state do not touch the widgets again.
    if (enabled == controlsEnabled_) return;
    controlsEnabled_ = enabled;
    DashboardControls& d = window_.dashboard();
    d.btnConnect->setEnabled(enabled);
    d.btnDisconnect->setEnabled(!enabled);
    // Clears a selection left in the host text, so a locked box shows no highlighted text.
    if (!enabled && d.cbIP->lineEdit() != nullptr) d.cbIP->lineEdit()->deselect();
    for (QWidget* w : std::initializer_list<QWidget*>{d.cbIP, d.cbQoS, d.spnPort, d.cbProto, d.chkLimRate})
        w->setEnabled(enabled);
    // The rate box is enabled only when the session is idle and its tick is set. So an unticked
    // rate stays disabled after a test ends.
    d.spnLimRate->setEnabled(enabled && d.chkLimRate->isChecked());
}

// Skipped when there is no history rule and for public-server hosts, so those never enter the
// history. The rule works on a plain copy of the box's items.
void WindowSession::RememberHost(const QString& host) {
    if (!history_ || IsPublicServerHost(host)) return;
    ComboBox* box = window_.dashboard().cbIP;
    std::vector<std::string> items;
    for (int i = 0; i < box->count(); ++i) items.push_back(box->itemText(i).toStdString());
    const std::vector<std::string> before = items;
    history_(items, host.toStdString());
    // When the rule left the list as it was, for example for a host already listed, the box is not
    // rebuilt.
    if (items == before) return;
    const QString text = box->currentText();
    // Signals are blocked so that clearing and refilling do not fire currentTextChanged and push a
    // passing, empty host to the engine.
    box->blockSignals(true);
    box->clear();
    for (const auto& item : items) box->addItem(QString::fromStdString(item));
    // Puts back what the user had in the edit line, which clear() would otherwise have lost.
    box->setEditText(text);
    box->blockSignals(false);
}

}  // namespace kv
