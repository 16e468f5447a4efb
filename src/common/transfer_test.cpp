#include "common/transfer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "common/ticks.h"

namespace kv {
namespace {

TEST(Transfer, ChunkSizeAtBothSidesOfEachBoundary) {
    const std::pair<std::int64_t, std::int32_t> rows[] = {
        {-5, 10'000},    {0, 10'000},       {24, 10'000},       {25, 50'000},    {49, 50'000},
        {50, 100'000},   {99, 100'000},     {100, 500'000},     {1999, 500'000}, {2000, 700'000},
        {6999, 700'000}, {7000, 1'024'000}, {20000, 1'024'000},
    };
    for (auto [rate, size] : rows) EXPECT_EQ(GetChunkSizeForRate(rate), size) << rate;
}

TEST(Transfer, SuggestChunkSizeRoundsAndSaturates) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::pair<double, std::int64_t> rows[] = {
        {100, 8'750'000},
        {1, 87'500},
        {0.0000457142857142857, 4},  // 4.0 exactly after the 0.7/8 scaling
                                     // rounds to nearest
        {0, 0},
        {-1, 0},
        {std::nan(""), 0},
        {inf, max},
        {1e300, max},
    };
    for (auto [speed, bytes] : rows) EXPECT_EQ(SuggestChunkSize(speed), bytes) << speed;
    // Rounds to nearest rather than truncating: 87,500.4 and 87,500.6 bytes.
    EXPECT_EQ(SuggestChunkSize(87'500.4 / 87'500), 87'500);
    EXPECT_EQ(SuggestChunkSize(87'500.6 / 87'500), 87'501);
}

TEST(Transfer, TransferSpeedsReportTheFasterSecondPartOrTheAverage) {
    auto s = CalcTransferSpeeds(1'000'000, 50, 60, 100);
    EXPECT_DOUBLE_EQ(s.average, 80);
    EXPECT_DOUBLE_EQ(s.final, 60);
    s = CalcTransferSpeeds(1'000'000, 60, 50, 100);
    EXPECT_DOUBLE_EQ(s.final, 80);
    s = CalcTransferSpeeds(1'000'000, 0, 0, 0);
    EXPECT_DOUBLE_EQ(s.average, 1'000'000.0 * 8 / 100);
}

TEST(Transfer, RandomBufferHasExactlyTheAskedLength) {
    std::vector<std::uint8_t> buffer(100, 0);
    FillRandomBuffer(buffer, 13);
    EXPECT_EQ(buffer.size(), 13u);
    FillRandomBuffer(buffer, 0);
    EXPECT_TRUE(buffer.empty());
    FillRandomBuffer(buffer, -3);
    EXPECT_TRUE(buffer.empty());

    FillRandomBuffer(buffer, 4096);
    int zeros = 0;
    for (auto b : buffer) zeros += b == 0;
    EXPECT_LT(zeros, 100);  // payload, not a zero page
}

TEST(Transfer, RandomBufferIsSafeFromSeveralThreads) {
    std::vector<std::thread> threads;
    std::vector<std::vector<std::uint8_t>> buffers(4);
    for (auto& b : buffers)
        threads.emplace_back([&b] {
            for (int i = 0; i < 50; ++i) FillRandomBuffer(b, 10'001);
        });
    for (auto& t : threads) t.join();
    for (auto& b : buffers) EXPECT_EQ(b.size(), 10'001u);
}

TEST(Transfer, ReplacePlaceholderNeverRescansInsertedText) {
    EXPECT_EQ(ReplacePlaceholder("Client connected from %s.", "::1"), "Client connected from ::1.");
    EXPECT_EQ(ReplacePlaceholder("%s and %s", "%s"), "%s and %s");
    EXPECT_EQ(ReplacePlaceholder("none", "x"), "none");
    EXPECT_EQ(ReplacePlaceholder("%", "x"), "%");
}

TEST(Ticks, MonotonicAndInHundredNanoseconds) {
    const auto a = GetTimerTicks();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto b = GetTimerTicks();
    EXPECT_GE(b - a, 20 * kTicksPerMs);
    EXPECT_LT(b - a, 60 * kTicksPerSecond);  // generous: a loaded machine may stall
}

// A UDP burst's window opens at its first load datagram's arrival, however late a reader handled it:
// a paced burst whose datagrams all reached the socket in the window reads its rate, and a burst whose
// tail the path dropped reads low.
TEST(Transfer, ArrivalSpanOpensAtTheFirstArrivalAndClosesAtTheClose) {
    struct Case {
        std::int64_t rate;  // Mbit/s, 1300-byte datagrams
        double arrivingMs;  // how long datagrams arrived, from the first
        double readAs;      // share of the rate the window reads
    } cases[] = {{100, 1050, 1.0}, {1000, 1050, 1.0}, {10, 1050, 1.0}, {100, 525, 0.5}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rate);
        ArrivalSpan span;
        const double gap = 1300 * 80.0 / static_cast<double>(k.rate);  // ticks
        const std::int64_t t0 = 123'456'789;
        // The datagrams of one gap-long slot each, the first at t0: the window of 1050 ms holds them all.
        for (int i = 0; static_cast<double>(i + 1) * gap <= k.arrivingMs * kTicksPerMs; ++i)
            span.add(t0 + std::llround(static_cast<double>(i) * gap), 1300);
        EXPECT_EQ(span.firstTick(), t0);
        const std::int64_t close = t0 + 1050 * kTicksPerMs;
        EXPECT_NEAR(span.speedMbit(close), static_cast<double>(k.rate) * k.readAs, k.rate * 2e-3);
        EXPECT_DOUBLE_EQ(span.ms(close), 1050.0);
    }
    ArrivalSpan none;
    EXPECT_EQ(none.speedMbit(5), 0);
    EXPECT_DOUBLE_EQ(none.ms(0), 0.1);
    // Out of order (two sockets, a read tick for a missing stamp): the window opens at the earliest.
    ArrivalSpan mixed;
    for (std::int64_t t : {2'000, 1'000, 11'000, 6'000}) mixed.add(t, 1000);
    EXPECT_DOUBLE_EQ(mixed.ms(11'000), 1.0);
    EXPECT_DOUBLE_EQ(mixed.speedMbit(11'000), 4000 * 8 / 1000.0);
}

// The window closes at the close, and what arrived before it still counts when a reader held off the
// processor hands it on afterwards; what arrived after it never counts, however early it is handed on.
TEST(Transfer, AClosedArrivalSpanCountsWhatArrivedBeforeTheCloseWhenItIsHandledLater) {
    ArrivalSpan span;
    // 1000 Mbit/s of 1250-byte datagrams, 10 us apart: 105,000 arrive before the close, 1050 ms after
    // the first. The reader hands on 95 % of them before the close; the rest, and 20 ms of the burst's
    // run past the close, after it.
    const std::int64_t t0 = 50'000'000, inWindow = 105'000, handledBefore = inWindow * 95 / 100;
    const std::int64_t close = t0 + inWindow * 100 - 50;
    for (std::int64_t i = 0; i < handledBefore; ++i) span.add(t0 + i * 100, 1250);
    span.close(close);
    std::int64_t admitted = 0;
    for (std::int64_t i = handledBefore; i < inWindow + 2'000; ++i) {
        admitted += span.admits(t0 + i * 100) ? 1 : 0;
        span.add(t0 + i * 100, 1250);
    }
    EXPECT_EQ(admitted, inWindow - handledBefore);
    EXPECT_EQ(span.count(), inWindow);
    EXPECT_NEAR(span.speedMbit(close), 1000.0, 0.01);
    // A reset opens the next burst's window.
    span.reset();
    EXPECT_TRUE(span.admits(close + 1));
}

// A window of a set length ends that long after the first arrival, whenever the close comes: a closer
// woken late (or a reader far behind, which delays the close) neither stretches the window past a burst
// that has ended nor lets what arrived after the window's end count.
TEST(Transfer, ASpanOfASetLengthEndsThatLongAfterTheFirstArrivalHoweverLateTheClose) {
    const std::int64_t t0 = 70'000'000, length = 1050 * kTicksPerMs;
    // 100 Mbit/s of 1250-byte datagrams, 100 us apart, for 1100 ms (the burst's load runs past the window).
    for (const std::int64_t lateMs : {0, 20, 300, 1200}) {
        SCOPED_TRACE(lateMs);
        ArrivalSpan span(length);
        const std::int64_t close = t0 + length + lateMs * kTicksPerMs;
        std::int64_t admitted = 0;
        for (std::int64_t i = 0; i < 11'000; ++i) {
            const std::int64_t arrival = i == 0 ? t0 : t0 + i * 1000 + 500;  // none on the window's end
            admitted += span.admits(arrival) ? 1 : 0;
            span.add(arrival, 1250);
        }
        span.close(close);
        EXPECT_EQ(span.endTick(close), t0 + length);
        EXPECT_EQ(admitted, 10'500);  // the first at t0, then every one up to t0 + 1050 ms
        EXPECT_NEAR(span.speedMbit(close), 100.0, 0.01);
        EXPECT_DOUBLE_EQ(span.ms(close), 1050.0);
    }
    // A close inside the window still ends it there, as a span without a length does.
    ArrivalSpan early(length);
    early.add(t0, 1250);
    EXPECT_EQ(early.endTick(t0 + 500 * kTicksPerMs), t0 + 500 * kTicksPerMs);
    EXPECT_EQ(ArrivalSpan(length).endTick(123), 123);  // nothing arrived: no window to end
}

}  // namespace
}  // namespace kv
