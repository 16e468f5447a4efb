/*
 * Starts, ends and reaps the service process for the supervisor. StartService opens a fresh
 * channel, spawns exePath_ keeping the channel's child descriptor, passes that descriptor's number
 * and our pid in the child's environment, and then names the new pid as the channel's sender.
 * children_ records every pid started so ReapChildren can collect exit statuses without blocking.
 */
#include "server/gui/service_launcher.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/process_helper.h"
#include "server/gui/service_channel.h"
#include "server/service/inter_msg.h"

namespace kv {
std::string OwnExecutablePath() {
    std::error_code ec;
    std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) return {};
    constexpr std::string_view kDeleted = " (deleted)";
    // A replaced executable reads as "/usr/bin/kv (deleted)", which becomes "/usr/bin/kv".
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    return path;
}

ServiceLauncher::ServiceLauncher(std::string exePath, ServiceChannel& channel)
    : exePath_(std::move(exePath)), channel_(channel) {}

bool ServiceLauncher::EndRunningCopies() {
    if (exePath_.empty()) return false;
    // Gone means every thread has exited, so the new instance finds the port free.
    const bool found = EndRunningCopiesAndWait(exePath_, kEndWaitMs);
    // Collects any of our own children that the ending stopped; their statuses are not needed
    // here.
    static_cast<void>(ReapChildren());
    return found;
}

std::int64_t ServiceLauncher::StartService(const std::vector<std::string>& args, std::string& error) {
    if (exePath_.empty()) {
        error = "the program's own path is unknown";
        return -1;
    }
    const int childEnd = channel_.Open(error);
    if (childEnd < 0) return -1;
    // The child learns its channel and its launcher from its environment; ours stays untouched, as other
    // threads of this process may be reading it.
    const std::vector<std::string> env{std::string(kChannelFdEnv) + "=" + std::to_string(childEnd),
                                       std::string(kParentPidEnv) + "=" + std::to_string(::getpid())};
    const pid_t pid = TRuvoProcessHelper::SpawnProcess(exePath_, args, {childEnd}, env);
    // Closed in both outcomes: after a spawn the child holds its own copy.
    channel_.CloseChildEnd();
    if (pid < 0) {
        error = exePath_ + " could not be started";
        // A failed spawn also closes our end, so no channel stays open with no sender.
        channel_.Close();
        return -1;
    }
    channel_.SetSender(pid);
    children_.push_back(pid);
    return pid;
}

std::vector<EndedChild> ServiceLauncher::ReapChildren() {
    std::vector<EndedChild> ended;
    std::erase_if(children_, [&ended](pid_t pid) {
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == pid) ended.push_back({pid, status});
        // A pid leaves the list once reaped or when waitpid reports ECHILD; a zero result means
        // still running, and the pid stays.
        return r == pid || (r < 0 && errno == ECHILD);
    });
    return ended;
}

}  // namespace kv
