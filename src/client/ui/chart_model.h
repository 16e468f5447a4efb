// What the results chart shows, without a widget: the history of the last 25 cycles with the nine value
// arrays drawn from it, which series each metric shows, the colours of both appearances, the value axis
// with round ticks and the place of the hint. Main thread only; no Qt widgets.
#pragma once

#include <array>
#include <vector>

#include "common/protocol.h"
#include "common/result_texts.h"
#include "desktop/colors.h"

namespace kv {

inline constexpr int kChartSlots = 25;  // index 0 the oldest cycle, 24 the newest

// The ten series in the chart's order. Blank has a title of one blank and is never filled: it keeps the
// legend of the round-trip metric two entries long, as the other metrics are.
enum class ChartSeries {
    TcpUp,
    TcpDown,
    UdpUp,
    UdpDown,
    UdpUpLoss,
    UdpDownLoss,
    Rtt,
    Blank,
    JitterUp,
    JitterDown
};
inline constexpr int kChartSeriesCount = 10;

// "TCP Up", ..., " " for Blank.
const char* ChartSeriesTitle(ChartSeries series);
// The four speed series are shown in the chosen unit; loss (percent), RTT and jitter (ms) are not.
bool IsSpeedSeries(ChartSeries series);

// The metric box's items in order.
enum class ChartMetric { Throughput = 0, Loss = 1, RoundTrip = 2, Jitter = 3 };
// The series a metric shows; empty for an index outside 0..3.
std::vector<ChartSeries> MetricSeries(int metricIndex);

// Test directions as the protocol box gives them.
enum ChartDirection { kBothDirections = 0, kTcpOnly = 1, kUdpOnly = 2 };

class ChartHistory {
  public:
    // The cycle's record as the newest sample, stamped `localNow`. The series that the direction skips
    // keep their earlier values.
    void Add(const TThroughputData& record, int direction, double localNow);
    void Clear();

    const TChartSample& Sample(int slot) const { return samples_.at(slot); }
    bool HasSample(int slot) const {
        return slot >= 0 && slot < kChartSlots && samples_[slot].TimeStamp != 0;
    }
    // The values in base units (Mbit/s, percent, ms); all 0 for Blank.
    const std::array<double, kChartSlots>& Values(ChartSeries series) const;
    // What the series draws: speeds multiplied by `factor` (the unit's, against Mbit/s).
    std::array<double, kChartSlots> Points(ChartSeries series, double factor) const;

  private:
    std::array<TChartSample, kChartSlots> samples_{};
    std::array<std::array<double, kChartSlots>, kChartSeriesCount> values_{};
};

// The colour of a series (Blank takes the RTT one; it draws nothing).
Argb SeriesColor(ChartSeries series, bool dark);

// The value axis: from `min` to `max` in `tickCount` - 1 equal steps of a round size (1, 2 or 5 times a
// power of ten). Zero-based starts at 0 (or below, for negative data); otherwise at the data minimum,
// rounded down to a step. A flat or empty range still gets a visible span.
struct AxisRange {
    double min = 0;
    double max = 1;
    int tickCount = 2;
    double step() const { return tickCount > 1 ? (max - min) / (tickCount - 1) : max - min; }
};
AxisRange NiceAxisRange(double dataMin, double dataMax, bool zeroBased, int maxSteps = 6);

// Where the hint's top left goes, in window coordinates: `anchor` (the mouse point moved by 16 and 20
// pixels), moved left and up so that a hint of `size` ends inside a window of `window`, never below 0.
struct HintPlace {
    int x = 0;
    int y = 0;
};
HintPlace PlaceHint(int anchorX, int anchorY, int width, int height, int windowWidth, int windowHeight);
inline constexpr int kHintOffsetX = 16;
inline constexpr int kHintOffsetY = 20;

// The history slot under an axis value (rounded to the nearest slot), or -1 outside 0..24.
int SlotAtAxisValue(double value);

}  // namespace kv
