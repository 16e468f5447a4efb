// The turns of UDP download bursts that cost a core, on times the steps give by hand, and the limiter
// that waits on them on a clock the test holds.
#include "server/service/udp_burst_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "server/service/udp_burst_limiter.h"
#include "support/poll_until.h"

namespace kv {
namespace {

// Until a burst waits in the limiter (bounded: the waiting thread may be slow to run).
::testing::AssertionResult UntilWaiting(const UdpBurstLimiter& limiter) {
    auto waiting = test::PollUntil([&] { return limiter.waiting() != 0; }, std::chrono::seconds(10),
                                   "a burst waiting in the limiter", std::chrono::milliseconds(1));
    if (waiting && limiter.waiting() != 1)
        return ::testing::AssertionFailure() << limiter.waiting() << " bursts wait, not one";
    return waiting;
}

TEST(UdpBurstQueue, SlotsAreTakenInOrderAndNoneWaitsPastItsLongest) {
    struct Step {
        std::string what;
        enum { Enqueue, TryStart, Finish, Cancel } act;
        int request = 0;  // index of the request (in order of Enqueue)
        std::int64_t atMs = 0;
        bool starts = false;
        std::int32_t running = 0;
        bool overLimit = false;
    };
    // Two slots, 2 s at most in the queue; five requests at once.
    const std::vector<Step> steps = {
        {"first", Step::Enqueue, 0, 0},
        {"second", Step::Enqueue, 1, 0},
        {"third", Step::Enqueue, 2, 0},
        {"fourth", Step::Enqueue, 3, 0},
        {"fifth", Step::Enqueue, 4, 10},
        {"a later request does not pass an earlier one", Step::TryStart, 1, 0, false},
        {"the first takes a slot", Step::TryStart, 0, 0, true, 1},
        {"the second takes the other", Step::TryStart, 1, 1, true, 2},
        {"no slot for the third", Step::TryStart, 2, 500, false},
        {"one ends", Step::Finish},
        {"the fourth may not pass the third", Step::TryStart, 3, 1350, false},
        {"the third takes the freed slot", Step::TryStart, 2, 1350, true, 2, false},
        {"the fourth still finds none", Step::TryStart, 3, 1999, false},
        {"the fourth has waited its longest and starts over the limit", Step::TryStart, 3, 2000, true, 3,
         true},
        {"the fifth is withdrawn", Step::Cancel, 4},
        {"a withdrawn request never starts", Step::TryStart, 4, 9000, false},
        {"a started request is not waiting any more", Step::TryStart, 0, 9000, false},
    };
    UdpBurstQueue queue(2, 2000);
    std::vector<UdpBurstQueue::Ticket> tickets;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        switch (s.act) {
            case Step::Enqueue:
                tickets.push_back(queue.Enqueue(s.atMs));
                break;
            case Step::Finish:
                queue.Finish();
                break;
            case Step::Cancel:
                queue.Cancel(tickets[static_cast<std::size_t>(s.request)]);
                break;
            case Step::TryStart: {
                const auto start = queue.TryStart(tickets[static_cast<std::size_t>(s.request)], s.atMs);
                ASSERT_EQ(start.has_value(), s.starts);
                if (!start) break;
                EXPECT_EQ(start->running, s.running);
                EXPECT_EQ(start->overLimit, s.overLimit);
                EXPECT_EQ(start->waitedMs, s.atMs - (s.request == 4 ? 10 : 0));
                break;
            }
        }
    }
    EXPECT_EQ(queue.running(), 3);
    EXPECT_EQ(queue.waiting(), 0u);
}

TEST(UdpBurstLimiter, WaiterStartsWhenASlotFreesOrItsLongestWaitHasPassedOnTheHeldClock) {
    std::atomic<std::int64_t> now{1000};
    UdpBurstLimiter limiter(1, 2000, [&] { return now.load(); });
    const auto never = [] { return false; };
    const auto first = limiter.Acquire(never);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->running, 1);

    // A second burst waits: its start comes with the first one's end, not with time.
    std::optional<UdpBurstQueue::Start> second;
    std::thread waiter([&] { second = limiter.Acquire(never); });
    ASSERT_TRUE(UntilWaiting(limiter));
    now += 700;
    limiter.Release();
    waiter.join();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->waitedMs, 700);
    EXPECT_FALSE(second->overLimit);

    // A third waits for a slot held to the end of its longest wait: then it goes over the limit.
    std::optional<UdpBurstQueue::Start> third;
    std::thread late([&] { third = limiter.Acquire(never); });
    ASSERT_TRUE(UntilWaiting(limiter));
    now += 2000;
    limiter.Wake();
    late.join();
    ASSERT_TRUE(third.has_value());
    EXPECT_TRUE(third->overLimit);
    EXPECT_EQ(third->running, 2);

    // One that is abandoned while it waits gives up and takes nothing.
    std::atomic<bool> gone{false};
    std::optional<UdpBurstQueue::Start> fourth{UdpBurstQueue::Start{}};
    std::thread leaving([&] { fourth = limiter.Acquire([&] { return gone.load(); }); });
    ASSERT_TRUE(UntilWaiting(limiter));
    gone = true;
    limiter.Wake();
    leaving.join();
    EXPECT_FALSE(fourth.has_value());
    EXPECT_EQ(limiter.running(), 2);
    EXPECT_EQ(limiter.waiting(), 0u);
}

}  // namespace
}  // namespace kv
