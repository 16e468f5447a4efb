// Ends the service instance when the instance that launched it ends. The launcher names itself in
// KV_PARENT_PID (see inter_msg.h); the watch then waits on a pidfd of that process and, where pidfds
// are not available, asks the kernel for SIGTERM at the parent's death (PR_SET_PDEATHSIG). Without
// KV_PARENT_PID (started by hand) there is no watch.
#pragma once

#include <sys/types.h>

#include <functional>
#include <thread>

#include "common/wake_event.h"

namespace kv {

// Parses KV_PARENT_PID; 0 when it is unset or not a pid above 1.
pid_t LauncherPidFromEnvironment();

// Owns the watch thread: destroying the watch asks it to stop, which wakes it, and joins it without
// running `onParentGone`.
class ParentWatch {
  public:
    ParentWatch() = default;
    ParentWatch(const ParentWatch&) = delete;
    ParentWatch& operator=(const ParentWatch&) = delete;

    // Starts the watch for `launcher` (0: none); call it once. When the launcher is already gone (we were
    // re-parented), `onParentGone` runs at once. `onParentGone` runs on the watch thread; the default
    // flushes standard output and ends the process with exit code 0. Returns whether a watch was installed.
    bool Start(pid_t launcher, std::function<void()> onParentGone = {});

  private:
    WakeEvent stop_;       // kicked when the thread is asked to stop
    std::jthread thread_;  // last: stopped and joined before the wake-up goes
};

}  // namespace kv
