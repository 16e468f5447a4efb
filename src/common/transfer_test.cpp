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

TEST(Transfer, StopFlagIsVisibleAfterSet) {
    EXPECT_FALSE(IsAppTerminating());
    SetAppTerminating();
    EXPECT_TRUE(IsAppTerminating());
    AppTerminating.store(false);  // other tests in this binary expect a running process
}

}  // namespace
}  // namespace kv
