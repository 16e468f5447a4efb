/*
 * Holds what the chart shows, apart from any widget. A rolling window of kChartSlots cycles keeps
 * one value array per series beside an array of the raw samples. Lookup tables give the titles,
 * the colours and the series that each metric item shows. Each Add shifts the arrays it touches
 * one slot toward index 0 and writes at the last slot. NiceAxisRange, PlaceHint and
 * SlotAtAxisValue are pure helpers the view uses for its axis, its hint and mouse positions.
 */
#include "client/ui/chart_model.h"

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

constexpr std::array<const char*, kChartSeriesCount> kTitles = {
    "TCP Up",        "TCP Down", "UDP Up", "UDP Down",  "UDP Up Loss",
    "UDP Down Loss", "RTT",      " ",      "Jitter Up", "Jitter Down"};

// Light and dark colours in series order; Blank repeats RTT.
constexpr std::array<Argb, kChartSeriesCount> kLight = {0xFF4466A3, 0xFFF39C35, 0xFF01BFFF, 0xFFDF668B,
                                                        0xFFAE007C, 0xFF1D7B63, 0xFFF20009, 0xFFF20009,
                                                        0xFFFF941F, 0xFF1F94FF};
constexpr std::array<Argb, kChartSeriesCount> kDark = {0xFF6AA8F4, 0xFF5FEC1B, 0xFFA720E9, 0xFFFAEC1B,
                                                       0xFFFC4046, 0xFF61FDD9, 0xFFFFFFFF, 0xFFFFFFFF,
                                                       0xFFFF941F, 0xFF1F94FF};

int Index(ChartSeries s) {
    return static_cast<int>(s);
}

template <typename T>
void ShiftIn(std::array<T, kChartSlots>& items, const T& newest) {
    // Drops slot 0 and moves the rest down one, so the newest value lands at the back. After
    // adding 1, 2 and 3, slots 22, 23 and 24 hold 1, 2 and 3.
    std::move(items.begin() + 1, items.end(), items.begin());
    items.back() = newest;
}

}  // namespace

const char* ChartSeriesTitle(ChartSeries series) {
    return kTitles.at(Index(series));
}

bool IsSpeedSeries(ChartSeries series) {
    return Index(series) <= Index(ChartSeries::UdpDown);
}

std::vector<ChartSeries> MetricSeries(int metricIndex) {
    using S = ChartSeries;
    switch (metricIndex) {
        case 0:
            return {S::TcpUp, S::TcpDown, S::UdpUp, S::UdpDown};
        case 1:
            return {S::UdpUpLoss, S::UdpDownLoss};
        case 2:
            return {S::Rtt, S::Blank};
        case 3:
            return {S::JitterUp, S::JitterDown};
        default:
            return {};
    }
}

void ChartHistory::Add(const TThroughputData& r, int direction, double localNow) {
    // The sample is shifted in every time, but a series only when the direction measured it. A
    // skipped series keeps its values in place, so its slots no longer match samples_ one to one.
    // Blank is never written and stays 0.
    ShiftIn(samples_, TChartSample{localNow, r, direction != kUdpOnly, direction != kTcpOnly});
    auto put = [this](ChartSeries s, double v) { ShiftIn(values_[Index(s)], v); };
    if (direction != kUdpOnly) {
        put(ChartSeries::TcpUp, r.TCP_Upstream);
        put(ChartSeries::TcpDown, r.TCP_Downstream);
    }
    if (direction != kTcpOnly) {
        put(ChartSeries::UdpUp, r.UDP_Upstream);
        put(ChartSeries::UdpDown, r.UDP_Downstream);
        // Loss arrives as a fraction and is kept as a percent: 0.25 becomes 25.
        put(ChartSeries::UdpUpLoss, r.UDP_Upstream_Loss * 100);
        put(ChartSeries::UdpDownLoss, r.UDP_Downstream_Loss * 100);
        put(ChartSeries::JitterUp, r.JitterDataUp.Method_RFC3550);
        put(ChartSeries::JitterDown, r.JitterDataDown.Method_RFC3550);
    }
    put(ChartSeries::Rtt, r.RoundTrip);
}

void ChartHistory::Clear() {
    // Zeroed samples have TimeStamp 0, which HasSample reads as empty.
    samples_ = {};
    values_ = {};
}

const std::array<double, kChartSlots>& ChartHistory::Values(ChartSeries series) const {
    return values_.at(Index(series));
}

std::array<double, kChartSlots> ChartHistory::Points(ChartSeries series, double factor) const {
    std::array<double, kChartSlots> points = Values(series);
    if (IsSpeedSeries(series))
        for (double& v : points) v *= factor;
    return points;
}

Argb SeriesColor(ChartSeries series, bool dark) {
    return (dark ? kDark : kLight).at(Index(series));
}

AxisRange NiceAxisRange(double dataMin, double dataMax, bool zeroBased, int maxSteps) {
    // Non-finite or reversed bounds, such as INFINITY and -INFINITY when no value was seen, are
    // treated as one line at 0.
    if (!std::isfinite(dataMin) || !std::isfinite(dataMax) || dataMin > dataMax) dataMin = dataMax = 0;
    maxSteps = std::max(1, maxSteps);
    double lo = zeroBased ? std::min(0.0, dataMin) : dataMin;
    double hi = dataMax;
    if (hi - lo <= 0) {
        // A flat line sits in the middle of a span of its own size; a line at 0 (or no line at all) at the
        // bottom of a span of 0.5: no figure of the chart is ever below 0.
        const double half = lo == 0 ? 0.5 : std::abs(lo) * 0.5;
        hi = lo + half;
        lo = ((zeroBased && lo >= 0) || lo == 0) ? std::min(0.0, lo) : lo - half;
    }
    // Picks the smallest of 1, 2, 5 or 10 times the power of ten below the raw step that spans
    // lo..hi in at most maxSteps. For 812..943.7, not zero-based: raw is 21.95 and power is 10. A
    // step of 10 needs 14 steps, 20 needs 8 and 50 needs 3, so the step is 50.
    const double raw = (hi - lo) / maxSteps;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power * 10;
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        const double s = m * power;
        if (std::ceil(hi / s - 1e-9) - std::floor(lo / s + 1e-9) <= maxSteps) {
            step = s;
            break;
        }
    }
    AxisRange range;
    // first and last are whole step counts, and last is at least first + 1, so there are always
    // two ticks. The example gives 16 and 19, which is 800..950 with 4 ticks.
    const double first = std::floor(lo / step + 1e-9);
    const double last = std::max(first + 1, std::ceil(hi / step - 1e-9));
    range.min = first * step;
    range.max = last * step;
    range.tickCount = static_cast<int>(last - first) + 1;
    return range;
}

HintPlace PlaceHint(int anchorX, int anchorY, int width, int height, int windowWidth, int windowHeight) {
    HintPlace p{anchorX, anchorY};
    if (p.x + width > windowWidth) p.x = windowWidth - width;
    if (p.y + height > windowHeight) p.y = windowHeight - height;
    p.x = std::max(0, p.x);
    p.y = std::max(0, p.y);
    return p;
}

int SlotAtAxisValue(double value) {
    if (!std::isfinite(value)) return -1;
    const double slot = std::round(value);
    return slot < 0 || slot > kChartSlots - 1 ? -1 : static_cast<int>(slot);
}

}  // namespace kv
