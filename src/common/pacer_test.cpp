// The pacing rule on a clock moved by hand: a fixed schedule that a sender woken late makes up, a
// catch-up no longer than its bound after a stall, and a paced TCP transfer whose bytes take exactly
// their time at the rate.
#include "common/pacer.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/transfer.h"

namespace kv {
namespace {

double Ticks(PaceGap gap) {
    return static_cast<double>(gap.ticks) / static_cast<double>(gap.units);
}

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
    Pacer pacer(PaceGap{104, 1}, c.Clock(), c.Wait());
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
        PaceGap gap;
        std::int64_t late;   // ticks past unit 10's due time when the sender asks for it
        std::int64_t limit;  // the most units the caller takes at once
        std::int64_t upTo;   // the last unit due then
        std::int64_t forfeited;
    } cases[] = {
        {{100, 1}, 0, 1000, 10, 0},          // on time: only unit 10
        {{100, 1}, 99, 1000, 10, 0},         // not yet the next
        {{100, 1}, 2'600, 1000, 36, 0},      // 260 us late at 10 us: 26 more
        {{100, 1}, 2'600, 20, 29, 0},        // the caller's batch is the limit
        {{10'000, 1}, 35'000, 1000, 13, 0},  // 3.5 ms at 1 ms a unit
        {{100, 1},
         kPacerCatchUpTicks,
         10'000,
         10 + kPacerCatchUpTicks / 100,
         0},  // exactly the bound: all made up
        {{100, 1},
         kPacerCatchUpTicks + 5'000,
         10'000,
         10 + kPacerCatchUpTicks / 100,
         5'000},  // beyond: the excess is given up
        // A byte at 1000 Mbit/s: the units within half a tick of now are due with it.
        {PaceGap::ForRate(8, 1000), 200 * kTicksPerMs, 1LL << 40, 10 + kPacerCatchUpTicks * 25 / 2 + 6,
         200 * kTicksPerMs - kPacerCatchUpTicks},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(Ticks(k.gap));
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
                    static_cast<double>(start + k.forfeited) + static_cast<double>(next) * Ticks(k.gap), 1.0);
    }
}

// A sleep wakes tens of microseconds late; where units come closer than that, the pacer sleeps
// without spinning and the sender takes what fell due meanwhile, so over a run every unit goes on
// time on average and the thread wakes once per handful of them.
TEST(PacerTest, GapsShorterThanTheSpinAreSleptAndSentAsTheyFallDue) {
    struct Case {
        PaceGap gap;
        std::int64_t spin;
        std::int64_t wakesAtMost;
    } cases[] = {{{104, 1}, 0, 10'000'000 / 104 / 5},  // 10.4 us: six units a wake-up
                 {{999, 1}, 0, 10'000'000 / 999 + 1},  // one: the next is due after the wake-up
                 {{1'040, 1}, kPacerSpinTicks, 10'000'000 / 1'040 + 1}};  // long enough to spin the end of
    for (const Case& k : cases) {
        SCOPED_TRACE(Ticks(k.gap));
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

TEST(PacerTest, PacedTcpStopsWhenASendFails) {
    FakeClock c;
    const auto stopped = PaceTransfer(c, 10'000'000, 100, 500'000, [](std::size_t i) { return i < 5; });
    EXPECT_EQ(stopped.size(), 6u);
}

// TCP makes up all of its lateness, however long the stall: what fell due goes back to back, a block's
// rest per send at most, until the sender is back on its schedule, so the transfer ends when it would
// have without the stall. (A UDP burst gives up what lies beyond its catch-up; see the UDP sender.)
TEST(PacerTest, PacedTcpMakesUpAStallOfAnyLengthWithinItsBlocks) {
    struct Case {
        std::int64_t lateTicks;  // how far the clock jumps after pieces 50 and 500
    } cases[] = {{kTicksPerMs + kTicksPerMs / 2},
                 {2 * kTicksPerMs - 10},
                 {7 * kTicksPerMs},
                 {kTicksPerMs + kPacerCatchUpTicks},
                 {13 * kTicksPerMs},    // beyond the UDP bound
                 {130 * kTicksPerMs}};  // many blocks' worth
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lateTicks);
        FakeClock c;
        const std::int64_t start = c.now;
        std::vector<Piece> pieces;
        // At 10 Mbit/s a piece is 1 ms and a block 8 ms.
        SendPacedTcp(
            1'250'000, 10, 10'000,
            [&](std::size_t off, std::size_t len) {
                pieces.push_back({c.now, off, len});
                if (pieces.size() == 50 || pieces.size() == 500) c.now += k.lateTicks;
                return true;
            },
            c.Clock(), c.Wait());
        std::int64_t done = 0;
        for (const Piece& p : pieces) {
            // Never past its block, never ahead of the schedule.
            ASSERT_LE(p.offset + p.length, 10'000u);
            done += static_cast<std::int64_t>(p.length);
            ASSERT_GE(static_cast<double>(p.tick - start) + 0.5, static_cast<double>(done) * 8.0);
        }
        EXPECT_EQ(done, 1'250'000);
        const double took = static_cast<double>(pieces.back().tick - start);
        EXPECT_NEAR(took, 1'250'000 * 8.0 * kTicksPerUs / 10, 10.0);
    }
}

// A sender on a busy machine, woken 50 ms late every 200 ms, still delivers the rate over the transfer.
TEST(PacerTest, PacedTcpKeepsItsRateWhenWokenFiftyMsLateEveryTwoHundred) {
    for (const std::int64_t rate : {10, 100, 1000, 20'000}) {
        SCOPED_TRACE(rate);
        FakeClock c;
        const std::int64_t start = c.now;
        const std::int64_t total = rate * 2'000'000 / 8;  // 2 s at the rate
        std::int64_t nextStall = start + 200 * kTicksPerMs;
        std::vector<Piece> pieces;
        const std::int64_t sent = SendPacedTcp(
            total, rate, GetChunkSizeForRate(rate),
            [&](std::size_t off, std::size_t len) {
                pieces.push_back({c.now, off, len});
                c.now += 7;
                if (c.now >= nextStall) {
                    c.now += 50 * kTicksPerMs;
                    nextStall += 200 * kTicksPerMs;
                }
                return true;
            },
            c.Clock(), c.Wait());
        EXPECT_EQ(sent, total);
        // As the receiver reads it: from the first piece to the last.
        const double us = static_cast<double>(pieces.back().tick - pieces.front().tick) / kTicksPerUs;
        const double read = static_cast<double>(total - 8) * 8 / us;
        EXPECT_NEAR(read, static_cast<double>(rate), static_cast<double>(rate) * 1e-4);
    }
}

// Rates far beyond any link, as a peer may ask for them: the schedule is worked out, never stepped
// through, and a transfer at such a rate simply goes unpaced, a block per send.
TEST(PacerTest, ExtremeRatesGiveAnExactScheduleAndEndTheTransfer) {
    struct Case {
        std::int64_t bits, rate;
    } cases[] = {{8, 1},          {8, 20'000},    {8, INT64_MAX},        {1300 * 8, INT64_MAX},
                 {65'535 * 8, 1}, {INT64_MAX, 1}, {INT64_MAX, INT64_MAX}};
    const std::int64_t ticks[] = {0, 1, 9, 10'000'000, 864'000'000'000, INT64_MAX / 4};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rate);
        SCOPED_TRACE(k.bits);
        FakeClock c;
        Pacer pacer(PaceGap::ForRate(k.bits, k.rate), c.Clock(), c.Wait());
        pacer.start(c.now);
        for (const std::int64_t t : ticks) {
            SCOPED_TRACE(t);
            const std::int64_t at = c.now + t;
            const std::int64_t last = pacer.lastDueBy(at);
            ASSERT_GE(last, -1);
            if (last >= 0) {
                ASSERT_LE(pacer.due(last), at);
            }
            if (last < INT64_MAX) {
                ASSERT_GT(pacer.due(last + 1), at);
            }
            // Later ticks never have fewer units due.
            ASSERT_LE(last, pacer.lastDueBy(at + 1));
        }
    }
    EXPECT_EQ(PacedPieceBytes(INT64_MAX, 1'024'000), 1'024'000);
    EXPECT_EQ(PacedPieceBytes(INT64_MAX / 100, 10'000), 10'000);

    FakeClock c;
    const std::int64_t start = c.now;
    const auto pieces = PaceTransfer(c, 10'000'000, INT64_MAX, 1'024'000);
    EXPECT_TRUE(c.waits.empty());
    EXPECT_EQ(pieces.size(), 11u);  // the header, the rest of its block, then a block a send
    EXPECT_EQ(pieces.back().tick - start, 7 * 10);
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
