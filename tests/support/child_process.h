// Runs a program for a test: arguments and extra environment, optional inherited descriptors, standard
// output and standard error gathered line by line on a reader thread. The destructor kills and reaps a
// child that is still running. Header-only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/error_text.h"

extern char** environ;

namespace kv::test {

class ChildProcess {
  public:
    // `env` entries are added to (or replace) the test's own environment. Each fd of `inherit` stays open
    // in the child under the same number.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env = {}, const std::vector<int>& inherit = {}) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
        for (int fd : inherit) posix_spawn_file_actions_adddup2(&actions, fd, fd);  // clears close-on-exec

        std::vector<std::string> argStore{program};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);

        std::map<std::string, std::string> merged;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            const auto eq = entry.find('=');
            if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (const auto& [k, v] : env) merged[k] = v;
        std::vector<std::string> envStore;
        for (const auto& [k, v] : merged) envStore.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);

        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (rc != 0) {
            ::close(pipeFds[0]);
            throw std::runtime_error("cannot start " + program + ": " + ErrorText(rc));
        }
        readFd_ = pipeFds[0];
        reader_ = std::thread([this] { ReadLines(); });
    }

    ~ChildProcess() {
        if (!exitCode_) {
            ::kill(pid_, SIGKILL);
            Wait(std::chrono::seconds(10));
        }
        if (reader_.joinable()) reader_.join();
        ::close(readFd_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The first line (gathered so far or arriving within the time-out) containing `text`.
    std::optional<std::string> WaitForLine(const std::string& text, std::chrono::milliseconds timeout,
                                           std::size_t fromLine = 0) {
        return WaitForAnyLine({text}, timeout, fromLine);
    }

    // The first line containing any of `texts`.
    std::optional<std::string> WaitForAnyLine(const std::vector<std::string>& texts,
                                              std::chrono::milliseconds timeout, std::size_t fromLine = 0) {
        std::unique_lock lock(mutex_);
        std::optional<std::string> found;
        cv_.wait_for(lock, timeout, [&] {
            for (std::size_t i = fromLine; i < lines_.size(); ++i)
                for (const auto& text : texts)
                    if (lines_[i].find(text) != std::string::npos) {
                        found = lines_[i];
                        return true;
                    }
            return eof_;
        });
        return found;
    }

    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::size_t LineCount() const {
        std::lock_guard lock(mutex_);
        return lines_.size();
    }
    std::size_t CountLines(const std::string& text) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& l : lines_) n += l.find(text) != std::string::npos;
        return n;
    }

    void Signal(int sig) { ::kill(pid_, sig); }

    // The exit code (128 + signal for a signal death) once the child has ended within the time-out.
    std::optional<int> Wait(std::chrono::milliseconds timeout) {
        if (exitCode_) return exitCode_;
        const auto until = std::chrono::steady_clock::now() + timeout;
        do {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                AwaitOutputEnd();
                return exitCode_;
            }
            if (r < 0) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < until);
        return std::nullopt;
    }

  private:
    // The child has ended, but its last lines may still sit in the pipe for the reader thread, which a
    // loaded machine runs late: callers read Lines() right after Wait. A descendant that keeps the pipe
    // open must not hold the caller for long, hence the bound.
    void AwaitOutputEnd() {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(3), [&] { return eof_; });
    }

    void ReadLines() {
        std::string partial;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(readFd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::lock_guard lock(mutex_);
            partial.append(buf, static_cast<std::size_t>(n));
            for (std::size_t nl; (nl = partial.find('\n')) != std::string::npos; partial.erase(0, nl + 1))
                lines_.push_back(partial.substr(0, nl));
            cv_.notify_all();
        }
        std::lock_guard lock(mutex_);
        if (!partial.empty()) lines_.push_back(partial);
        eof_ = true;
        cv_.notify_all();
    }

    pid_t pid_ = -1;
    int readFd_ = -1;
    std::optional<int> exitCode_;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    bool eof_ = false;
};

}  // namespace kv::test
