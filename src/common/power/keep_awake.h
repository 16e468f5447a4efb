// Keeping the machine awake while a test runs.
//
// Idle system sleep is kept away by a logind inhibitor (org.freedesktop.login1.Manager.Inhibit on the
// system bus, what "idle", mode "block"): a suspend the user asks for still goes ahead. The inhibitor
// lasts while its file descriptor is open.
// Idle display sleep is blocked through org.freedesktop.ScreenSaver.Inhibit on the session bus when a
// desktop offers it. Without a bus, or when the service refuses, the calls return false and hold nothing.
//
// Call from the thread that owns the Qt application (D-Bus calls block up to a few seconds each). A
// process-wide QCoreApplication should exist before the first call.
#pragma once

#include <QDBusConnection>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/unique_fd.h"

namespace kv {

class SleepInhibitor {
  public:
    // `system` carries the logind call, `session` the screen-saver call; either may be disconnected.
    SleepInhibitor(QDBusConnection system, QDBusConnection session);
    ~SleepInhibitor();  // closes a held logind descriptor; the screen saver drops ours with the connection
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    // Enable: true when an inhibitor is held afterwards; one already held is kept, never stacked.
    // Disable: true when a held inhibitor was released; false when none was held.
    // The reason shown to the user is cut to its first 64 characters.
    bool PreventSystemSleep(bool enable, const std::string& reason);
    bool PreventDisplaySleep(bool enable, const std::string& reason);

    bool SystemSleepHeld() const;
    bool DisplaySleepHeld() const;

  private:
    mutable std::mutex mutex_;
    QDBusConnection system_;
    QDBusConnection session_;
    UniqueFd sleepFd_;
    std::uint32_t displayCookie_ = 0;
    bool displayHeld_ = false;
};

// The process-wide inhibitor on the system and session buses.
SleepInhibitor& ProcessSleepInhibitor();

// Both inhibitors on or off with the reason "Throughput Testing". True when at least one of them was
// taken (on) or released (off).
bool KeepAwake(bool enable);

// Nothing stands between a background process and its timers on Linux, so there is nothing to turn off;
// in particular no sleep is blocked by this.
inline void DisableAppNap() {}

}  // namespace kv
