#include "common/signal_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kv {
namespace {

// Lock-free, so the handler may read it.
std::atomic<int> gWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void OnSignal(int signo) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signo);
    const int fd = gWriteEnd.load();
    // A full pipe already holds a wake-up; the byte lost changes nothing.
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd, &number, 1);
    }
    errno = saved;
}

}  // namespace

SignalPipe::SignalPipe(std::initializer_list<int> watched) {
    int ends[2];
    if (gWriteEnd.load() >= 0 || ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    int none = -1;
    if (!gWriteEnd.compare_exchange_strong(none, ends[1])) {
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    readEnd_.reset(ends[0]);
    writeEnd_.reset(ends[1]);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : watched) {
        struct sigaction old {};
        if (::sigaction(sig, &action, &old) == 0) replaced_.emplace_back(sig, old);
    }
}

SignalPipe::~SignalPipe() {
    if (!installed()) return;
    for (const auto& [sig, old] : replaced_) ::sigaction(sig, &old, nullptr);
    gWriteEnd.store(-1);  // the handlers are gone; the members close both ends
}

int SignalPipe::TakeLast() {
    if (!installed()) return 0;
    unsigned char buffer[16];
    int last = 0;
    // Bounded: the handler may go on writing while this reads.
    for (int i = 0; i < 64; ++i) {
        const ssize_t n = ::read(readEnd_.get(), buffer, sizeof buffer);
        if (n <= 0) break;
        last = buffer[n - 1];
    }
    return last;
}

}  // namespace kv
