#include "server/gui/server_helper.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <utility>

namespace kv {
namespace {

class FakeControl : public ServiceProcessControl {
  public:
    bool EndRunningCopies() override {
        ++ends;
        return copiesRunning;
    }
    std::int64_t StartService(const std::vector<std::string>& args, std::string& error) override {
        lastArgs = args;
        ++starts;
        if (failStart) {
            error = "no such file";
            return -1;
        }
        return 1000 + starts;
    }
    std::vector<EndedChild> ReapChildren() override {
        ++reaps;
        return std::exchange(ended, {});
    }

    bool copiesRunning = false;
    bool failStart = false;
    int ends = 0;
    int starts = 0;
    int reaps = 0;
    std::vector<std::string> lastArgs;
    std::vector<EndedChild> ended;  // reported by the next reap
};

// The service instance's first line once it listens, which the log already holds after a relaunch.
constexpr const char* kListening = "Listening on port 32500 at the following addresses:";

constexpr std::int64_t kMs = kTicksPerMs;
constexpr std::int64_t kSec = kTicksPerSecond;

class ServerHelperTest : public ::testing::Test {
  protected:
    ServerHelperTest()
        : helper_(
              control_, [this] { return now_; }, [this](const std::string& l) { log_.push_back(l); }) {}

    void Init(ServiceParams params = {}) {
        helper_.Init(params, [this] { ++cleared_; });
    }
    // Moves the clock to `at` in 1 s watch ticks (the first at now + 1 s); returns the number of
    // launches that happened meanwhile.
    int TickUntil(std::int64_t at) {
        const int before = control_.starts;
        for (int i = 0; i < 1000 && now_ + kSec <= at; ++i) {
            now_ += kSec;
            helper_.OnWatchTimer();
        }
        return control_.starts - before;
    }
    // Ticks once a second until a launch happens; the clock at that launch, or -1.
    std::int64_t TickUntilRelaunch(int maxTicks = 200) {
        const int before = control_.starts;
        for (int i = 0; i < maxTicks; ++i) {
            now_ += kSec;
            helper_.OnWatchTimer();
            if (control_.starts != before) return now_;
        }
        return -1;
    }

    FakeControl control_;
    std::int64_t now_ = 1000 * kSec;
    std::vector<std::string> log_;
    int cleared_ = 0;
    TServerHelper helper_;
};

TEST_F(ServerHelperTest, InitEndsCopiesLaunchesAndClearsList) {
    control_.copiesRunning = true;
    Init({40000, 7, true});
    EXPECT_EQ(control_.ends, 1);
    EXPECT_EQ(control_.lastArgs, (std::vector<std::string>{"40000", "service", "debug", "maxcli7"}));
    EXPECT_EQ(helper_.ServicePid(), 1001);
    EXPECT_TRUE(helper_.KilledOnStart());
    EXPECT_TRUE(helper_.Watching());
    EXPECT_FALSE(helper_.SkipNextLogLine());
    EXPECT_EQ(cleared_, 1);
    EXPECT_TRUE(log_.empty());
}

TEST_F(ServerHelperTest, FailedLaunchIsLogged) {
    control_.failStart = true;
    Init();
    EXPECT_EQ(helper_.ServicePid(), -1);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0], "Cannot start the service instance: no such file");
}

TEST_F(ServerHelperTest, SilentHeartbeatRelaunchesAfterWholeSecondLimit) {
    struct Case {
        bool killedCopy;
        std::int64_t relaunchAfter;  // after the last heartbeat, with ticks 0.5 s after it
    };
    for (const Case c : {Case{false, 4 * kSec + 500 * kMs}, Case{true, 7 * kSec + 500 * kMs}}) {
        SCOPED_TRACE(c.killedCopy);
        control_.copiesRunning = c.killedCopy;
        Init();
        const int clearedBefore = cleared_;
        // Heartbeats every 500 ms for 20 s keep the instance.
        for (int i = 0; i < 40; ++i) {
            now_ += 500 * kMs;
            helper_.ProcessKeepAlive();
            if (i % 2 == 1) helper_.OnWatchTimer();
        }
        const int startsBefore = control_.starts;
        ASSERT_EQ(cleared_, clearedBefore);
        // Ticks fall half a second after the last heartbeat, so the whole-second gap shows.
        helper_.ProcessKeepAlive();
        const std::int64_t last = now_;
        now_ += 500 * kMs;
        const std::int64_t at = TickUntilRelaunch();
        EXPECT_EQ(at - last, c.relaunchAfter);
        EXPECT_EQ(control_.starts, startsBefore + 1);
        EXPECT_EQ(cleared_, clearedBefore + 1);
        EXPECT_TRUE(helper_.SkipNextLogLine());
        EXPECT_FALSE(helper_.TakeLogLine(kListening));
    }
}

TEST_F(ServerHelperTest, FirstLogLineAfterRelaunchDroppedAndChecksPauseUntilIt) {
    Init();
    EXPECT_TRUE(helper_.ProcessKeepAlive());
    EXPECT_FALSE(helper_.ProcessKeepAlive());
    ASSERT_NE(TickUntilRelaunch(), -1);
    EXPECT_EQ(control_.ends, 2);  // the relaunch ends running copies again
    // Paused: the new instance's silence is not counted until its first log line.
    EXPECT_EQ(TickUntil(now_ + 9 * kSec), 0);
    EXPECT_FALSE(helper_.TakeLogLine(kListening));
    EXPECT_TRUE(helper_.TakeLogLine(kListening));
    EXPECT_TRUE(helper_.TakeLogLine(kListening));
    helper_.ProcessKeepAlive();
    const std::int64_t last = now_;
    EXPECT_EQ(TickUntilRelaunch() - last, 4 * kSec);
}

TEST_F(ServerHelperTest, PauseAfterRelaunchIsBounded) {
    Init();
    helper_.ProcessKeepAlive();
    const std::int64_t relaunched = TickUntilRelaunch();
    ASSERT_NE(relaunched, -1);
    helper_.ProcessKeepAlive();  // the new instance beats but never logs
    const std::int64_t next = TickUntilRelaunch();
    ASSERT_NE(next, -1);
    EXPECT_EQ(next - relaunched, TServerHelper::Timing{}.maxPause);
}

TEST_F(ServerHelperTest, InstanceWithoutHeartbeatRelaunchedWithBackoff) {
    Init();
    std::vector<std::int64_t> gaps;
    std::int64_t launched = now_;
    for (int i = 0; i < 6; ++i) {
        const std::int64_t at = TickUntilRelaunch();
        ASSERT_NE(at, -1);
        gaps.push_back((at - launched) / kSec);
        launched = at;
        helper_.TakeLogLine(kListening);  // its first line ends the pause
    }
    EXPECT_EQ(gaps, (std::vector<std::int64_t>{10, 20, 40, 80, 80, 80}));
    // A heartbeat resets the wait for the next silent start.
    helper_.ProcessKeepAlive();
    const std::int64_t beat = now_;
    ASSERT_NE(TickUntilRelaunch(), -1);
    helper_.TakeLogLine(kListening);
    launched = now_;
    EXPECT_EQ(launched - beat, 4 * kSec);
    EXPECT_EQ((TickUntilRelaunch() - launched) / kSec, 10);
}

TEST_F(ServerHelperTest, FailedLaunchRetriedLikeASilentOne) {
    control_.failStart = true;
    Init();
    ASSERT_NE(TickUntilRelaunch(), -1);
    EXPECT_EQ(control_.starts, 2);
    EXPECT_EQ(log_,
              (std::vector<std::string>{
                  "Cannot start the service instance: no such file",
                  "Launching the service instance again: no heartbeat in the 10 s since it was launched.",
                  "Cannot start the service instance: no such file"}));
}

// An instance that dies was relaunched with nothing in the log but its listening line: each relaunch
// says why, and the dead instance's own last words (a line other than the listening one) are shown.
TEST_F(ServerHelperTest, EveryRelaunchIsLoggedWithWhy) {
    Init();
    helper_.ProcessKeepAlive();
    ASSERT_NE(TickUntilRelaunch(), -1);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0], "Launching the service instance again: no heartbeat for 4 s.");
    // The new one says why it cannot serve, first of all, and dies with exit code 1 (wait status).
    EXPECT_TRUE(helper_.TakeLogLine("The service instance cannot go on: Resource temporarily unavailable"));
    control_.ended = {{helper_.ServicePid(), 1 << 8}};
    ASSERT_NE(TickUntilRelaunch(), -1);
    ASSERT_EQ(log_.size(), 2u);
    EXPECT_EQ(log_[1],
              "Launching the service instance again: no heartbeat in the 10 s since it was launched, and it "
              "exited with code 1.");
    // An end of another child is not this instance's.
    helper_.TakeLogLine(kListening);
    control_.ended = {{helper_.ServicePid() + 100, 9}};
    ASSERT_NE(TickUntilRelaunch(), -1);
    EXPECT_EQ(log_[2],
              "Launching the service instance again: no heartbeat in the 20 s since it was launched.");
    EXPECT_EQ(DescribeEnd(9), "it was ended by signal 9");
}

TEST_F(ServerHelperTest, InitWhileSupervisedWaitsForTheNewHeartbeat) {
    Init();
    helper_.ProcessKeepAlive();
    TickUntil(now_ + 2 * kSec);
    control_.copiesRunning = true;  // the running instance is ended by the new start
    Init({33000, 9, false});
    EXPECT_FALSE(helper_.SkipNextLogLine());
    EXPECT_TRUE(helper_.TakeLogLine(kListening));
    EXPECT_EQ(control_.lastArgs[0], "33000");
    // The old heartbeat no longer counts: only the wait for a first one applies.
    EXPECT_EQ(TickUntil(now_ + 9 * kSec), 0);
    helper_.ProcessKeepAlive();
    const std::int64_t beat = now_;
    EXPECT_EQ(TickUntilRelaunch() - beat, 7 * kSec);  // a copy was ended: limit 6
}

TEST_F(ServerHelperTest, TicksReapAndKillStopsWatching) {
    Init();
    helper_.OnWatchTimer();
    helper_.OnWatchTimer();
    EXPECT_EQ(control_.reaps, 2);
    helper_.Kill();
    EXPECT_FALSE(helper_.Watching());
    EXPECT_EQ(control_.ends, 2);
    EXPECT_EQ(TickUntil(now_ + 300 * kSec), 0);
}

TEST_F(ServerHelperTest, NoTickBeforeInitDoesAnything) {
    EXPECT_EQ(TickUntil(now_ + 30 * kSec), 0);
    EXPECT_EQ(control_.reaps, 0);
}

}  // namespace
}  // namespace kv
