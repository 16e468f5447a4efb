/*
 * Ties the window, the settings file, the service channel, the launcher and the supervising
 * TServerHelper together on the main thread. Members are built in declaration order, so the
 * channel exists before the launcher that references it, and the launcher before the helper. Start
 * loads the settings into the window, sets sleep prevention, copies the port and client limit into
 * params_ and launches. Apply saves, copies again and relaunches after applyPauseMs. Each record
 * the channel accepts arrives in ProcessInterMsg and goes by kind to the window or the helper.
 */
#include "server/gui/visible_instance.h"

#include <QCheckBox>
#include <cstdio>
#include <exception>

#include "server/gui/gui_trace.h"

namespace kv {
namespace {

constexpr int kWatchIntervalMs = 1000;

}  // namespace

VisibleInstance::VisibleInstance(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      window_(options_.debug),
      channel_([this](const TInterMsg& msg) { ProcessInterMsg(msg); }),
      launcher_(options_.exePath, channel_),
      helper_(launcher_, options_.clock,
              [this](const std::string& line) { window_.AddLogLine(QString::fromStdString(line)); }) {
    params_.debug = options_.debug;
    watchTimer_.setInterval(kWatchIntervalMs);
    // The timer is connected here but started only in Launch, once the helper is watching.
    connect(&watchTimer_, &QTimer::timeout, this, [this] { helper_.OnWatchTimer(); });
    connect(&window_, &ServerWindow::applyClicked, this, [this] { Apply(); });
    // Closing saves values even if they were never applied; a frame error also goes to stderr
    // because the window is going away.
    connect(&window_, &ServerWindow::closing, this, [this] {
        SaveSettings();
        if (const QString error = window_.SaveFrame(QString::fromStdString(options_.framePath));
            !error.isEmpty()) {
            const QString line = "Cannot save the window's place: " + error;
            window_.AddLogLine(line);
            std::fprintf(stderr, "%s\n", qPrintable(line));
        }
    });
}

void VisibleInstance::Start() {
    std::vector<std::string> problems;
    window_.SetSettings(LoadServerSettingsFile(options_.settingsPath, &problems));
    for (const auto& line : problems) window_.AddLogLine(QString::fromStdString(line));
    // Set once from the loaded box before the toggle signal is connected, so loading the settings
    // forwards nothing extra.
    SetNoSleep(window_.NoSleepBox()->isChecked());
    connect(&window_, &ServerWindow::noSleepToggled, this, [this](bool on) { SetNoSleep(on); });
    TakeParamsFromWindow();
    // Apply starts disabled because the window now matches the file.
    window_.SetApplyEnabled(false);
    window_.SetVersion(options_.version);
    window_.RestoreFrame(QString::fromStdString(options_.framePath));
    window_.show();
    Launch();
}

void VisibleInstance::ProcessInterMsg(const TInterMsg& msg) {
    switch (msg.aCommand) {
        case imClientAdded:
            window_.AddClientRow(QString::fromStdString(msg.Str1()), msg.iParam1, msg.dParam1);
            break;
        case imClientGone:
            window_.RemoveClientRow(msg.iParam1);
            break;
        case imLogLine:
            // The helper decides whether the line is shown; the first line after a watch relaunch
            // is held back.
            if (helper_.TakeLogLine(msg.Str1())) window_.AddLogLine(QString::fromStdString(msg.Str1()));
            break;
        case imDebugLine:
            window_.AddDebugLine(QString::fromStdString(msg.Str1()));
            break;
        case imHeartbeat:
            // Traced only when the helper counts the heartbeat.
            if (helper_.ProcessKeepAlive()) GuiTrace("heartbeat", std::to_string(helper_.ServicePid()));
            break;
        default:
            break;
    }
}

void VisibleInstance::SetNoSleep(bool on) {
    // Only a change of state reaches the power service, so repeated calls never stack inhibitors.
    if (on == sleepPrevented_) return;
    sleepPrevented_ = on;
    // keepAwake may be empty; the state is still tracked.
    if (options_.keepAwake) options_.keepAwake(on);
}

void VisibleInstance::TakeParamsFromWindow() {
    const TServerProgSettings settings = window_.Settings();
    // The cast keeps the low 16 bits of FPort.
    params_.port = static_cast<std::uint16_t>(settings.FPort);
    params_.clientLimit = settings.FMaxClients;
}

void VisibleInstance::Launch() {
    // The callback clears the client rows and traces the service pid; the Apply test sees the list
    // emptied after a relaunch.
    helper_.Init(params_, [this] {
        window_.ClearClientList();
        GuiTrace("service", std::to_string(helper_.ServicePid()));
    });
    // Started once; later launches leave a running timer alone.
    if (helper_.Watching() && !watchTimer_.isActive()) watchTimer_.start();
}

void VisibleInstance::Apply() {
    SaveSettings();
    TakeParamsFromWindow();
    window_.AddLogLine("Applying new settings...");
    window_.SetApplyEnabled(false);
    // The old instance keeps serving for this pause, then the new one takes over.
    QTimer::singleShot(options_.applyPauseMs, this, [this] { Launch(); });
}

void VisibleInstance::SaveSettings() {
    // A failed save is logged and printed, not thrown, so closing and Apply still go on.
    try {
        SaveServerSettingsFile(options_.settingsPath, window_.Settings());
    } catch (const std::exception& e) {
        const std::string line = std::string("Cannot save the settings: ") + e.what();
        window_.AddLogLine(QString::fromStdString(line));
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

}  // namespace kv
