/*
 * Keeps each worker in a list node whose iterator its own thread holds, so the thread can flag
 * that node done under the shared mutex. A later spawn, reap or joinAll then joins it.
 */
#include "common/thread_group.h"

#include <vector>

namespace kv {

void ThreadGroup::spawn(std::function<void()> job) {
    reap();
    std::lock_guard lock(mutex_);
    // List iterators survive other insertions and erasures, which lets the thread keep one.
    auto it = workers_.emplace(workers_.end());
    try {
        it->thread = std::thread([this, it, job = std::move(job)] {
            try {
                job();
            } catch (...) {
                // A job reports its own failures; nothing may escape a thread body.
            }
            std::lock_guard doneLock(mutex_);
            it->done = true;
        });
    } catch (...) {
        // A thread that could not be created leaves no node behind.
        workers_.erase(it);
        throw;
    }
}

void ThreadGroup::reap() {
    std::list<Worker> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            auto next = std::next(it);
            if (it->done) finished.splice(finished.end(), workers_, it);
            it = next;
        }
    }
    // Joined outside the lock, so threads still running can take the mutex to mark themselves
    // done.
    for (auto& w : finished) w.thread.join();
}

void ThreadGroup::joinAll() {
    std::list<Worker> all;
    {
        std::lock_guard lock(mutex_);
        all.splice(all.end(), workers_);
    }
    for (auto& w : all)
        if (w.thread.joinable()) w.thread.join();
}

std::size_t ThreadGroup::running() const {
    std::lock_guard lock(mutex_);
    return workers_.size();
}

}  // namespace kv
