/*
 * Runs tools with their output captured through a close-on-exec pipe, starts processes through
 * Spawn and SpawnUnowned, and finds copies of an executable by scanning /proc for processes of the
 * caller's real uid whose exe link names the canonical path. A captured run has one deadline that
 * bounds both the read and the reaping. Copies are killed through pidfds where the kernel has
 * them, and EndRunningCopiesAndWait polls those pidfds, rescanning /proc for copies it could not
 * open one for. Targets to open are checked by OpenTargetFor, then handed to a replaceable opener
 * that a mutex guards, or by default to xdg-open started unowned.
 */
#include "common/process_helper.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/child_spawn.h"
#include "common/unique_fd.h"

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;

// Clamps the time left to [0, INT_MAX] so it is a valid poll timeout; duration_cast truncates, so
// under 1 ms left already counts as 0, which callers take as "deadline passed".
int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

// Reads `fd` until end of file or the deadline.
void ReadUntil(int fd, Clock::time_point deadline, std::string& out) {
    char buf[4096];
    for (;;) {
        // The wait is recomputed from the deadline on every pass, so EINTR retries and partial
        // reads never stretch the total time.
        const int wait = MsLeft(deadline);
        if (wait == 0) return;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, wait);
        if (r < 0 && errno == EINTR) continue;
        // 0 is a poll timeout and a negative value a poll error; both end the read, keeping what
        // was appended so far.
        if (r <= 0) return;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // 0 means every write end is closed, the child's and any copy a grandchild inherited.
        if (n <= 0) return;
        out.append(buf, static_cast<size_t>(n));
    }
}

// Reaps `pid`, killing its process group once the deadline has passed. Returns the wait status, or -1
// when the child was reaped elsewhere.
int ReapBy(pid_t pid, Clock::time_point deadline) {
    // Backoff between polls doubles from 1 ms up to a 20 ms cap: 1, 2, 4, 8, 16, 20, 20 ms.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        // Any error other than EINTR, such as ECHILD when someone else reaped the pid, gives -1.
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // The negative pid signals the whole process group; this reaches grandchildren because
        // RunCaptured asks for ownGroup, so the child leads its own group.
        if (Clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            // After SIGKILL the wait blocks, since the child can no longer delay its end.
            while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
            }
            return r == pid ? status : -1;
        }
        // Sleeps no further than the deadline, so the kill is not late by a whole backoff step.
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - Clock::now()));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

// Starts the child with the pipe's write end as its stdout or stderr, reads until end of file or
// the deadline, then reaps it against that same deadline.
std::string RunCaptured(const std::string& path, const std::string& params, int* retCode, bool useStdErr,
                        const std::string& currDirectory, int timeoutMs) {
    // Preset so every early return reports "did not start".
    if (retCode) *retCode = -1;
    if (!IsRegularFile(path)) return {};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    const std::vector<std::string> args = ParamsToArgs(params);
    // No descriptors besides the captured one are passed to the child.
    const std::vector<int> keep;
    SpawnRequest rq{path, args, keep};
    rq.captureFd = writeEnd.get();
    rq.captureTarget = useStdErr ? 2 : 1;
    // Only a pointer is stored; currDirectory outlives rq, which is used only during Spawn.
    if (!currDirectory.empty()) rq.cwd = &currDirectory;
    rq.ownGroup = true;
    const pid_t pid = Spawn(rq);
    writeEnd.reset();  // the child holds its own copy; ours would keep the pipe from ever ending
    std::string out;
    if (pid > 0) {
        // A negative timeout becomes 0: the deadline is now, ReadUntil returns at once and ReapBy
        // kills the group at its first check unless the child has already exited. With 300 ms,
        // reading that uses up all 300 ms leaves ReapBy no time before killing.
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        ReadUntil(readEnd.get(), deadline, out);
        const int status = ReapBy(pid, deadline);
        // Status -1 (reaped elsewhere) leaves *retCode at -1.
        if (retCode && status != -1) *retCode = ExitStatusOf(status);
    }
    return out;
}

std::string ReadLink(const std::string& link) {
    // readlink does not NUL-terminate, so only the returned count n is used.
    char buf[PATH_MAX + 16];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    return n <= 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// The "Uid:" line lists real, effective, saved and filesystem uids; strtoul stops after the first,
// the real uid. A vanished process has no file, so no line matches and the result is false.
bool RealUidOf(pid_t pid, uid_t& uid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            char* end = nullptr;
            const unsigned long v = std::strtoul(line.c_str() + 4, &end, 10);
            // No digits after the label means the line is malformed.
            if (end == line.c_str() + 4) return false;
            uid = static_cast<uid_t>(v);
            return true;
        }
    }
    return false;
}

// `exe` must already be canonical: the kernel's exe link is a resolved path.
bool IsCopyOf(pid_t pid, const std::string& exe) {
    uid_t uid = 0;
    if (!RealUidOf(pid, uid) || uid != ::getuid()) return false;
    const std::string target = ReadLink("/proc/" + std::to_string(pid) + "/exe");
    // A running copy whose file has since been replaced shows " (deleted)" after the same path.
    return !target.empty() && (target == exe || target == exe + " (deleted)");
}

// When realpath fails, as for a missing file, the text is returned unchanged, so it can only match
// an exe link that reads exactly the same.
std::string CanonicalPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return path;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// Sends SIGKILL through a pidfd, so the pid checked is the process signalled. Returns the pidfd to wait
// on; none when the kernel has no pidfds or the pid is no copy (any more).
UniqueFd KillCopy(pid_t pid, const std::string& exe) {
    // The pidfd is opened before the check, so a pid reused between the two is caught either by
    // IsCopyOf or by the signal then going to the dead original.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd) {
        // Only ENOSYS (no pidfd support) falls back to kill by pid; any other error, such as the
        // process having gone, sends nothing and returns the empty pidfd.
        if (errno == ENOSYS && IsCopyOf(pid, exe)) ::kill(pid, SIGKILL);
        return pidfd;
    }
    if (!IsCopyOf(pid, exe)) return UniqueFd();
    ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
    // The pidfd is returned even when the signal failed; polling it still tells when the process
    // has gone.
    return pidfd;
}

// A pidfd turns readable once the last thread of its process has exited, and so closed every descriptor.
void AwaitExited(std::vector<pollfd> waits, Clock::time_point deadline) {
    // `waits` is a copy, so erasing finished entries leaves the caller's descriptors untouched.
    while (!waits.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return;
        const int ready = ::poll(waits.data(), waits.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        // Any revents, POLLIN or an error such as POLLNVAL, counts as finished; erasing ready
        // entries leaves poll only the pidfds still pending.
        std::erase_if(waits, [](const pollfd& p) { return p.revents != 0; });
    }
}

// Read from /proc because umask() can only be queried by setting it, which would change the mask
// for every thread for a moment; 022 is used when the line is missing.
mode_t CurrentUmask() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// Only these fixed paths are tried, no PATH search; the first regular, executable file wins.
std::string FindOpener() {
    for (const char* p : {"/usr/bin/xdg-open", "/usr/local/bin/xdg-open", "/bin/xdg-open"})
        if (IsRegularFile(p) && ::access(p, X_OK) == 0) return p;
    return {};
}

}  // namespace

// Example: `"say ""hi""" x` opens a quote, turns each doubled quote into one, closes at the last
// quote before the blank and gives `say "hi"`, then `x`.
std::vector<std::string> ParamsToArgs(std::string_view params) {
    std::vector<std::string> out;
    size_t i = 0;
    const size_t n = params.size();
    while (i < n) {
        std::string part;
        // A quote groups only at the start of a part; in `ab"cd` it stays a literal character.
        if (params[i] == '"') {
            for (++i; i < n; ++i) {
                if (params[i] == '"') {
                    if (i + 1 < n && params[i + 1] == '"') {
                        part += '"';
                        ++i;
                    } else {
                        ++i;
                        break;
                    }
                } else {
                    part += params[i];
                }
            }
        } else {
            // find gives npos when no blank is left, which min turns into the end of the text. At
            // a blank, as for " one", the part is empty.
            const size_t end = std::min(params.find(' ', i), n);
            part.assign(params.substr(i, end - i));
            i = end;
        }
        out.push_back(std::move(part));
        if (i < n && params[i] == ' ') {
            ++i;
            // A blank that is the last character still ends a part, so "one " gives "one" and "".
            if (i == n) out.emplace_back();
        }
    }
    return out;
}

// Example: a child killed by SIGKILL (9) gives 137; a stopped or continued status gives -1.
int ExitStatusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

std::string TRuvoProcessHelper::RunConsoleProcessAndGetOutput(const std::string& path,
                                                              const std::string& params, int timeoutMs) {
    return RunCaptured(path, params, nullptr, false, std::string(), timeoutMs);
}

std::string TRuvoProcessHelper::RunConsoleProcessAndGetOutputEx(const std::string& path,
                                                                const std::string& params, int& retCode,
                                                                bool useStdErr,
                                                                const std::string& currDirectory,
                                                                int timeoutMs) {
    return RunCaptured(path, params, &retCode, useStdErr, currDirectory, timeoutMs);
}

pid_t TRuvoProcessHelper::RunNewProcess(const std::string& path, const std::string& params) {
    return SpawnProcess(path, ParamsToArgs(params));
}

pid_t TRuvoProcessHelper::SpawnProcess(const std::string& path, const std::vector<std::string>& args,
                                       const std::vector<int>& keepFds,
                                       const std::vector<std::string>& extraEnv) {
    SpawnRequest rq{path, args, keepFds};
    rq.extraEnv = &extraEnv;
    return Spawn(rq);
}

bool TRuvoProcessHelper::StartUnownedProcess(const std::string& path, const std::vector<std::string>& args) {
    const std::vector<int> keep;
    return SpawnUnowned(SpawnRequest{path, args, keep});
}

// Entries of /proc that are not wholly numeric, such as "self", fail the end check and are
// skipped; the caller's own pid is skipped too.
std::vector<pid_t> TRuvoProcessHelper::ListRunningCopies(const std::string& exePath) {
    std::vector<pid_t> out;
    if (exePath.empty()) return out;
    const std::string exe = CanonicalPath(exePath);
    DIR* dir = ::opendir("/proc");
    if (!dir) return out;
    const pid_t self = ::getpid();
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self) continue;
        if (IsCopyOf(static_cast<pid_t>(pid), exe)) out.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(dir);
    return out;
}

bool EndRunningCopiesAndWait(const std::string& exePath, int timeoutMs) {
    // The deadline is taken before the scan, so listing, killing and waiting all fit into
    // timeoutMs.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::vector<pid_t> copies = TRuvoProcessHelper::ListRunningCopies(exePath);
    const std::string exe = CanonicalPath(exePath);
    // The pidfds are owned here while `waits` holds only their numbers, so they must stay open
    // until AwaitExited returns.
    std::vector<UniqueFd> pidfds;
    std::vector<pollfd> waits;
    for (pid_t pid : copies) {
        UniqueFd pidfd = KillCopy(pid, exe);
        // No pidfd: either the kernel has none (the copy was killed by pid) or the process is no
        // copy any more.
        if (!pidfd) continue;
        waits.push_back({pidfd.get(), POLLIN, 0});
        pidfds.push_back(std::move(pidfd));
    }
    AwaitExited(std::move(waits), deadline);
    // Also taken when a copy vanished before its pidfd could be opened; the rescan then finds
    // nothing and ends at once.
    if (pidfds.size() < copies.size()) {
        // Without a pidfd only /proc is left, and it loses the executable once the main thread is done.
        while (!TRuvoProcessHelper::ListRunningCopies(exePath).empty() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // True when any copy was listed, even if killing failed or the deadline passed.
    return !copies.empty();
}

bool TRuvoProcessHelper::FindRunningProcess(const std::string& procName, bool doKill) {
    const std::vector<pid_t> copies = ListRunningCopies(procName);
    if (doKill) {
        const std::string exe = CanonicalPath(procName);
        // The returned pidfds close at once; nothing waits for the copies to end.
        for (pid_t pid : copies) KillCopy(pid, exe);
    }
    return !copies.empty();
}

long long TRuvoProcessHelper::GetWMSizeByPID(pid_t pid) {
    // Expected output is a "VSZ" header and one number in KiB; the header fails strtoll and is
    // skipped.
    const std::string out = RunConsoleProcessAndGetOutput("/bin/ps", "-o vsz " + std::to_string(pid));
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        start = end + 1;
        const size_t a = line.find_first_not_of(" \t\r");
        const size_t b = line.find_last_not_of(" \t\r");
        if (a == std::string::npos) continue;
        line = line.substr(a, b - a + 1);
        char* stop = nullptr;
        // Reset so an out-of-range value shows as ERANGE.
        errno = 0;
        const long long v = std::strtoll(line.c_str(), &stop, 10);
        // The upper bound keeps v * 1000 from overflowing. Example: " 12345" gives 12345000; a
        // missing pid prints only the header and gives -1.
        if (*stop == '\0' && errno == 0 && v > 100 && v <= LLONG_MAX / 1000) return v * 1000;
    }
    return -1;
}

void TRuvoProcessHelper::MakeFileExecutable(const std::string& file) {
    struct stat st {};
    // stat follows links, so the link's target gets the bits.
    if (::stat(file.c_str(), &st) != 0) return;
    ::chmod(file.c_str(), (st.st_mode & 07777) | (0111 & ~CurrentUmask()));
}

std::optional<std::string> OpenTargetFor(std::string_view text) {
    if (StartsWithNoCase(text, "http://") || StartsWithNoCase(text, "https://") ||
        StartsWithNoCase(text, "mailto:")) {
        // Blanks, control bytes and DEL are refused; bytes from 0x80 up pass.
        for (unsigned char c : text)
            if (c <= 0x20 || c == 0x7f) return std::nullopt;
        return std::string(text);
    }
    // An embedded NUL would cut the path short at the system call, naming a different file.
    if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
    std::error_code ec;
    const std::filesystem::path path(text);
    // An error from exists counts as missing.
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    // An absolute path starts with "/", so the opener never takes it for an option.
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return std::nullopt;
    // lexically_normal drops "." parts, so dir/./a becomes dir/a. A relative path is resolved
    // against the working directory at the time of the call.
    return absolute.lexically_normal().string();
}

namespace {

bool StartXdgOpen(const std::string& target) {
    const std::string opener = FindOpener();
    if (opener.empty()) return false;
    // The opener may stay until the application it started ends: it must neither hold up the caller nor
    // be left for us to reap.
    return TRuvoProcessHelper::StartUnownedProcess(opener, {target});
}

// Guards gOpener, which setters and ShellFolderOrFileOrURLNew reach from any thread.
std::mutex gOpenerLock;
DesktopOpener gOpener;  // empty: xdg-open

}  // namespace

DesktopOpener SetDesktopOpener(DesktopOpener opener) {
    std::lock_guard<std::mutex> lock(gOpenerLock);
    // Swapping under the lock hands back the previous opener in the same step.
    std::swap(gOpener, opener);
    return opener;
}

bool TRuvoProcessHelper::ShellFolderOrFileOrURLNew(const std::string& file) {
    const std::optional<std::string> target = OpenTargetFor(file);
    if (!target) return false;
    DesktopOpener opener;
    {
        std::lock_guard<std::mutex> lock(gOpenerLock);
        // Copied under the lock and called outside it, so a slow opener blocks no setter and an
        // opener that calls SetDesktopOpener cannot deadlock.
        opener = gOpener;
    }
    return opener ? opener(*target) : StartXdgOpen(*target);
}

}  // namespace kv
