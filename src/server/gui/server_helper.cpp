/*
 * Supervises one service instance through the injected ServiceProcessControl. Init ends stale
 * copies, starts the instance and resets the heartbeat state. The window's one-second OnWatchTimer
 * reaps children and uses the injected clock to decide whether to relaunch. Heartbeats arrive
 * through ProcessKeepAlive and log lines through TakeLogLine. Relaunch marks the next log line for
 * filtering, which also pauses the checks, and then re-enters Init with the same params and
 * callback.
 */
#include "server/gui/server_helper.h"

#include <sys/wait.h>

#include <algorithm>

#include "server/gui/server_args.h"

namespace kv {
namespace {

// Matched as a prefix, so a listening line with any port and address list is recognised.
constexpr std::string_view kListeningLine = "Listening on port";

}  // namespace

// A wait status of 1 << 8 gives "it exited with code 1"; a status that is neither an exit nor a
// signal gives the plain text.
std::string DescribeEnd(int waitStatus) {
    if (WIFEXITED(waitStatus)) return "it exited with code " + std::to_string(WEXITSTATUS(waitStatus));
    if (WIFSIGNALED(waitStatus)) return "it was ended by signal " + std::to_string(WTERMSIG(waitStatus));
    return "it ended";
}

TServerHelper::TServerHelper(ServiceProcessControl& control, TickClock clock, LogFn log, Timing timing)
    : control_(control),
      clock_(std::move(clock)),
      log_(std::move(log)),
      timing_(timing),
      silentWait_(timing.firstHeartbeatWait) {}

void TServerHelper::Init(const ServiceParams& params, std::function<void()> onRelaunch) {
    params_ = params;
    // Forgetting the last heartbeat makes one from the previous instance stop counting; only the
    // silent-wait rule applies until the new one beats.
    lastKeepAlive_.reset();
    // Kept for the instance's whole life: it picks the 6 s gap limit over 3 s.
    killedOnStart_ = control_.EndRunningCopies();
    std::string error;
    servicePid_ =
        control_.StartService(BuildServiceArguments(params.port, params.clientLimit, params.debug), error);
    // Cleared so that an end reaped for the previous instance is not blamed on this one.
    serviceEnd_.clear();
    // A failed start still sets watching_ below, so the silent-wait rule retries it 10 s later by
    // default.
    if (servicePid_ < 0 && log_) log_("Cannot start the service instance: " + error);
    launchedAt_ = clock_();
    watching_ = true;
    onRelaunch_ = std::move(onRelaunch);
    if (onRelaunch_) onRelaunch_();
}

bool TServerHelper::ProcessKeepAlive() {
    const bool first = !lastKeepAlive_.has_value();
    lastKeepAlive_ = clock_();
    // Each heartbeat restarts the backoff, so the next silent launch waits firstHeartbeatWait
    // again.
    silentWait_ = timing_.firstHeartbeatWait;
    return first;
}

bool TServerHelper::TakeLogLine(std::string_view line) {
    // Only the first line after a relaunch is tested. Clearing the flag also ends OnWatchTimer's
    // pause.
    if (!skipNextLogLine_) return true;
    skipNextLogLine_ = false;
    return !line.starts_with(kListeningLine);
}

void TServerHelper::OnWatchTimer() {
    if (!watching_) return;
    // The pid check with servicePid_ >= 0 keeps a failed start (-1) from matching any child.
    for (const EndedChild& child : control_.ReapChildren())
        if (child.pid == servicePid_ && servicePid_ >= 0) serviceEnd_ = DescribeEnd(child.status);
    const std::int64_t now = clock_();
    if (skipNextLogLine_) {
        // With the default maxPause, an instance that never logs has its checks resumed 10 s after
        // the relaunch.
        if (now - relaunchedAt_ < timing_.maxPause) return;
        skipNextLogLine_ = false;  // the new instance never logged: resume watching it
    }
    if (lastKeepAlive_) {
        // Integer division drops the fraction: 3.5 s counts as 3 and passes, 4.5 s counts as 4 and
        // relaunches.
        const std::int64_t gapSeconds = (now - *lastKeepAlive_) / kTicksPerSecond;
        const std::int64_t limit = killedOnStart_ ? kGapLimitAfterKillSeconds : kGapLimitSeconds;
        if (gapSeconds > limit) Relaunch(now, "no heartbeat for " + std::to_string(gapSeconds) + " s");
        return;
    }
    if (now - launchedAt_ >= silentWait_) {
        // The doubled wait outlives Init, giving silent launches 10, 20, 40, 80, 80 s by default.
        silentWait_ = std::min(silentWait_ * 2, timing_.maxBackoff);
        Relaunch(now, "no heartbeat in the " + std::to_string((now - launchedAt_) / kTicksPerSecond) +
                          " s since it was launched");
    }
}

void TServerHelper::Relaunch(std::int64_t now, const std::string& why) {
    // Logged before Init, which clears serviceEnd_.
    if (log_)
        log_("Launching the service instance again: " + why +
             (serviceEnd_.empty() ? "" : ", and " + serviceEnd_) + ".");
    skipNextLogLine_ = true;
    relaunchedAt_ = now;
    // A copy is passed so onRelaunch_ is not moved from while Init assigns it.
    auto callback = onRelaunch_;
    Init(params_, std::move(callback));
}

void TServerHelper::Kill() {
    watching_ = false;
    control_.EndRunningCopies();
    // Collects the children just ended; the list is not needed since watching has stopped.
    static_cast<void>(control_.ReapChildren());
}

}  // namespace kv
