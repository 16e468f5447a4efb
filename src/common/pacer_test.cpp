// The pacing rule on a clock moved by hand: a fixed schedule that a sender woken late makes up, a
// catch-up no longer than its bound after a stall, and a paced TCP transfer whose bytes take exactly
// their time at the rate.
#include "common/pacer.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/transfer.h"

namespace kv {
namespace {

struct FakeClock {
    std::int64_t now = 1'000'000;
    std::vector<std::int64_t> waits;  // deadlines asked for
    std::vector<std::int64_t> spins;  // how much of each wait might be spun
    std::int64_t overshoot = 0;       // how late every wait returns, as a sleeper wakes
    TickClock Clock() {
        return [this] { return now; };
    }
    Pacer::WaitFn Wait() {
        return [this](std::int64_t deadline, std::int64_t spin) {
            waits.push_back(deadline);
            spins.push_back(spin);
            if (deadline > now) now = deadline + overshoot;
        };
    }
};

TEST(PacerTest, UnitsAreDueOnAFixedScheduleWhateverEachSendCosts) {
    FakeClock c;
    Pacer pacer(104.0, c.Clock(), c.Wait());
    pacer.start();
    const std::int64_t start = c.now;
    const std::int64_t costs[] = {3, 90, 0, 50, 104, 20};  // each within its gap
    for (std::int64_t k = 0; k < 600; ++k) {
        pacer.waitFor(k);
        ASSERT_EQ(c.now, std::max(start + k * 104, c.now)) << k;
        ASSERT_EQ(pacer.due(k), start + k * 104);
        c.now += costs[k % 6];
    }
    EXPECT_EQ(pacer.restarts(), 0);
}

// A sender woken late is owed every unit due since the start: all of them are due at once, up to the
// caller's limit. Only lateness beyond the catch-up is given up, and the schedule then runs on from
// exactly the catch-up behind.
TEST(PacerTest, ALateSenderIsOwedWhatFellDueUpToTheCatchUp) {
    struct Case {
        double gap;
        std::int64_t late;   // ticks past unit 10's due time when the sender asks for it
        std::int64_t limit;  // the most units the caller takes at once
        std::int64_t upTo;   // the last unit due then
        std::int64_t forfeited;
    } cases[] = {
        {100, 0, 1000, 10, 0},          // on time: only unit 10
        {100, 99, 1000, 10, 0},         // not yet the next
        {100, 2'600, 1000, 36, 0},      // 260 us late at 10 us: 26 more
        {100, 2'600, 20, 29, 0},        // the caller's batch is the limit
        {10'000, 35'000, 1000, 13, 0},  // 3.5 ms at 1 ms a unit
        {100, kPacerCatchUpTicks, 10'000, 10 + kPacerCatchUpTicks / 100,
         0},  // exactly the bound: all made up
        {100, kPacerCatchUpTicks + 5'000, 10'000, 10 + kPacerCatchUpTicks / 100,
         5'000},  // beyond: the excess is given up
        // A byte at 1000 Mbit/s: the units within half a tick of now are due with it.
        {0.08, 200 * kTicksPerMs, 1LL << 40, 10 + kPacerCatchUpTicks * 25 / 2 + 6,
         200 * kTicksPerMs - kPacerCatchUpTicks},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.gap);
        SCOPED_TRACE(k.late);
        FakeClock c;
        Pacer pacer(k.gap, c.Clock(), c.Wait());
        pacer.start();
        const std::int64_t start = c.now;
        c.now = pacer.due(10) + k.late;
        EXPECT_EQ(pacer.waitFor(10, 10 + k.limit - 1), k.upTo);
        EXPECT_TRUE(c.waits.empty());  // late: nothing to wait for
        EXPECT_EQ(pacer.forfeitedTicks(), k.forfeited);
        EXPECT_EQ(pacer.restarts(), k.forfeited > 0 ? 1 : 0);
        // The schedule holds (moved by the forfeit only): the next unit after those is due on it.
        const std::int64_t next = k.upTo + 1;
        EXPECT_NEAR(static_cast<double>(pacer.due(next)),
                    static_cast<double>(start + k.forfeited) + static_cast<double>(next) * k.gap, 1.0);
    }
}

// A sleep wakes tens of microseconds late; where units come closer than that, the pacer sleeps
// without spinning and the sender takes what fell due meanwhile, so over a run every unit goes on
// time on average and the thread wakes once per handful of them.
TEST(PacerTest, GapsShorterThanTheSpinAreSleptAndSentAsTheyFallDue) {
    struct Case {
        double gap;
        std::int64_t spin;
        std::int64_t wakesAtMost;
    } cases[] = {{104, 0, 10'000'000 / 104 / 5},                     // 10.4 us: six units a wake-up
                 {999, 0, 10'000'000 / 999 + 1},                     // one: the next is due after the wake-up
                 {1'040, kPacerSpinTicks, 10'000'000 / 1'040 + 1}};  // long enough to spin the end of
    for (const Case& k : cases) {
        SCOPED_TRACE(k.gap);
        FakeClock c;
        c.overshoot = 600;  // 60 us
        Pacer pacer(k.gap, c.Clock(), c.Wait());
        EXPECT_EQ(pacer.spinTicks(), k.spin);
        pacer.start();
        const std::int64_t start = c.now;
        std::int64_t unit = 0;
        while (c.now - start < kTicksPerSecond) unit = pacer.waitFor(unit, unit + 255) + 1;
        for (std::int64_t s : c.spins) ASSERT_EQ(s, k.spin);
        EXPECT_LE(static_cast<std::int64_t>(c.waits.size()), k.wakesAtMost);
        // Every unit due by the last wake-up went; none before its time.
        EXPECT_EQ(unit, pacer.lastDueBy(c.now) + 1);
        EXPECT_EQ(pacer.restarts(), 0);
    }
}

struct Piece {
    std::int64_t tick;
    std::size_t offset, length;
};

std::vector<Piece> PaceTransfer(FakeClock& c, std::int64_t total, std::int64_t rate, std::int64_t block,
                                std::function<bool(std::size_t)> ok = {}) {
    std::vector<Piece> pieces;
    const std::int64_t sent = SendPacedTcp(
        total, rate, block,
        [&](std::size_t off, std::size_t len) {
            pieces.push_back({c.now, off, len});
            c.now += 7;  // the send itself
            return !ok || ok(pieces.size() - 1);
        },
        c.Clock(), c.Wait());
    if (!ok) {
        EXPECT_EQ(sent, total);
    }
    return pieces;
}

TEST(PacerTest, PacedTcpTakesItsBlockTimesNotOneLess) {
    struct Case {
        std::int64_t total, rate;
    } cases[] = {{2'506'752, 10},     {10'000'000, 100},  {8'757'248, 100}, {10'000'000, 1000},
                 {100'007'936, 1000}, {20'004'864, 7000}, {3'000'001, 25}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rate);
        FakeClock c;
        const std::int64_t start = c.now;
        const std::int64_t block = GetChunkSizeForRate(k.rate);
        const std::vector<Piece> pieces = PaceTransfer(c, k.total, k.rate, block);
        ASSERT_GT(pieces.size(), 2u);
        // The length header goes alone and at once: the receiver's clock starts with the transfer.
        EXPECT_EQ(pieces[0].offset, 0u);
        EXPECT_EQ(pieces[0].length, 8u);
        EXPECT_NEAR(static_cast<double>(pieces[0].tick - start), 8 * 80.0 / static_cast<double>(k.rate), 1.0);
        std::int64_t done = 0;
        for (const Piece& p : pieces) {
            // Pieces stay inside their block, and each goes when its last byte is due.
            ASSERT_EQ(static_cast<std::int64_t>(p.offset), done % block);
            ASSERT_LE(static_cast<std::int64_t>(p.offset + p.length), block);
            done += static_cast<std::int64_t>(p.length);
            ASSERT_NEAR(static_cast<double>(p.tick - start), static_cast<double>(done) * 80.0 / k.rate, 8.0);
        }
        EXPECT_EQ(done, k.total);
        // From the first byte's arrival to the last: the bytes after the first piece at exactly the rate.
        const double us = static_cast<double>(pieces.back().tick - pieces.front().tick) / kTicksPerUs;
        EXPECT_NEAR(static_cast<double>(k.total - 8) * 8 / us, static_cast<double>(k.rate), k.rate * 1e-5);
        // Each piece is about 1 ms of the rate.
        EXPECT_EQ(static_cast<std::int64_t>(pieces[1].length), PacedPieceBytes(k.rate, block));
    }
}

TEST(PacerTest, PieceSizes) {
    EXPECT_EQ(PacedPieceBytes(10, 10'000), 1'250);
    EXPECT_EQ(PacedPieceBytes(100, 500'000), 12'500);
    EXPECT_EQ(PacedPieceBytes(1000, 500'000), 125'000);
    EXPECT_EQ(PacedPieceBytes(7000, 1'024'000), 875'000);
    EXPECT_EQ(PacedPieceBytes(20'000, 1'024'000), 1'024'000);  // never beyond a block
    EXPECT_EQ(PacedPieceBytes(1, 10'000), 125);
}

TEST(PacerTest, PacedTcpStopsWhenASendFailsAndCatchesUpNoMoreThanItsBoundAfterAStall) {
    FakeClock c;
    const auto stopped = PaceTransfer(c, 10'000'000, 100, 500'000, [](std::size_t i) { return i < 5; });
    EXPECT_EQ(stopped.size(), 6u);

    FakeClock d;
    std::vector<Piece> pieces;
    SendPacedTcp(
        2'000'000, 100, 500'000,
        [&](std::size_t off, std::size_t len) {
            pieces.push_back({d.now, off, len});
            if (pieces.size() == 20) d.now += 200 * kTicksPerMs;  // the peer stops reading for 200 ms
            return true;
        },
        d.Clock(), d.Wait());
    ASSERT_GT(pieces.size(), 30u);
    // After the stall the catch-up's worth goes at once (10 ms at 100 Mbit/s), then 1 ms pieces again.
    EXPECT_EQ(pieces[20].tick, pieces[19].tick + 200 * kTicksPerMs);
    EXPECT_EQ(static_cast<std::int64_t>(pieces[20].length), 12'500 + kPacerCatchUpTicks * 5 / 4);
    for (std::size_t i = 21; i < pieces.size(); ++i) {
        SCOPED_TRACE(i);
        const double gap = static_cast<double>(pieces[i].tick - pieces[i - 1].tick);
        ASSERT_NEAR(gap, static_cast<double>(pieces[i].length) * 0.8, 1.0);  // 12,500 bytes: 1 ms
    }
}

TEST(PacerTest, PacedTcpMakesUpALateWakeUpWithinItsBlock) {
    // At 10 Mbit/s a piece is 1 ms. A sender woken late sends what fell due with its piece and keeps its
    // schedule, so the transfer takes its time at the rate; only lateness beyond the catch-up is lost.
    struct Case {
        std::int64_t lateTicks;  // how far the clock jumps after a piece; the next is due 1 ms after it
        std::int64_t lost;
    } cases[] = {{kTicksPerMs + kTicksPerMs / 2, 0},
                 {2 * kTicksPerMs - 10, 0},
                 {7 * kTicksPerMs, 0},
                 {kTicksPerMs + kPacerCatchUpTicks, 0},
                 {13 * kTicksPerMs, 13 * kTicksPerMs - kTicksPerMs - kPacerCatchUpTicks}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lateTicks);
        FakeClock c;
        const std::int64_t start = c.now;
        std::vector<Piece> pieces;
        SendPacedTcp(
            1'250'000, 10, 10'000,
            [&](std::size_t off, std::size_t len) {
                pieces.push_back({c.now, off, len});
                if (pieces.size() == 50 || pieces.size() == 500) c.now += k.lateTicks;
                return true;
            },
            c.Clock(), c.Wait());
        // What fell due goes at once, never past its block.
        for (const Piece& p : pieces) ASSERT_LE(p.offset + p.length, 10'000u);
        const double took = static_cast<double>(pieces.back().tick - start);
        const double due = 1'250'000 * 8.0 * kTicksPerUs / 10;
        EXPECT_NEAR(took, due + 2.0 * static_cast<double>(k.lost), 10.0);
    }
}

// What the receiver of a paced transfer reads when its sender is woken late again and again, as a
// loaded machine wakes it: the bytes from the first piece to the last over the time between them,
// which must be the rate whatever the wake-ups cost while each stays within the catch-up.
TEST(PacerTest, PacedTcpReadsItsRateWhenEveryWakeUpIsLate) {
    struct Case {
        std::int64_t rate, total, lateTicks, every;
    } cases[] = {{100, 20'004'864, 25'000, 7},
                 {1000, 100'007'936, 15'000, 3},
                 {10, 2'506'752, 35'000, 2},
                 {100, 20'004'864, 15'000, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rate);
        FakeClock c;
        std::vector<Piece> pieces;
        const std::int64_t block = GetChunkSizeForRate(k.rate);
        SendPacedTcp(
            k.total, k.rate, block,
            [&](std::size_t off, std::size_t len) {
                pieces.push_back({c.now, off, len});
                if (pieces.size() % static_cast<std::size_t>(k.every) == 0) c.now += k.lateTicks;
                return true;
            },
            c.Clock(), c.Wait());
        const double us = static_cast<double>(pieces.back().tick - pieces.front().tick) / kTicksPerUs;
        const double read = static_cast<double>(k.total - 8) * 8 / us;
        EXPECT_NEAR(read, static_cast<double>(k.rate), static_cast<double>(k.rate) * 2.5e-3);
    }
}

}  // namespace
}  // namespace kv
