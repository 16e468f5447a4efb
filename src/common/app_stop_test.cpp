#include "common/app_stop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kv {
namespace {

// Puts the program back to running however the test ends; made before the threads, so it goes after them.
struct ProgramRunsAgain {
    ~ProgramRunsAgain() { ResetAppStopForTests(); }
};

TEST(AppStop, TheProgramsStopReachesEveryTokenAndTestsCanResetIt) {
    const ProgramRunsAgain reset;
    const std::stop_token before = AppStopToken();
    EXPECT_FALSE(IsAppTerminating());
    EXPECT_FALSE(before.stop_requested());
    SetAppTerminating();
    EXPECT_TRUE(IsAppTerminating());
    EXPECT_TRUE(before.stop_requested());
    EXPECT_TRUE(AppStopToken().stop_requested());
    ResetAppStopForTests();
    EXPECT_FALSE(IsAppTerminating());
    EXPECT_FALSE(AppStopToken().stop_requested());
}

// A thread blocked in a wait that only a stop ends, as the loops of both programs are.
class Waiter {
  public:
    Waiter()
        : thread_([this](const std::stop_token& own) {
              const ThreadStop stop(own);
              std::unique_lock lock(mutex_);
              // Nothing but a stop satisfies it.
              cv_.wait(lock, stop.token(), [] { return false; });
              ended_.store(true);
          }) {}
    void StopOwn() { thread_.request_stop(); }
    void Join() { thread_.join(); }
    bool ended() const { return ended_.load(); }

  private:
    std::mutex mutex_;
    std::condition_variable_any cv_;
    std::atomic<bool> ended_{false};
    std::jthread thread_;  // last: it uses the members above
};

TEST(AppStop, AThreadsOwnStopEndsOnlyItAndTheProgramsEndsEveryOne) {
    const ProgramRunsAgain reset;
    Waiter first, second, third;
    first.StopOwn();
    first.Join();
    EXPECT_TRUE(first.ended());
    EXPECT_FALSE(second.ended());
    EXPECT_FALSE(third.ended());
    EXPECT_FALSE(IsAppTerminating());  // a thread's stop is not the program's
    SetAppTerminating();
    second.Join();
    third.Join();
    EXPECT_TRUE(second.ended());
    EXPECT_TRUE(third.ended());
    // One that starts once the program is ending stops at once, with or without a stop of its own.
    EXPECT_TRUE(ThreadStop().stop_requested());
    EXPECT_TRUE(ThreadStop(std::stop_source().get_token()).stop_requested());
}

}  // namespace
}  // namespace kv
