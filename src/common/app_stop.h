// The program's one stop handle: a process-wide std::stop_source whose stop the shut-down requests once,
// and the stop of a thread that ends with its owner or with the program, whichever comes first, so each
// loop tests one token. Thread-safe, lock-free to read.
//
// Never request the program's stop from a signal handler: request_stop runs the callbacks registered on
// it and is not async-signal-safe. Signals reach an event loop through SignalPipe, and it is that loop's
// shut-down that asks.
#pragma once

#include <stop_token>

namespace kv {

// The program's stop token: stopped once the program is ending.
std::stop_token AppStopToken();
// Asks every loop of the program to end; the callbacks registered on the token run on the calling thread.
void SetAppTerminating();
bool IsAppTerminating();

// A stop that comes with the owner's (`own`, a std::jthread's token or a per-task source's; none: only
// the program's) or with the program's. Callbacks registered on token() run on whichever thread asked
// first. Not movable: it relays both stops into its own source.
class ThreadStop {
  public:
    explicit ThreadStop(const std::stop_token& own = {});
    ThreadStop(const ThreadStop&) = delete;
    ThreadStop& operator=(const ThreadStop&) = delete;

    std::stop_token token() const { return source_.get_token(); }
    bool stop_requested() const { return source_.stop_requested(); }

  private:
    struct Relay {
        std::stop_source target;
        void operator()() noexcept { target.request_stop(); }
    };
    std::stop_source source_;
    std::stop_callback<Relay> own_;
    std::stop_callback<Relay> program_;
};

// Tests only: a program that runs again after a test requested its stop. Call it while no other thread
// of the process reads the program's stop.
void ResetAppStopForTests();

}  // namespace kv
