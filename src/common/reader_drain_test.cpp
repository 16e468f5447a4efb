#include "common/reader_drain.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>

namespace kv {
namespace {

using namespace std::chrono_literals;

// A reader as the UDP listeners are: it sleeps in poll on its wake-up and, on each, makes a pass that
// began at the (held) clock's tick and reports it, unless told to lag.
class FakeReader {
  public:
    FakeReader(ReaderDrain& drain, std::size_t index, std::atomic<std::int64_t>& clock)
        : drain_(drain), index_(index), clock_(clock), thread_([this] { Run(); }) {}
    ~FakeReader() {
        stop_ = true;
        drain_.ask();
        thread_.join();
    }
    std::atomic<bool> lagging{false};  // its passes never end on an empty socket
    std::atomic<int> passes{0};

  private:
    void Run() {
        for (int i = 0; i < 100'000 && !stop_; ++i) {
            pollfd p{drain_.wakeFd(index_), POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) continue;
            drain_.takeWake(index_);
            ++passes;
            if (!lagging) drain_.passed(index_, clock_.load());
        }
    }
    ReaderDrain& drain_;
    std::size_t index_;
    std::atomic<std::int64_t>& clock_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(ReaderDrain, AClosingWindowWaitsUntilEveryReaderHasPassedItsTick) {
    std::atomic<std::int64_t> now{1'000'000};
    ReaderDrain drain(2, [&] { return now.load(); });
    FakeReader first(drain, 0, now), second(drain, 1, now);
    // Nothing has passed yet; a pass is asked of both and each reports the clock it began at.
    EXPECT_FALSE(drain.hasPassed(now));
    EXPECT_TRUE(drain.waitPast(now, 10s));
    EXPECT_GE(first.passes.load(), 1);
    EXPECT_GE(second.passes.load(), 1);
    // Passes that began before a later tick do not pass it, however many there are: the wait ends
    // without, and says so.
    second.lagging = true;
    now += kDrainLeadTicks;
    EXPECT_FALSE(drain.waitPast(now, 30ms));
    EXPECT_FALSE(drain.hasPassed(now));
    // The lagging reader catches up: the next wait ends on its pass.
    second.lagging = false;
    EXPECT_TRUE(drain.waitPast(now, 10s));
    EXPECT_TRUE(drain.hasPassed(now - 1));
}

TEST(ReaderDrain, APassIsNotAskedBeforeTheClockReachesTheTick) {
    std::atomic<std::int64_t> now{5'000};
    ReaderDrain drain(1, [&] { return now.load(); });
    FakeReader reader(drain, 0, now);
    // The tick lies ahead on the clock: the wait only waits, and a pass asked now could not pass it.
    std::thread mover([&] {
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(reader.passes.load(), 0);
        now = 5'000 + kDrainLeadTicks;
    });
    EXPECT_TRUE(drain.waitPast(5'000 + kDrainLeadTicks, 10s));
    mover.join();
    EXPECT_TRUE(drain.hasPassed(5'000 + kDrainLeadTicks));
}

}  // namespace
// What a reader does after a pass, on the injected clock. A sender of coalesced runs that was held off
// the processor comes back at full speed: the thin passes soon after its runs must not pause the reader
// for a millisecond, in which an unpaced run overflows an unprivileged socket's queue.
TEST(PassRest, ThinPassesPauseOnlyWhenNoRunsCameLately) {
    std::int64_t now = 0;
    PassRest rest([&now] { return now; });
    struct Step {
        std::int64_t atMs;
        std::size_t datagrams;
        bool coalesced;
        Rest expected;
    };
    const Step steps[] = {
        {0, 3, false, Rest::Gather},                     // a thin paced stream gathers
        {5, 200, false, Rest::None},                     // a full pass goes straight back
        {10, 2, true, Rest::Linger},                     // runs linger, however few
        {11, 1, false, Rest::Linger},                    // a gap in the runs: no pause
        {109, 0, false, Rest::Linger},                   // still within 100 ms of the runs
        {111, 1, false, Rest::Gather},                   // the runs are over
        {112, kThinPass, false, Rest::None},             // not thin
        {113, kThinPass - 1, true, Rest::Linger},        // runs again
        {113 + 99, kThinPass - 1, false, Rest::Linger},  // measured from the latest runs
        {113 + 100, kThinPass - 1, false, Rest::Gather},
    };
    for (const Step& s : steps) {
        now = s.atMs * kTicksPerMs;
        EXPECT_EQ(rest.after(s.datagrams, s.coalesced, {}, {}), s.expected) << "at " << s.atMs << " ms";
    }
}

}  // namespace kv
