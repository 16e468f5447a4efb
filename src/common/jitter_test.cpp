/*
 * Tests for CalculateJitter and SortJitterEntries. FixtureTable copies each hand-worked case into
 * a zeroed TJitterArray, runs CalculateJitter and checks all four figures against the expected
 * ones within a small tolerance. The other two tests cover out-of-range indices, which give zeros,
 * and the stable, bounded sort and its exception.
 */
#include "common/jitter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace kv {
namespace {

// Stands for a non-finite stamp or seed from the peer, which must drop its pairs rather than
// spread into the figures.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct JitterCase {
    std::string name;
    std::vector<TJitterEntry> entries;  // {Seq, SentStamp us, ArrivalStamp us}
    double previousUs;
    TJitterData expected;  // ms, computed by hand
};

// D = +100, -100 (two differences): J = 100/16 = 6.25, then 6.25 + 93.75/16 = 12.109375 us.
const TJitterData kPlusMinus100{0.012109375f, 0.1f, 0.1f, 0.2f};

// The last two cases expect zeros because fewer than two D remain. OneDifferenceOnly keeps only
// pair 0-1, since 1 to 5 is a gap. SeqWrapIsNoPair sorts to INT32_MIN, 0, INT32_MAX, where no
// neighbours are consecutive, so a wrap never counts as a pair.
std::vector<JitterCase> Cases() {
    return {
        {"ThreeConsecutive", {{0, 0, 100}, {1, 5000, 5200}, {2, 10000, 10100}}, 0, kPlusMinus100},
        {"SortedBySeqNotArrival", {{2, 10000, 10100}, {0, 0, 100}, {1, 5000, 5200}}, 0, kPlusMinus100},
        // Seq 1,2,4,5,6: pairs 2-1 (D=10), 5-4 (D=30), 6-5 (D=-30); 4-2 skipped.
        // J: 0.625, 2.4609375, 4.18212890625; mean |D| 70/3; mean 10/3, sd sqrt(1866.67/3); p2p 60.
        {"GapSkipped",
         {{1, 0, 0}, {2, 1000, 1010}, {4, 3000, 3000}, {5, 4000, 4030}, {6, 5000, 5000}},
         0,
         {0.00418212890625f, 0.0233333333f, 0.0249443826f, 0.06f}},
        // Constant transit: J0 * (15/16)^3 only.
        {"ConstantTransit",
         {{0, 0, 7}, {1, 10, 17}, {2, 20, 27}, {3, 30, 37}},
         1000,
         {0.823974609375f, 0, 0, 0}},
        // The repeated 1 (a duplicated datagram) breaks one pair; 0-1 and (second) 1-2 remain,
        // D = 100, -200: J 6.25 then 18.359375; mean -50, sd 150.
        {"DuplicateSeq",
         {{0, 0, 100}, {1, 5000, 5200}, {1, 5000, 5300}, {2, 10000, 10100}},
         0,
         {0.018359375f, 0.15f, 0.15f, 0.3f}},
        // A NaN arrival spoils only the two pairs it belongs to.
        {"NaNStampSkipped",
         {{0, 0, 100}, {1, 5000, 5200}, {2, 7000, kNaN}, {3, 9000, 9300}, {4, 14000, 14200}},
         0,
         kPlusMinus100},
        {"InfiniteSentStampSkipped",
         {{0, 0, 100},
          {1, 5000, 5200},
          {2, std::numeric_limits<double>::infinity(), 0},
          {3, 9000, 9300},
          {4, 14000, 14200}},
         0,
         kPlusMinus100},
        {"NaNSeedCountsAsZero", {{0, 0, 100}, {1, 5000, 5200}, {2, 10000, 10100}}, kNaN, kPlusMinus100},
        {"OneDifferenceOnly", {{0, 0, 0}, {1, 10, 20}, {5, 50, 90}}, 500, {}},
        {"SeqWrapIsNoPair", {{2147483647, 0, 0}, {-2147483647 - 1, 10, 20}, {0, 20, 30}}, 0, {}},
    };
}

// Figures are floats in ms. The tolerance is 1e-6 absolute plus 1e-6 of the expected value, which
// passes exact zeros and larger figures alike.
void ExpectNearFigures(const TJitterData& got, const TJitterData& want) {
    auto near = [](float a, float b) {
        EXPECT_NEAR(a, b, 1e-6 + std::fabs(b) * 1e-6) << "got " << a << " want " << b;
    };
    near(got.Method_RFC3550, want.Method_RFC3550);
    near(got.Method_Mean_Absolute, want.Method_Mean_Absolute);
    near(got.Method_Standard_Deviation, want.Method_Standard_Deviation);
    near(got.Method_Peak_To_Peak, want.Method_Peak_To_Peak);
}

TEST(JitterTest, FixtureTable) {
    for (const JitterCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        TJitterArray table{};
        std::copy(c.entries.begin(), c.entries.end(), table.begin());
        // lastIndex is the count minus one. The zeroed entries behind it stay outside the
        // computation.
        const TJitterData got = CalculateJitter(table, static_cast<int>(c.entries.size()) - 1, c.previousUs);
        ExpectNearFigures(got, c.expected);
        // Even cases with NaN or infinite inputs must give finite figures.
        for (float f : {got.Method_RFC3550, got.Method_Mean_Absolute, got.Method_Standard_Deviation,
                        got.Method_Peak_To_Peak})
            EXPECT_TRUE(std::isfinite(f));
    }
}

// Odd sequence numbers arrive 50 us late, so every D is ±50 and any valid run gives non-zero
// figures.
TEST(JitterTest, IndexBoundsGiveZeros) {
    TJitterArray table{};
    for (int i = 0; i < static_cast<int>(table.size()); ++i)
        table[i] = {i, i * 1000.0, i * 1000.0 + (i % 2) * 50};
    // -1, 0 and 1 are below 2. The test expects 100 and 1000 to give zeros as indices beyond the
    // table, while 99 still gives figures.
    for (int last : {-1, 0, 1, 100, 1000}) {
        SCOPED_TRACE(last);
        EXPECT_EQ(CalculateJitter(table, last, 100), TJitterData{});
    }
    EXPECT_NE(CalculateJitter(table, 99, 0), TJitterData{});
    // An empty span with index 2 must give zeros without reading any entry.
    EXPECT_EQ(CalculateJitter(std::span<TJitterEntry>{}, 2, 0), TJitterData{});
}

TEST(JitterTest, SortIsStableAndBounded) {
    std::vector<TJitterEntry> t{{3, 1, 0}, {1, 2, 0}, {3, 3, 0}, {2, 4, 0}, {0, 5, 0}};
    // Entries 0..3 are sorted. Entry 4 (Seq 0) is outside the range and stays last.
    SortJitterEntries(t, 3);  // the last entry stays out of the sort
    EXPECT_EQ(t[0].Seq, 1);
    EXPECT_EQ(t[1].Seq, 2);
    // SentStamp tells the two Seq 3 entries apart, which proves the sort is stable.
    EXPECT_EQ(t[2].SentStamp, 1);  // first 3 keeps its place before the second
    EXPECT_EQ(t[3].SentStamp, 3);
    EXPECT_EQ(t[4].Seq, 0);
    // -1 is negative; 5 and 6 are not below the length of 5.
    for (int bad : {-1, 5, 6}) {
        SCOPED_TRACE(bad);
        try {
            SortJitterEntries(t, bad);
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "EndIndex is out of range");
        }
    }
}

}  // namespace
}  // namespace kv
