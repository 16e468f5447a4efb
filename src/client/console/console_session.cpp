/*
 * Runs console mode by connecting (or by ticking a stress mode) after a delay, then turning engine
 * signals into writer lines. A finished cycle is printed through a queued call, and status lines
 * raised meanwhile are held and written after it. Reaching the writer's limit with an own cycle
 * ends the session. A periodic check ends it when a connected session stops unless a scheduled run
 * holds it, and finish runs only once, silencing the writer before it emits `finished`.
 */
#include "client/console/console_session.h"

#include <signal.h>

#include <QTimer>

#include "client/console/console_writer.h"
#include "client/console/stress_mode.h"
#include "client/engine/client_engine.h"
#include "common/result_texts.h"

namespace kv {

// The stress interval starts at StressMode::kIntervalMs and the check interval at 250 ms until
// setIntervals changes them. Both timers are children of this object.
ConsoleSession::ConsoleSession(TClientEventHandler& engine, ConsoleWriter& writer, int unitIndex,
                               QObject* parent)
    : QObject(parent),
      engine_(engine),
      writer_(writer),
      unitIndex_(unitIndex),
      stressMs_(StressMode::kIntervalMs),
      stressTimer_(new QTimer(this)),
      checkTimer_(new QTimer(this)) {
    checkTimer_->setInterval(250);
    connect(checkTimer_, &QTimer::timeout, this, &ConsoleSession::checkSession);
    connect(&engine_, &TClientEventHandler::statusEvent, this, &ConsoleSession::onStatus);
    connect(&engine_, &TClientEventHandler::cycleFinished, this, &ConsoleSession::onCycleFinished);
    // The stress actions read this mirror of the engine's connect-button state.
    connect(&engine_, &TClientEventHandler::connectionControlsEnabledChanged, this,
            [this](bool enabled) { controlsEnabled_ = enabled; });
    // A quit request from the engine counts as the session stopping on its own.
    connect(&engine_, &TClientEventHandler::quitRequested, this, [this] { finish(kExitSessionError); });
}

ConsoleSession::~ConsoleSession() = default;

void ConsoleSession::setIntervals(int stressMs, int checkMs) {
    stressMs_ = stressMs;
    checkTimer_->setInterval(checkMs);
}

void ConsoleSession::start(bool stress, int delayMs) {
    stress_ = stress;
    // begin runs later; if finish comes first, begin does nothing.
    QTimer::singleShot(delayMs, this, &ConsoleSession::begin);
}

void ConsoleSession::begin() {
    if (finished_) return;
    if (!stress_) {
        // Only after this do checkSession and resumeAfterRun act.
        connectIssued_ = true;
        engine_.ConnectClick();
        checkTimer_->start();
        return;
    }
    // The stress actions only wrap controlsEnabled_ and the engine's connect and disconnect calls;
    // StressMode decides when to use them.
    stressMode_ = std::make_unique<StressMode>(
        StressMode::Actions{[this] { return controlsEnabled_; }, [this] { return !controlsEnabled_; },
                            [this] { engine_.ConnectClick(); }, [this] { engine_.DisconnectClick(false); }});
    stressTimer_->setInterval(stressMs_);
    connect(stressTimer_, &QTimer::timeout, this, [this] { stressMode_->Tick(); });
    stressTimer_->start();
}

void ConsoleSession::finish(int code) {
    if (finished_) return;
    // Completing the cycles without storing them all is reported with its own code, not as
    // success.
    if (code == kExitDone && cycleNotStored_) code = kExitCycleNotStored;
    finished_ = true;
    exitCode_ = code;
    // The writer is silenced before emitting `finished`, so no handler can add output after it.
    writer_.Silence();
    stressTimer_->stop();
    checkTimer_->stop();
    emit finished(code);
}

void ConsoleSession::handleSignal(int signalNumber) {
    finish(signalNumber == SIGINT ? kExitInterrupted : kExitTerminated);
}

void ConsoleSession::onStatus(StatusCode, const QString& text) {
    if (finished_) return;
    // What storing a finished cycle says (a write error) belongs after that cycle's result.
    if (cyclePending_) return afterCycle_.push_back(text.toStdString());
    if (!writer_.WriteStatus(text.toStdString())) finish(kExitOutputFailed);
}

void ConsoleSession::onCycleFinished(const TThroughputData& record) {
    // The engine stores the cycle and sends its results right after this signal, in the same call; the
    // line follows once that is done, so ending at the limit never loses the last cycle.
    cyclePending_ = true;
    // The record is captured by value; the queued call runs only after the engine has returned
    // from its current call.
    QMetaObject::invokeMethod(
        this, [this, record] { printCycle(record); }, Qt::QueuedConnection);
}

void ConsoleSession::printCycle(const TThroughputData& record) {
    // The held lines are taken even when finished, so none carry over into a later cycle.
    cyclePending_ = false;
    std::vector<std::string> after;
    after.swap(afterCycle_);
    if (finished_) return;
    const std::string text =
        FormatThroughputText(unitIndex_, record).lines + "\n" + FormatRttJitterText(record).comma;
    // A cycle run while someone else holds the session is written with own false.
    const bool own = !(heldElsewhere_ && heldElsewhere_());
    if (!writer_.WriteCycleResult(text, own)) return finish(kExitOutputFailed);
    for (const auto& line : after)
        if (!writer_.WriteStatus(line)) return finish(kExitOutputFailed);
    // Only an own cycle can end the session at the limit.
    if (!own || !writer_.limitReached()) return;
    if (writer_.isRedirected()) {
        writer_.WritePerformed();
        return finish(kExitDone);
    }
    // On a terminal the session is closed first, so its "Disconnected" line comes before the summary.
    checkTimer_->stop();
    engine_.DisconnectClick(false);
    // Disconnecting can end the session through the engine's signals, such as quitRequested or a
    // failed status write, so finished_ is checked again.
    if (finished_) return;
    writer_.WritePerformed();
    finish(writer_.failed() ? kExitOutputFailed : kExitDone);
}

void ConsoleSession::resumeAfterRun() {
    // Does nothing in stress mode, before the first connect or after finish; it reconnects only
    // when the engine's session has stopped.
    if (finished_ || stress_ || !connectIssued_) return;
    if (!engine_.isSessionRunning()) engine_.ConnectClick();
}

void ConsoleSession::checkSession() {
    // Pauses in a held session are not errors; otherwise any stopped session after the connect
    // ends console mode.
    if (heldElsewhere_ && heldElsewhere_()) return;
    if (!finished_ && connectIssued_ && !engine_.isSessionRunning()) finish(kExitSessionError);
}

}  // namespace kv
