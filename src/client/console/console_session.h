// Console mode: drives the engine without a window and reports on standard output through a
// ConsoleWriter. Every status event becomes a line; every finished cycle becomes its result lines once
// the engine has stored it and sent its results to the server; after the cycle limit the program is
// asked to end. A session that stops by itself (an error, a lost connection, a busy server without
// reconnection), a failed write to the output, SIGINT, SIGTERM and SIGHUP end it too, each with its own exit
// code.
//
// Main thread only. The engine and the writer are borrowed and must outlive this object. `finished` is
// emitted once; from then on nothing more is written.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/engine/status_events.h"
#include "common/protocol.h"

class QTimer;

namespace kv {

class TClientEventHandler;
class ConsoleWriter;
class StressMode;

enum ConsoleExitCode : int {
    kExitDone = 0,
    kExitSessionError = 1,    // the session stopped on its own before the cycles were done
    kExitNoWindow = 2,        // the windowed client was asked for
    kExitBadSwitch = 2,       // a switch of console mode has a bad value
    kExitOutputFailed = 3,    // standard output went away (a closed pipe)
    kExitCycleNotStored = 4,  // the cycles were done, but at least one is not in the database
    kExitInterrupted = 130,   // SIGINT
    kExitTerminated = 143,    // SIGTERM, or SIGHUP (a closed terminal is a request to end)
};

class ConsoleSession : public QObject {
    Q_OBJECT
  public:
    ConsoleSession(TClientEventHandler& engine, ConsoleWriter& writer, int unitIndex,
                   QObject* parent = nullptr);
    ~ConsoleSession() override;

    // After delayMs: with stress the stress timer starts (its first tick connects), else a connection.
    void start(bool stress, int delayMs = 300);
    // Ends console mode with `code` (the first call counts).
    void finish(int code);
    // SIGINT, SIGTERM or SIGHUP arrived.
    void handleSignal(int signalNumber);

    bool isFinished() const { return finished_; }
    int exitCode() const { return exitCode_; }

    // The stress timer's interval and the session check's (tests shorten them).
    void setIntervals(int stressMs, int checkMs);
    // While this answers true someone else (a scheduled run) owns the session: its pauses between
    // disconnecting and connecting again are not a stopped session, and its cycles are shown but not
    // counted against the cycle limit.
    void setSessionHeldElsewhere(std::function<bool()> held) { heldElsewhere_ = std::move(held); }
    // The scheduled run that held the session is over (its report written): the own session goes on.
    void resumeAfterRun();
    // A cycle could not be stored: a run that otherwise ends well exits with kExitCycleNotStored.
    void noteCycleNotStored() { cycleNotStored_ = true; }

  signals:
    void finished(int code);

  private:
    void onStatus(StatusCode code, const QString& text);
    void onCycleFinished(const kv::TThroughputData& record);
    void printCycle(const TThroughputData& record);
    void checkSession();
    void begin();

    TClientEventHandler& engine_;
    ConsoleWriter& writer_;
    int unitIndex_;
    bool stress_ = false;
    bool connectIssued_ = false;
    bool controlsEnabled_ = true;  // the connect button's state; the disconnect button's is the opposite
    bool finished_ = false;
    bool cycleNotStored_ = false;
    bool cyclePending_ = false;            // a finished cycle's result is still to be written
    std::vector<std::string> afterCycle_;  // status lines raised meanwhile, written after it
    int exitCode_ = kExitDone;
    int stressMs_;
    std::unique_ptr<StressMode> stressMode_;
    QTimer* stressTimer_;
    QTimer* checkTimer_;
    std::function<bool()> heldElsewhere_;
};

}  // namespace kv
