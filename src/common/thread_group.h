// Owns a changing set of worker threads: each runs one job and is joined once it has finished (on the
// next spawn or reap) or at the latest by joinAll / the destructor. Thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace kv {

class ThreadGroup {
  public:
    ThreadGroup() = default;
    ~ThreadGroup() { joinAll(); }
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Runs job on a new thread. Throws std::system_error when no thread can be created.
    void spawn(std::function<void()> job);
    // Joins the threads that have finished.
    void reap();
    // Joins every thread; the jobs must be on their way to an end (their stop flags set).
    void joinAll();
    std::size_t running() const;

  private:
    struct Worker {
        std::thread thread;
        bool done = false;
    };
    mutable std::mutex mutex_;
    std::list<Worker> workers_;
};

}  // namespace kv
