/*
 * Each report becomes one TInterMsg carrying a command code, its numbers and its text, and is
 * handed to the sender. Only heartbeats pass ChannelWait::Briefly; every other message uses the
 * default of never waiting.
 */
#include "server/service/service_log.h"

#include <string>

#include "common/date_time.h"

namespace kv {

void ServiceLog::send(const TInterMsg& msg, ChannelWait wait) noexcept {
    // Any exception from the sender is swallowed here, so the noexcept send cannot end the process
    // through std::terminate.
    try {
        static_cast<void>(sender_.send(msg, wait));  // the sender counts and reports what it drops
    } catch (...) {
        // A lost line is all a failed report costs.
    }
}

void ServiceLog::PostLogLine(std::string_view text) {
    TInterMsg msg;
    msg.aCommand = imLogLine;
    msg.SetStr1(text);
    send(msg);
}

void ServiceLog::PostDebugLine(std::string_view text) {
    // Checked before the timestamp is formatted, so a disabled debug line costs no formatting.
    if (!debug_) return;
    TInterMsg msg;
    msg.aCommand = imDebugLine;
    // The time is taken when the line is posted, not when it reaches the channel.
    std::string line = "[" + LocalTimeText(std::chrono::system_clock::now()) + "] ";
    line.append(text);
    msg.SetStr1(line);
    send(msg);
}

void ServiceLog::PostClientAdded(std::string_view address, std::int64_t contextNumber, double connectedAt) {
    TInterMsg msg;
    msg.aCommand = imClientAdded;
    msg.iParam1 = contextNumber;
    msg.dParam1 = connectedAt;
    msg.SetStr1(address);
    send(msg);
}

void ServiceLog::DelistClient(std::int64_t contextNumber) {
    TInterMsg msg;
    msg.aCommand = imClientGone;
    msg.iParam1 = contextNumber;
    send(msg);
}

void ServiceLog::PostHeartbeat() {
    TInterMsg msg;
    msg.aCommand = imHeartbeat;
    msg.dParam1 = LocalDateTimeNow();
    send(msg, ChannelWait::Briefly);
}

}  // namespace kv
