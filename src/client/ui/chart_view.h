// The results chart: ten line series over the last 25 cycles, the metric and unit they are shown in, the
// value axis with round ticks, the 2D and 3D looks and the hint that describes the cycle under the mouse.
//
// Qt Charts draws no 3D: the 3D look is a depth effect of our own, a wide translucent shadow of every
// shown line set back behind it, with thin lines in front (1 pixel in 3D, 4 in 2D). Qt Charts does not
// rescale by itself either: every fill sets the value axis from the shown series.
//
// Main thread only. The hint is a child of the chart's window, made on first use, as is its timer.
#pragma once

#include <QChartView>
#include <QFont>
#include <array>
#include <functional>

#include "client/ui/chart_model.h"

class QLabel;
class QFrame;
class QLineSeries;
class QValueAxis;
class QTimer;

namespace kv {

// "Throughput, Mbit/s", "UDP Packet Loss, %", "Round-trip Time, ms", "Jitter, ms" for metric 0..3 and
// speed unit 0..5.
QString ChartImageTitle(int metric, int unitIndex);

class ResultsChart : public QChartView {
    Q_OBJECT
  public:
    static constexpr int kHintTimerMs = 100;
    static constexpr int kLineWidth2D = 4;
    static constexpr int kLineWidth3D = 1;

    explicit ResultsChart(QWidget* parent = nullptr);
    ~ResultsChart() override;

    // The clock of the samples' time stamps (local date-time); the system's by default.
    void SetClock(std::function<double()> localNow) { localNow_ = std::move(localNow); }

    // A finished cycle of a session in `direction` (0 both, 1 TCP only, 2 UDP only) becomes the newest
    // sample; nothing happens while the window is not shown.
    void AddCycle(const TThroughputData& record, int direction);
    // Refills the series from the history (after a unit or axis change).
    void Redraw();
    void ClearChartData();

    // Speed unit 0..5; hides the hint and redraws, adding no sample.
    void SetUnit(int unitIndex);
    int Unit() const { return unit_; }
    // The metric box's index: which series (and legend entries) are shown.
    void SetMetric(int metricIndex);
    int Metric() const { return metric_; }
    // Sets the view from the switch's state, so the two can never disagree.
    void SetView3D(bool on);
    bool View3D() const { return view3D_; }
    void SetZeroBased(bool on);
    bool ZeroBased() const { return zeroBased_; }
    // Series palette, axis, legend and hint colours of the appearance; the legend frame takes the accent.
    void ApplyStyle(bool dark, Argb accent);
    bool Dark() const { return dark_; }
    // The hint's font follows the results text's: one pixel smaller.
    void SetResultsFont(const QFont& font) { resultsFont_ = font; }

    const ChartHistory& History() const { return history_; }
    QLineSeries* Series(ChartSeries series) const { return series_[static_cast<int>(series)]; }
    QLineSeries* Shadow(ChartSeries series) const { return shadows_[static_cast<int>(series)]; }
    QValueAxis* ValueAxis() const { return axisY_; }
    QValueAxis* SlotAxis() const { return axisX_; }

    // Hint handling at a point of the chart (view coordinates). Force rebuilds it for the same slot.
    void ShowChartHint(bool force, QPointF point);
    void HideChartHint();
    bool IsInChartPlotArea(QPointF point) const;
    QFrame* Hint() const { return hint_; }
    QLabel* HintLabel() const { return hintLabel_; }
    QTimer* HintTimer() const { return hintTimer_; }
    int ShownSlot() const { return shownSlot_; }

    // The chart on the appearance's image background under a title naming its metric and unit
    // (ChartImageTitle), so that a saved or copied image says what it shows.
    QImage RenderImage() const;

  protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void FillSeries();
    void UpdateAxis();
    void UpdateShadows();
    void UpdateSeriesLineWidth();
    void CreateChartHint();
    void ChartHintTimerTimer();
    void StyleHint();

    ChartHistory history_;
    std::array<QLineSeries*, kChartSeriesCount> series_{};
    std::array<QLineSeries*, kChartSeriesCount> shadows_{};
    QValueAxis* axisX_ = nullptr;
    QValueAxis* axisY_ = nullptr;
    std::function<double()> localNow_;
    int unit_ = 1;
    double factor_ = 1;
    int metric_ = 0;
    bool view3D_ = false;
    bool zeroBased_ = true;
    bool dark_ = false;
    QFont resultsFont_;

    QFrame* hint_ = nullptr;
    QLabel* hintLabel_ = nullptr;
    QTimer* hintTimer_ = nullptr;
    int shownSlot_ = -1;
    QPointF lastMouse_;
};

}  // namespace kv
