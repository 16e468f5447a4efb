// The pacing rule on a clock moved by hand: a fixed schedule, no burst after a stall, and a paced TCP
// transfer whose bytes take exactly their time at the rate.
#include "common/pacer.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/transfer.h"

namespace kv {
namespace {

struct FakeClock {
    std::int64_t now = 1'000'000;
    std::vector<std::int64_t> waits;  // deadlines asked for
    TickClock Clock() {
        return [this] { return now; };
    }
    Pacer::WaitFn Wait() {
        return [this](std::int64_t deadline) {
            waits.push_back(deadline);
            if (deadline > now) now = deadline;
        };
    }
};

TEST(PacerTest, UnitsAreDueOnAFixedScheduleWhateverEachSendCosts) {
    FakeClock c;
    Pacer pacer(104.0, 0, c.Clock(), c.Wait());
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

TEST(PacerTest, LatenessWithinTheSlackIsMadeUpAStallIsNot) {
    struct Case {
        double gap;
        std::int64_t slack;
        std::int64_t late;
        bool restart;
    } cases[] = {
        {100, 0, 2'000, false},     // 200 us late at a 10 us gap: the slack is 250 us
        {100, 0, 2'600, true},      // beyond it
        {10'000, 0, 9'000, false},  // 0.9 of a 1 ms gap
        {10'000, 0, 10'001, true},  // more than a gap
        {1, 10'000, 9'999, false},  // an explicit slack (a TCP piece)
        {1, 10'000, 10'001, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.late);
        FakeClock c;
        Pacer pacer(k.gap, k.slack, c.Clock(), c.Wait());
        pacer.start();
        const std::int64_t start = c.now;
        pacer.waitFor(0);
        c.now += static_cast<std::int64_t>(k.gap) + k.late;  // unit 1 is `late` ticks late
        const std::int64_t lateAt = c.now;
        pacer.waitFor(1);
        EXPECT_EQ(c.now, lateAt);  // sent at once either way
        pacer.waitFor(2);
        EXPECT_EQ(pacer.restarts(), k.restart ? 1 : 0);
        const std::int64_t want = k.restart ? lateAt + static_cast<std::int64_t>(k.gap)
                                            : std::max(lateAt, start + 2 * static_cast<std::int64_t>(k.gap));
        EXPECT_EQ(c.now, want);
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

TEST(PacerTest, PacedTcpStopsWhenASendFailsAndIsNotBurstAfterAStall) {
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
    for (std::size_t i = 21; i < pieces.size(); ++i) {
        SCOPED_TRACE(i);
        const double gap = static_cast<double>(pieces[i].tick - pieces[i - 1].tick);
        ASSERT_NEAR(gap, static_cast<double>(pieces[i].length) * 0.8, 1.0);  // 12,500 bytes: 1 ms
    }
}

TEST(PacerTest, PacedTcpMakesUpLessThanAPieceButNeverBurstsAfterMore) {
    // At 10 Mbit/s a piece is 1 ms. A sender woken a little late keeps its schedule; one later than a
    // piece's time starts it again from the late piece, so the rest never goes faster than the rate.
    struct Case {
        std::int64_t lateTicks;  // how far the clock jumps after a piece; the next is due 1 ms after it
        bool madeUp;
    } cases[] = {
        {kTicksPerMs + kTicksPerMs / 2, true}, {2 * kTicksPerMs - 10, true}, {7 * kTicksPerMs, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lateTicks);
        FakeClock c;
        const std::int64_t start = c.now;
        std::vector<Piece> pieces;
        SendPacedTcp(
            1'250'000, 10, 10'000,
            [&](std::size_t off, std::size_t len) {
                pieces.push_back({c.now, off, len});
                if (pieces.size() == 50) c.now += k.lateTicks;
                return true;
            },
            c.Clock(), c.Wait());
        const double took = static_cast<double>(pieces.back().tick - start);
        const double due = 1'250'000 * 8.0 * kTicksPerUs / 10;
        if (k.madeUp)
            EXPECT_NEAR(took, due, 10.0);
        else
            EXPECT_NEAR(took, due + static_cast<double>(k.lateTicks - kTicksPerMs), 10.0);
    }
}

}  // namespace
}  // namespace kv
