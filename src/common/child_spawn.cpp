#include "common/child_spawn.h"

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <string_view>

namespace kv {
namespace {

// Leaves the child 0, 1, 2 and the kept descriptors, nothing else.
bool AddDescriptorActions(posix_spawn_file_actions_t& fa, const SpawnRequest& rq) {
    if (rq.captureFd >= 0 && posix_spawn_file_actions_adddup2(&fa, rq.captureFd, rq.captureTarget) != 0)
        return false;
    int highest = 2;
    for (int fd : rq.keepFds)
        if (fd > 2) highest = std::max(highest, fd);
    for (int fd = 3; fd <= highest; ++fd) {
        const bool keep = std::find(rq.keepFds.begin(), rq.keepFds.end(), fd) != rq.keepFds.end();
        // dup2 onto itself clears close-on-exec in the child only.
        const int rc =
            keep ? posix_spawn_file_actions_adddup2(&fa, fd, fd) : posix_spawn_file_actions_addclose(&fa, fd);
        if (rc != 0) return false;
    }
    if (posix_spawn_file_actions_addclosefrom_np(&fa, highest + 1) != 0) return false;
    return rq.cwd == nullptr || posix_spawn_file_actions_addchdir_np(&fa, rq.cwd->c_str()) == 0;
}

// Our environment with the request's variables replacing those of the same name.
std::vector<char*> ChildEnvironment(const std::vector<std::string>& extra) {
    std::vector<char*> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) {
            return x.size() > name.size() && x.compare(0, name.size(), name) == 0 && x[name.size()] == '=';
        });
        if (!replaced) env.push_back(*e);
    }
    for (const std::string& x : extra) env.push_back(const_cast<char*>(x.c_str()));
    env.push_back(nullptr);
    return env;
}

// Everything posix_spawn needs, made before the start: the middle process of an unowned start may only
// call posix_spawn and _exit, as a copy of a process with other threads must not allocate.
class PreparedSpawn {
  public:
    explicit PreparedSpawn(const SpawnRequest& rq) : rq_(rq) {
        if (rq.extraEnv != nullptr && !rq.extraEnv->empty()) env_ = ChildEnvironment(*rq.extraEnv);
        argv_.push_back(const_cast<char*>(rq.path.c_str()));
        for (const std::string& a : rq.args) argv_.push_back(const_cast<char*>(a.c_str()));
        argv_.push_back(nullptr);
        haveActions_ = posix_spawn_file_actions_init(&fa_) == 0;
        haveAttr_ = posix_spawnattr_init(&attr_) == 0;
        ready_ = haveActions_ && haveAttr_ && AddDescriptorActions(fa_, rq) && SetAttributes();
    }
    ~PreparedSpawn() {
        if (haveAttr_) posix_spawnattr_destroy(&attr_);
        if (haveActions_) posix_spawn_file_actions_destroy(&fa_);
    }
    PreparedSpawn(const PreparedSpawn&) = delete;
    PreparedSpawn& operator=(const PreparedSpawn&) = delete;

    bool ready() const { return ready_; }
    // The child's pid, or -1.
    pid_t Start() const {
        pid_t pid = -1;
        char** envp = env_.empty() ? environ : const_cast<char**>(env_.data());
        if (posix_spawn(&pid, rq_.path.c_str(), &fa_, &attr_, argv_.data(), envp) != 0) return -1;
        return pid;
    }

  private:
    bool SetAttributes() {
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        const short flags =
            POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | (rq_.ownGroup ? POSIX_SPAWN_SETPGROUP : 0);
        return posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
               posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
               posix_spawnattr_setpgroup(&attr_, 0) == 0 && posix_spawnattr_setflags(&attr_, flags) == 0;
    }

    const SpawnRequest& rq_;
    std::vector<char*> env_, argv_;
    posix_spawn_file_actions_t fa_{};
    posix_spawnattr_t attr_{};
    bool haveActions_ = false, haveAttr_ = false, ready_ = false;
};

}  // namespace

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

pid_t Spawn(const SpawnRequest& rq) {
    if (!IsRegularFile(rq.path)) return -1;
    const PreparedSpawn spawn(rq);
    return spawn.ready() ? spawn.Start() : -1;
}

bool SpawnUnowned(const SpawnRequest& rq) {
    if (!IsRegularFile(rq.path)) return false;
    const PreparedSpawn spawn(rq);
    if (!spawn.ready()) return false;
    // The middle process keeps every signal blocked: our handlers must not run in a copy of us.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t middle = ::fork();
    if (middle == 0) ::_exit(spawn.Start() > 0 ? 0 : 127);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (middle < 0) return false;
    int status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(middle, &status, 0)) < 0 && errno == EINTR) {
    }
    return reaped == middle && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kv
