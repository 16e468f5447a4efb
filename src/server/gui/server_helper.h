// Supervision of the service instance: launching it, ending stale copies of our executable, and
// launching it again when its heartbeats stop.
//
// Rules (all times on the injected monotonic clock, taken when a message is received, so a change of the
// wall clock never counts as silence):
//  - Init ends running copies, launches a new instance, and calls the relaunch callback (the window
//    empties its client list).
//  - Every watch tick: once a heartbeat has arrived since the launch, a gap of more than 3 whole seconds
//    since the last one (6 when the launch had to end a copy) relaunches the instance.
//  - An instance that sends no heartbeat at all is relaunched after firstHeartbeatWait, and each further
//    silent launch waits twice as long, up to maxBackoff; a heartbeat resets the wait.
//  - Every relaunch by the watch is logged with its reason (the silence, and how the instance ended when
//    it has been reaped).
//  - After a relaunch by the watch, the new instance's first log line ends a pause of the checks (at most
//    maxPause) and is not shown when it is the listening line, which the log already holds; any other
//    first line (why the new instance cannot serve) is shown.
// Not thread-safe: the window's thread makes every call (timer, channel and window handlers).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/protocol_constants.h"
#include "common/ticks.h"

namespace kv {

// A child process that has ended: its pid and its wait status.
struct EndedChild {
    std::int64_t pid = -1;
    int status = 0;
};

// How an ended child ended, for the log: "it exited with code 1", "it was ended by signal 9".
std::string DescribeEnd(int waitStatus);

// The processes the supervisor acts on; the window's thread calls these. Tests put a fake in its place.
class ServiceProcessControl {
  public:
    virtual ~ServiceProcessControl() = default;
    // Ends every running copy of our executable but this process and returns once they are gone (or a
    // bounded wait has passed); true when there was one.
    virtual bool EndRunningCopies() = 0;
    // Starts the service instance with these arguments; its pid, or -1 with a reason in error.
    virtual std::int64_t StartService(const std::vector<std::string>& args, std::string& error) = 0;
    // Collects ended children without waiting.
    virtual std::vector<EndedChild> ReapChildren() = 0;
};

struct ServiceParams {
    std::uint16_t port = kDefaultPort;
    std::int32_t clientLimit = 5;
    bool debug = false;
};

class TServerHelper {
  public:
    struct Timing {
        std::int64_t firstHeartbeatWait = 10 * kTicksPerSecond;
        std::int64_t maxBackoff = 80 * kTicksPerSecond;
        std::int64_t maxPause = 10 * kTicksPerSecond;
    };
    using LogFn = std::function<void(const std::string&)>;

    static constexpr std::int64_t kGapLimitSeconds = 3;
    static constexpr std::int64_t kGapLimitAfterKillSeconds = 6;

    // control must outlive the helper.
    TServerHelper(ServiceProcessControl& control, TickClock clock, LogFn log, Timing timing);
    TServerHelper(ServiceProcessControl& control, TickClock clock, LogFn log)
        : TServerHelper(control, std::move(clock), std::move(log), Timing{}) {}

    // Ends running copies and launches a service instance with params; onRelaunch is kept for the
    // watch's relaunches and called now.
    void Init(const ServiceParams& params, std::function<void()> onRelaunch);
    // A heartbeat has been received; true for the first one since the launch.
    bool ProcessKeepAlive();
    // A log line has been received: false when it is to be dropped (the listening line that is the first
    // one after a relaunch).
    bool TakeLogLine(std::string_view line);
    // The 1 s watch tick.
    void OnWatchTimer();
    // Stops watching and ends every running copy.
    void Kill();

    bool Watching() const { return watching_; }
    bool KilledOnStart() const { return killedOnStart_; }
    bool SkipNextLogLine() const { return skipNextLogLine_; }
    std::int64_t ServicePid() const { return servicePid_; }

  private:
    void Relaunch(std::int64_t now, const std::string& why);

    ServiceProcessControl& control_;
    TickClock clock_;
    LogFn log_;
    Timing timing_;
    ServiceParams params_;
    std::function<void()> onRelaunch_;
    std::optional<std::int64_t> lastKeepAlive_;
    std::int64_t launchedAt_ = 0;
    std::int64_t relaunchedAt_ = 0;
    std::int64_t silentWait_;
    std::int64_t servicePid_ = -1;
    std::string serviceEnd_;  // how the instance launched last ended, once reaped; "" while it runs
    bool watching_ = false;
    bool killedOnStart_ = false;
    bool skipNextLogLine_ = false;
};

}  // namespace kv
