// The loss of a burst against the truth of a simulated paced sender: which datagrams it sent within the
// window, and which of those the path dropped.
#include "common/loss_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "common/ticks.h"

namespace kv {
namespace {

constexpr double kFirstLoadUs = 249'400;  // after the 50 probes
constexpr double kBurstUs = 1'350'000;
constexpr std::int64_t kDelayTicks = 3'000;  // 300 us one way
constexpr std::int64_t kWindowTicks = 1050 * kTicksPerMs;

struct Arrival {
    std::int32_t seq;
    double sentUs;
    std::int64_t tick;
};

struct Burst {
    double gapUs = 104;  // 100 Mbit/s of 1300 bytes
    std::function<bool(std::int32_t seq)> dropped = [](auto) { return false; };
    std::function<int(std::int32_t seq)> copies = [](auto) { return 1; };
    bool reorder = false;  // neighbours swap places
};

struct Outcome {
    LossCount count;
    double truth = 0;  // dropped / sent, over what the sender sent within the window
    std::int64_t sentInWindow = 0;
};

// The receiver's window opens at the first load datagram that arrives and lasts 1050 ms; a datagram
// belongs to it when it would have arrived before the window closed.
Outcome RunBurst(const Burst& b) {
    std::vector<Arrival> arrivals;
    std::vector<std::pair<std::int32_t, std::int64_t>> sent;  // seq, arrival tick had it arrived
    for (std::int32_t seq = LossCounter::kFirstLoadSeq;; ++seq) {
        const double us = kFirstLoadUs + (seq - LossCounter::kFirstLoadSeq) * b.gapUs;
        if (us >= kBurstUs) break;
        const std::int64_t tick = static_cast<std::int64_t>(us * kTicksPerUs) + kDelayTicks;
        sent.push_back({seq, tick});
        if (b.dropped(seq)) continue;
        for (int i = 0; i < b.copies(seq); ++i) arrivals.push_back({seq, us, tick + i * 7});
    }
    if (b.reorder)
        for (std::size_t i = 0; i + 1 < arrivals.size(); i += 2) {
            std::swap(arrivals[i].seq, arrivals[i + 1].seq);
            std::swap(arrivals[i].sentUs, arrivals[i + 1].sentUs);
        }
    Outcome out;
    if (arrivals.empty()) return out;
    const std::int64_t close = arrivals.front().tick + kWindowTicks;
    LossCounter counter;
    counter.add(12, 1000, 0);  // a late probe number is not load
    for (const Arrival& a : arrivals)
        if (a.tick <= close) counter.add(a.seq, a.sentUs, a.tick);
    out.count = counter.close(close);
    std::int64_t lost = 0;
    for (const auto& [seq, tick] : sent) {
        if (tick > close) break;
        ++out.sentInWindow;
        if (b.dropped(seq)) ++lost;
    }
    out.truth = static_cast<double>(lost) / static_cast<double>(out.sentInWindow);
    return out;
}

TEST(LossCounterTest, ShapesOfLossReadAsTheDatagramsDroppedWithinTheWindow) {
    std::mt19937 rng(14);
    std::vector<bool> random1(20'000), random10(20'000);
    for (std::size_t i = 0; i < random1.size(); ++i) {
        random1[i] = std::uniform_real_distribution<>(0, 1)(rng) < 0.01;
        random10[i] = std::uniform_real_distribution<>(0, 1)(rng) < 0.10;
    }
    struct Case {
        const char* name;
        Burst burst;
        double reads;  // the figure measured before, where known: it must no longer read that way
    } cases[] = {
        {"none", {}, -1},
        {"head: the first 462 load datagrams", {.dropped = [](auto s) { return s < 512; }}, 0.0},
        {"tail: cut after 3072", {.dropped = [](auto s) { return s > 3072; }}, 0.0},
        {"tail at 210 Mbit/s", {.gapUs = 1300 * 8 / 210.0, .dropped = [](auto s) { return s > 3072; }}, 0.0},
        {"middle", {.dropped = [](auto s) { return s >= 2000 && s < 3000; }}, -1},
        {"random 1 %", {.dropped = [&](auto s) { return random1[static_cast<std::size_t>(s)]; }}, -1},
        {"random 10 %", {.dropped = [&](auto s) { return random10[static_cast<std::size_t>(s)]; }}, -1},
        {"half missing, the rest twice",
         {.dropped = [](auto s) { return s % 2 == 1; }, .copies = [](auto) { return 2; }},
         0.0},
        {"everything twice", {.copies = [](auto) { return 2; }}, -1},
        {"reordered neighbours", {.reorder = true}, -1},
        {"reordered with 10 % random",
         {.dropped = [&](auto s) { return random10[static_cast<std::size_t>(s)]; }, .reorder = true},
         -1},
        {"1000 Mbit/s, tail cut",
         {.gapUs = 1300 * 8 / 1000.0, .dropped = [](auto s) { return s > 40'000; }},
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = RunBurst(c.burst);
        ASSERT_GT(o.sentInWindow, 1000);
        // Within one datagram of the truth at either end of the window.
        EXPECT_NEAR(static_cast<double>(o.count.expected), static_cast<double>(o.sentInWindow), 1.0);
        EXPECT_NEAR(o.count.fraction(), o.truth, 2.0 / static_cast<double>(o.sentInWindow));
        if (c.reads >= 0 && o.truth > 0.01) {
            EXPECT_GT(o.count.fraction(), c.reads + 0.01);
        }
    }
}

TEST(LossCounterTest, NothingArrivedIsAllLost) {
    LossCounter counter;
    EXPECT_EQ(counter.close(123).fraction(), 1.0);
    counter.add(49, 100, 1);  // a probe number
    counter.add(-7, 100, 1);
    counter.add(LossCounter::kFirstLoadSeq + LossCounter::kMaxTracked, 100, 1);
    EXPECT_EQ(counter.close(123).received, 0);
    EXPECT_EQ(counter.close(123).fraction(), 1.0);
}

// A fast sender on loopback: 1300-byte datagrams at 48 Gbit/s are 4.6 million a second, more in one
// window than a bound of 2^22 numbers held, after which all the rest read as lost.
TEST(LossCounterTest, AFastBurstThatAllArrivedReadsNoLoss) {
    constexpr std::int64_t kDatagrams = 5'000'000;
    constexpr double kPerUs = 4.6;
    LossCounter counter;
    std::int64_t tick = 0;
    for (std::int64_t i = 0; i < kDatagrams; ++i) {
        const double us = 250'000 + static_cast<double>(i) / kPerUs;
        tick = static_cast<std::int64_t>(us * kTicksPerUs);
        counter.add(static_cast<std::int32_t>(LossCounter::kFirstLoadSeq + i), us, tick);
    }
    // The window closes as the last one arrives: the sender sent nothing within it after that one.
    const LossCount count = counter.close(tick);
    EXPECT_EQ(count.received, kDatagrams);
    EXPECT_EQ(count.expected, kDatagrams);
}

TEST(LossCounterTest, OffsetsAPeerCannotHaveSentNeverStretchTheTail) {
    struct Case {
        double lowUs, highUs;
        std::int64_t expected;
    } cases[] = {
        {NAN, 300'000, 51},  // unusable offsets: no pace known, the range ends where arrivals did
        {300'000, INFINITY, 51},
        {300'000, 300'000, 51},  // no time between them
        {-5, 300'000, 51},
        {300'000, 5e9, 51},              // beyond any burst
        {1'349'940, 1'349'990, 61},      // 1 us apart, but the burst ends 10 us after the last
        {1'000'000, 1'000'050, 10'051},  // 1 us apart: 10 ms more of it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.highUs);
        LossCounter counter;
        counter.add(50, c.lowUs, 0);
        counter.add(100, c.highUs, 0);
        EXPECT_EQ(counter.close(10 * kTicksPerMs).expected, c.expected);
        EXPECT_EQ(counter.close(10 * kTicksPerMs).received, 2);
    }
}

TEST(LossCounterTest, ResetStartsTheNextBurstClean) {
    LossCounter counter;
    for (std::int32_t s = 50; s < 5000; s += 3) counter.add(s, 249'400 + (s - 50) * 10.0, s);
    counter.reset();
    counter.add(50, 249'400, 100);
    counter.add(51, 249'410, 200);
    const LossCount c = counter.close(200);
    EXPECT_EQ(c.received, 2);
    EXPECT_EQ(c.expected, 2);
    EXPECT_EQ(c.fraction(), 0.0);
}

// A sender held off the processor across the close sends nothing meanwhile: the window sees its
// datagrams stop, as it would for a path that dropped the tail. What came after the close tells the two
// apart: the sender went on where it had stopped, so nothing is missing, while a cut path sends nothing
// more and the datagrams its sender's pace put inside the window are lost.
TEST(LossCounterTest, ADatagramAfterTheCloseShowsHowFarTheSenderHadGot) {
    struct Case {
        const char* what;
        std::int32_t later;  // the first number that came after the close (0: none came)
        std::int64_t expected;
    } cases[] = {
        {"held-off sender", 1050, 1000},  // 50..1049 arrived, then nothing until after the close
        {"cut path", 0, 1070},            // 70 ms at one a ms after the last arrival
        {"lost then held off", 1060, 1010},
        {"after the pace's reach", 1200, 1070},  // the pace bounds it still
        {"an old straggler", 700, 1070},         // below what arrived: says nothing of the tail
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        LossCounter counter;
        // One a ms, sent 249.4 ms into the burst on; the last arrives 70.5 ms before the close.
        for (std::int32_t s = 50; s < 1050; ++s)
            counter.add(s, 249'400 + (s - 50) * 1000.0, (s - 50) * kTicksPerMs);
        if (k.later > 0) counter.addLater(k.later);
        const LossCount c = counter.close(1069 * kTicksPerMs + kTicksPerMs / 2);
        EXPECT_EQ(c.received, 1000);
        EXPECT_EQ(c.expected, k.expected);
    }
}

}  // namespace
}  // namespace kv
