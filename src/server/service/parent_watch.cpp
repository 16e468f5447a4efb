#include "server/service/parent_watch.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stop_token>
#include <thread>

#include "common/unique_fd.h"
#include "server/service/inter_msg.h"

namespace kv {
namespace {

void EndProcess() {
    std::fflush(stdout);
    // The servers are not stopped first: the kernel closes every socket with the process.
    ::_exit(0);
}

}  // namespace

pid_t LauncherPidFromEnvironment() {
    const char* text = std::getenv(kParentPidEnv);
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || pid <= 1 || pid > 0x3FFFFFFF) return 0;
    return static_cast<pid_t>(pid);
}

bool ParentWatch::Start(pid_t launcher, std::function<void()> onParentGone) {
    if (launcher <= 1 || thread_.joinable()) return false;
    if (!onParentGone) onParentGone = EndProcess;
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, launcher, 0)));
    if (::getppid() != launcher) {
        // Gone before we looked (or not our parent at all): nothing left to serve for.
        pidfd.reset();
        onParentGone();
        return true;
    }
    if (pidfd) {
        thread_ = std::jthread([this, pidfd = std::move(pidfd),
                                onParentGone = std::move(onParentGone)](std::stop_token stop) mutable {
            const std::stop_callback wake(stop, [this] { stop_.Signal(); });
            pollfd p[2] = {{pidfd.get(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
            int ready;
            while ((ready = ::poll(p, 2, -1)) < 0 && errno == EINTR) {
            }
            if (ready > 0 && (p[1].revents & POLLIN) != 0) return;  // the watch is being destroyed
            pidfd.reset();
            onParentGone();
        });
        return true;
    }
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != launcher) onParentGone();  // died between the check and the request
    return true;
}

}  // namespace kv
