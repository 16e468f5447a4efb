#include "client/console/console_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace kv {
namespace {

int gPipe[2] = {-1, -1};

void OnSignal(int signo) {
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(signo);
    [[maybe_unused]] ssize_t n = ::write(gPipe[1], &b, 1);
    errno = saved;
}

}  // namespace

ConsoleSignals::ConsoleSignals(QObject* parent) : QObject(parent) {
    if (gPipe[0] >= 0 || ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    readEnd_.reset(gPipe[0]);
    writeEnd_.reset(gPipe[1]);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    notifier_ = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ConsoleSignals::drain);
}

ConsoleSignals::~ConsoleSignals() {
    if (!notifier_) return;
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    delete notifier_;
    gPipe[0] = gPipe[1] = -1;  // the handler is gone; the members close both ends
}

void ConsoleSignals::drain() {
    unsigned char buf[16];
    int last = 0;
    for (int i = 0; i < 64; ++i) {
        const ssize_t n = ::read(gPipe[0], buf, sizeof buf);
        if (n <= 0) break;
        last = buf[n - 1];
    }
    if (last != 0) emit received(last);
}

}  // namespace kv
