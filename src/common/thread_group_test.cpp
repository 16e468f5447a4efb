/*
 * Tests that joinAll and the destructor wait for every job, and that a job's exception does not
 * escape its thread.
 */
#include "common/thread_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace kv {
namespace {

// A gate the jobs wait at, so the test decides when they may end.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    // The predicate lets a job that arrives after Open pass at once.
    void Wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return open; });
    }
    void Open() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
};

TEST(ThreadGroupTest, JoinAllWaitsForEveryJob) {
    Gate gate;
    std::atomic<int> ended{0};
    ThreadGroup group;
    for (int i = 0; i < 8; ++i)
        group.spawn([&] {
            gate.Wait();
            ++ended;
        });
    // All eight are still held at the gate, so none can have been reaped yet.
    EXPECT_EQ(group.running(), 8u);
    gate.Open();
    group.joinAll();
    EXPECT_EQ(ended.load(), 8);
    EXPECT_EQ(group.running(), 0u);
}

TEST(ThreadGroupTest, AThrowingJobEndsQuietlyAndIsReaped) {
    ThreadGroup group;
    group.spawn([] { throw std::runtime_error("job failed"); });
    // The exception is swallowed inside the thread; if it escaped, std::terminate would end the
    // test binary.
    group.joinAll();
    EXPECT_EQ(group.running(), 0u);
}

// The job may not have run yet when the group goes out of scope, so ran is true only because the
// destructor joins.
TEST(ThreadGroupTest, DestructorJoins) {
    std::atomic<bool> ran{false};
    {
        ThreadGroup group;
        group.spawn([&] { ran = true; });
    }
    EXPECT_TRUE(ran.load());
}

}  // namespace
}  // namespace kv
