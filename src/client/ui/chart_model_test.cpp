/*
 * Checks the widget-free chart model with Google Test. It covers how ChartHistory shifts, skips
 * and scales cycles, which series each metric lists, and the palettes. It also checks that
 * NiceAxisRange, PlaceHint and SlotAtAxisValue give the expected numbers for ordinary and edge
 * inputs.
 */
#include "client/ui/chart_model.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv {
namespace {

// Down is always up + 1, so a test can tell the two apart. Loss and jitter are fixed values, so
// their conversion can be checked.
TThroughputData Cycle(double tcp, double udp, double rtt) {
    TThroughputData r;
    r.TCP_Upstream = tcp;
    r.TCP_Downstream = tcp + 1;
    r.UDP_Upstream = udp;
    r.UDP_Downstream = udp + 1;
    r.UDP_Upstream_Loss = 0.25;
    r.UDP_Downstream_Loss = 0.5;
    r.RoundTrip = rtt;
    r.JitterDataUp.Method_RFC3550 = 1.5f;
    r.JitterDataDown.Method_RFC3550 = 2.5f;
    return r;
}

TEST(ChartHistory, CyclesFillTheNewestSlotsAndSkippedSeriesKeepTheirPoints) {
    ChartHistory h;
    h.Add(Cycle(100, 50, 3), kBothDirections, 46000.5);
    h.Add(Cycle(200, 60, 4), kBothDirections, 46000.6);
    // Two adds fill only slots 23 and 24; the rest keep the zero timestamp of a fresh history.
    for (int slot = 0; slot < 23; ++slot) EXPECT_FALSE(h.HasSample(slot)) << slot;
    EXPECT_TRUE(h.HasSample(23));
    EXPECT_TRUE(h.HasSample(24));
    EXPECT_EQ(h.Values(ChartSeries::TcpUp)[23], 100);
    EXPECT_EQ(h.Values(ChartSeries::TcpUp)[24], 200);
    EXPECT_EQ(h.Values(ChartSeries::UdpUpLoss)[24], 25);  // percent
    EXPECT_EQ(h.Values(ChartSeries::UdpDownLoss)[24], 50);
    EXPECT_EQ(h.Values(ChartSeries::JitterDown)[24], 2.5);

    // A UDP-only cycle shifts the UDP arrays but not the TCP ones.
    h.Add(Cycle(999, 70, 5), kUdpOnly, 46000.7);
    EXPECT_FALSE(h.Sample(24).HasTCP);
    EXPECT_TRUE(h.Sample(24).HasUDP);
    // The TCP series did not move: the UDP-only cycle left them as they were.
    EXPECT_EQ(h.Values(ChartSeries::TcpUp)[23], 100);
    EXPECT_EQ(h.Values(ChartSeries::TcpUp)[24], 200);
    EXPECT_EQ(h.Values(ChartSeries::UdpUp)[24], 70);
    // Over three UDP cycles (50, 60, 70), the first value, 50, has moved from slot 24 to slot 22.
    EXPECT_EQ(h.Values(ChartSeries::UdpUp)[22], 50);
    EXPECT_EQ(h.Values(ChartSeries::Rtt)[24], 5);

    h.Add(Cycle(300, 999, 6), kTcpOnly, 46000.8);
    EXPECT_FALSE(h.Sample(24).HasUDP);
    EXPECT_EQ(h.Values(ChartSeries::UdpUp)[24], 70);
    EXPECT_EQ(h.Values(ChartSeries::TcpUp)[24], 300);
    for (double v : h.Values(ChartSeries::Blank)) EXPECT_EQ(v, 0);

    h.Clear();
    for (int slot = 0; slot < kChartSlots; ++slot) EXPECT_FALSE(h.HasSample(slot));
    EXPECT_EQ(h.Values(ChartSeries::TcpUp)[24], 0);
}

TEST(ChartHistory, TheOldestSampleDropsOutAfterTwentyFive) {
    ChartHistory h;
    for (int i = 1; i <= 30; ++i) h.Add(Cycle(i, i, i), kBothDirections, 46000 + i);
    // Thirty adds into 25 slots drop the first five, so slot 0 holds cycle 6, with value 6 and
    // stamp 46006.
    EXPECT_EQ(h.Values(ChartSeries::TcpUp)[0], 6);
    EXPECT_EQ(h.Values(ChartSeries::TcpUp)[24], 30);
    EXPECT_EQ(h.Sample(0).TimeStamp, 46006);
}

TEST(ChartHistory, OnlySpeedsTakeTheUnitFactor) {
    ChartHistory h;
    h.Add(Cycle(100, 50, 3), kBothDirections, 46000.5);
    // Only speed series are scaled: 100 Mbit/s at factor 0.001 is 0.1, while RTT and loss ignore
    // the factor.
    EXPECT_EQ(h.Points(ChartSeries::TcpUp, 0.001)[24], 0.1);
    EXPECT_EQ(h.Points(ChartSeries::UdpDown, 0.125)[24], 51 * 0.125);
    EXPECT_EQ(h.Points(ChartSeries::Rtt, 0.001)[24], 3);
    EXPECT_EQ(h.Points(ChartSeries::UdpUpLoss, 0.001)[24], 25);
    EXPECT_EQ(h.Values(ChartSeries::TcpUp)[24], 100);  // kept in Mbit/s
}

TEST(ChartModel, MetricsShowTheirSeriesInOrder) {
    using S = ChartSeries;
    EXPECT_EQ(MetricSeries(0), (std::vector<S>{S::TcpUp, S::TcpDown, S::UdpUp, S::UdpDown}));
    EXPECT_EQ(MetricSeries(1), (std::vector<S>{S::UdpUpLoss, S::UdpDownLoss}));
    EXPECT_EQ(MetricSeries(2), (std::vector<S>{S::Rtt, S::Blank}));
    EXPECT_EQ(MetricSeries(3), (std::vector<S>{S::JitterUp, S::JitterDown}));
    EXPECT_TRUE(MetricSeries(4).empty());
    EXPECT_TRUE(MetricSeries(-1).empty());
    EXPECT_STREQ(ChartSeriesTitle(S::Blank), " ");
    EXPECT_STREQ(ChartSeriesTitle(S::JitterDown), "Jitter Down");
}

TEST(ChartModel, PalettesOfBothAppearances) {
    EXPECT_EQ(SeriesColor(ChartSeries::TcpUp, false), 0xFF4466A3u);
    EXPECT_EQ(SeriesColor(ChartSeries::TcpUp, true), 0xFF6AA8F4u);
    EXPECT_EQ(SeriesColor(ChartSeries::Rtt, false), 0xFFF20009u);
    EXPECT_EQ(SeriesColor(ChartSeries::Rtt, true), 0xFFFFFFFFu);
    EXPECT_EQ(SeriesColor(ChartSeries::JitterUp, true), 0xFFFF941Fu);
    EXPECT_EQ(SeriesColor(ChartSeries::JitterDown, false), 0xFF1F94FFu);
}

bool IsRoundStep(double step) {
    // Scales the step into 1..10 by its power of ten; a round step then has a mantissa of 1, 2, 5
    // or 10.
    const double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (std::abs(mantissa - m) < 1e-9) return true;
    return false;
}

TEST(ChartModel, AxisRangeHasRoundTicksAroundTheData) {
    struct Case {
        double lo, hi;
        bool zero;
        double wantMin, wantMax;
    };
    // Each case gives the data low and high, whether the axis is zero-based, and the expected axis
    // ends. For -3..7 zero-based, ten steps of 1 are too many, so the step is 2, giving -4..8.
    const Case cases[] = {
        {0, 943.7, true, 0, 1000},
        {812, 943.7, true, 0, 1000},
        {812, 943.7, false, 800, 950},
        {0.012, 0.019, false, 0.012, 0.02},
        {5, 5, true, 0, 5},
        {5, 5, false, 2, 8},
        {0, 0, true, 0, 0.5},
        {0, 0, false, 0, 0.5},  // every figure is at least 0: no span below it
        {-3, 7, true, -4, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << ".." << c.hi << (c.zero ? " zero-based" : ""));
        const AxisRange r = NiceAxisRange(c.lo, c.hi, c.zero);
        // In every case the axis covers the data, has 2 to 7 ticks (at most 6 steps by default),
        // uses a round step, and starts on a step boundary.
        EXPECT_LE(r.min, c.lo + 1e-12);
        EXPECT_GE(r.max, c.hi - 1e-12);
        EXPECT_LT(r.min, r.max);
        EXPECT_GE(r.tickCount, 2);
        EXPECT_LE(r.tickCount, 7);
        EXPECT_TRUE(IsRoundStep(r.step())) << r.step();
        EXPECT_NEAR(std::remainder(r.min, r.step()), 0, 1e-9);
        EXPECT_NEAR(r.min, c.wantMin, 1e-9);
        EXPECT_NEAR(r.max, c.wantMax, 1e-9);
        if (c.zero && c.lo >= 0) {
            EXPECT_EQ(r.min, 0);
        }
    }
    // Infinite, reversed bounds are what a scan over no values leaves behind; they must still give
    // a span that starts at 0.
    const AxisRange nothing = NiceAxisRange(INFINITY, -INFINITY, false);  // no series shown
    EXPECT_LT(nothing.min, nothing.max);
    EXPECT_EQ(nothing.min, 0);
}

TEST(ChartModel, HintStaysInsideTheWindow) {
    struct Case {
        int x, y, w, h, ww, wh, wantX, wantY;
    };
    // Each case is anchor, hint size, window size and wanted corner. For example, 780 + 80 passes
    // 800, so x becomes 800 - 80 = 720. A 900-wide hint is pulled below 0 and clamped back to 0.
    const Case cases[] = {
        {100, 50, 80, 40, 800, 600, 100, 50},    // room enough
        {780, 50, 80, 40, 800, 600, 720, 50},    // right edge
        {100, 590, 80, 40, 800, 600, 100, 560},  // bottom edge
        {790, 595, 80, 40, 800, 600, 720, 560},  // both
        {10, 10, 900, 700, 800, 600, 0, 0},      // larger than the window: never negative
    };
    for (const Case& c : cases) {
        const HintPlace p = PlaceHint(c.x, c.y, c.w, c.h, c.ww, c.wh);
        EXPECT_EQ(p.x, c.wantX) << c.x << "," << c.y;
        EXPECT_EQ(p.y, c.wantY) << c.x << "," << c.y;
    }
}

TEST(ChartModel, SlotOfAnAxisValue) {
    // Values round to the nearest slot: -0.4 still lands on 0, while -0.6 and 24.6 fall outside
    // 0..24.
    EXPECT_EQ(SlotAtAxisValue(23.4), 23);
    EXPECT_EQ(SlotAtAxisValue(23.6), 24);
    EXPECT_EQ(SlotAtAxisValue(-0.4), 0);
    EXPECT_EQ(SlotAtAxisValue(-0.6), -1);
    EXPECT_EQ(SlotAtAxisValue(24.6), -1);
    EXPECT_EQ(SlotAtAxisValue(NAN), -1);
}

}  // namespace
}  // namespace kv
