/*
 * Turns SIGINT, SIGTERM and SIGHUP into the `received` signal on the main thread by watching the
 * signal pipe's descriptor.
 */
#include "client/console/console_signals.h"

#include <signal.h>

#include <QSocketNotifier>

namespace kv {

ConsoleSignals::ConsoleSignals(QObject* parent) : QObject(parent), pipe_({SIGINT, SIGTERM, SIGHUP}) {
    if (!pipe_.installed()) return;
    notifier_ = new QSocketNotifier(pipe_.fd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ConsoleSignals::drain);
}

ConsoleSignals::~ConsoleSignals() {
    delete notifier_;
}

void ConsoleSignals::drain() {
    // A return of 0 from TakeLast means there is no signal to report.
    if (const int last = pipe_.TakeLast(); last != 0) emit received(last);
}

}  // namespace kv
