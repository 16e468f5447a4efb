// What the service instance reports: log lines, debug lines (only when started with `debug`), client
// rows and heartbeats, each as one TInterMsg through the channel (or the console, see inter_msg.h).
// Thread-safe; every operation may be called from any thread and never throws. None waits for the
// channel but PostHeartbeat, which only the heartbeat thread calls (a short wait, see ChannelWait).
#pragma once

#include <cstdint>
#include <string_view>

#include "server/service/inter_msg.h"

namespace kv {

class ServiceLog {
  public:
    ServiceLog(InterMsgSender& sender, bool debug) : sender_(sender), debug_(debug) {}

    bool debugEnabled() const { return debug_; }

    void PostLogLine(std::string_view text);
    // "[hh:nn:ss] " + text; dropped unless debug lines are enabled.
    void PostDebugLine(std::string_view text);
    // A client row: its address text, connection number and the local date-time of its server hello.
    void PostClientAdded(std::string_view address, std::int64_t contextNumber, double connectedAt);
    void DelistClient(std::int64_t contextNumber);
    void PostHeartbeat();

  private:
    void send(const TInterMsg& msg, ChannelWait wait = ChannelWait::Never) noexcept;

    InterMsgSender& sender_;
    const bool debug_;
};

}  // namespace kv
