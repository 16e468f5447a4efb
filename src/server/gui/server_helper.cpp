#include "server/gui/server_helper.h"

#include <algorithm>

#include "server/gui/server_args.h"

namespace kv {

TServerHelper::TServerHelper(ServiceProcessControl& control, TickClock clock, LogFn log, Timing timing)
    : control_(control),
      clock_(std::move(clock)),
      log_(std::move(log)),
      timing_(timing),
      silentWait_(timing.firstHeartbeatWait) {}

void TServerHelper::Init(const ServiceParams& params, std::function<void()> onRelaunch) {
    params_ = params;
    lastKeepAlive_.reset();
    killedOnStart_ = control_.EndRunningCopies();
    std::string error;
    servicePid_ =
        control_.StartService(BuildServiceArguments(params.port, params.clientLimit, params.debug), error);
    if (servicePid_ < 0 && log_) log_("Cannot start the service instance: " + error);
    launchedAt_ = clock_();
    watching_ = true;
    onRelaunch_ = std::move(onRelaunch);
    if (onRelaunch_) onRelaunch_();
}

bool TServerHelper::ProcessKeepAlive() {
    const bool first = !lastKeepAlive_.has_value();
    lastKeepAlive_ = clock_();
    silentWait_ = timing_.firstHeartbeatWait;
    return first;
}

bool TServerHelper::TakeLogLine() {
    if (!skipNextLogLine_) return true;
    skipNextLogLine_ = false;
    return false;
}

void TServerHelper::OnWatchTimer() {
    if (!watching_) return;
    control_.ReapChildren();
    const std::int64_t now = clock_();
    if (skipNextLogLine_) {
        if (now - relaunchedAt_ < timing_.maxPause) return;
        skipNextLogLine_ = false;  // the new instance never logged: resume watching it
    }
    if (lastKeepAlive_) {
        const std::int64_t gapSeconds = (now - *lastKeepAlive_) / kTicksPerSecond;
        const std::int64_t limit = killedOnStart_ ? kGapLimitAfterKillSeconds : kGapLimitSeconds;
        if (gapSeconds > limit) Relaunch(now);
        return;
    }
    if (now - launchedAt_ >= silentWait_) {
        silentWait_ = std::min(silentWait_ * 2, timing_.maxBackoff);
        Relaunch(now);
    }
}

void TServerHelper::Relaunch(std::int64_t now) {
    skipNextLogLine_ = true;
    relaunchedAt_ = now;
    auto callback = onRelaunch_;
    Init(params_, std::move(callback));
}

void TServerHelper::Kill() {
    watching_ = false;
    control_.EndRunningCopies();
    control_.ReapChildren();
}

}  // namespace kv
