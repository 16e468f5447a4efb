// Ctrl+C and termination requests for console mode (and the client's window): SIGINT, SIGTERM and SIGHUP
// (a closed terminal) come through a SignalPipe whose read end the Qt event loop watches, which emits
// `received` on the main thread. One instance per process; the handlers stay installed until it is destroyed,
// which puts back the actions they replaced.
#pragma once

#include <QObject>

#include "common/signal_pipe.h"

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
    SignalPipe pipe_;
    QSocketNotifier* notifier_ = nullptr;  // deleted before the pipe closes
};

}  // namespace kv
