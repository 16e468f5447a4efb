// Ctrl+C and termination requests for console mode: SIGINT and SIGTERM are caught by a handler that only
// writes the signal number into a self-pipe; the pipe's read end is watched by the Qt event loop, which
// emits `received` on the main thread. One instance per process; the handlers stay installed until it is
// destroyed, which restores the default actions.
#pragma once

#include <QObject>

#include "common/unique_fd.h"

class QSocketNotifier;

namespace kv {

class ConsoleSignals : public QObject {
    Q_OBJECT
  public:
    explicit ConsoleSignals(QObject* parent = nullptr);
    ~ConsoleSignals() override;
    bool installed() const { return notifier_ != nullptr; }

  signals:
    void received(int signalNumber);

  private:
    void drain();
    QSocketNotifier* notifier_ = nullptr;
    UniqueFd readEnd_, writeEnd_;  // the pipe the signal handler writes to (through its own copy)
};

}  // namespace kv
