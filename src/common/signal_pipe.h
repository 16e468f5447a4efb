// Termination signals as bytes on a pipe, so an event loop can handle them on its own thread: the
// handler only writes the signal's number, which is safe inside a signal handler; the loop watches fd()
// (a Qt socket notifier in both programs) and calls TakeLast. One instance per process at a time: the
// handler finds the pipe through one process-wide descriptor, so a second instance installs nothing.
// The destructor puts back the actions it replaced. Make and destroy it on the main thread.
#pragma once

#include <signal.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "common/unique_fd.h"

namespace kv {

class SignalPipe {
  public:
    explicit SignalPipe(std::initializer_list<int> watched);
    ~SignalPipe();
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    bool installed() const { return static_cast<bool>(readEnd_); }
    // The read end (non-blocking); readable once a signal came. -1 when not installed.
    int fd() const { return readEnd_.get(); }
    // Reads what is pending: the number of the last signal that came, 0 when none did.
    int TakeLast();

  private:
    UniqueFd readEnd_, writeEnd_;
    std::vector<std::pair<int, struct sigaction>> replaced_;
};

}  // namespace kv
