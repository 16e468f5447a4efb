/*
 * Draws the chart history as a Qt Charts line chart and lets the user read, restyle and export it.
 * The constructor builds a slot axis with hidden labels, a value axis, and two parallel sets of
 * ten line series, with the shadows beneath the lines. FillSeries is the common refresh: it copies
 * ChartHistory points into the lines, fits the value axis to the shown metric, then offsets the
 * shadows from the lines using that axis. The setters for unit, metric, 3D and zero base change
 * one field and rerun all or part of it. Mouse moves drive a floating hint parented to the window,
 * and RenderImage paints the scene under a title band.
 */
#include "client/ui/chart_view.h"

#include <QChart>
#include <QCursor>
#include <QFontMetrics>
#include <QFrame>
#include <QGraphicsScene>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QTimer>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "common/date_time.h"
#include "common/speed_units.h"
#include "desktop/appearance.h"
#include "desktop/fonts.h"
#include "desktop/form_patcher.h"

namespace kv {

namespace {

// How far the 3D shadow sits behind its line: a third of a slot to the right, a twentieth of the axis
// span down, in a band of this width and opacity.
constexpr double kShadowSlots = 0.3;
constexpr double kShadowDrop = 0.05;
constexpr int kShadowWidth = 5;
constexpr int kShadowAlpha = 0x40;

constexpr Argb kImageDark = 0xFF363433;
constexpr Argb kImageLight = 0xFFD8D8D8;
constexpr Argb kLegendDark = 0xFF777777, kLegendLight = 0xFFFFFFFF;
constexpr Argb kLegendTextDark = 0xFFEEEBEB, kLegendTextLight = 0xFF000000;
constexpr Argb kAxisTextDark = 0xFFFFFFFF, kAxisTextLight = 0xFF000000;
constexpr Argb kHintFillDark = 0xFF565656, kHintStrokeDark = 0xFF484748;
constexpr Argb kHintFillLight = 0xFFFDFDFD, kHintStrokeLight = 0xFF8A8A8A;

// HexArgb gives the #AARRGGBB form that the hint's style sheet receives.
QString ColorCss(Argb c) {
    return ToQColor(c).name(QColor::HexArgb);
}

ChartSeries SeriesAt(int i) {
    return static_cast<ChartSeries>(i);
}

}  // namespace

ResultsChart::ResultsChart(QWidget* parent)
    // Given its chart at construction: a view made without one makes its own, which setChart() would
    // release without deleting.
    : QChartView(new QChart, parent), localNow_([] { return LocalDateTimeNow(); }) {
    // Kept for the hint, which StyleHint draws one size smaller.
    QFont font = MonospacedFont(12);
    font.setBold(true);
    resultsFont_ = font;

    QChart* chart = this->chart();  // owned by the view
    chart->setTitle(QString());
    chart->setBackgroundVisible(false);
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->setAlignment(Qt::AlignBottom);

    // Slots 0..24 on an axis with hidden labels and one tick per slot, so x values are slot
    // numbers.
    axisX_ = new QValueAxis(chart);
    axisX_->setRange(0, kChartSlots - 1);
    axisX_->setLabelsVisible(false);
    axisX_->setTickCount(kChartSlots);
    axisX_->setGridLineVisible(false);
    axisY_ = new QValueAxis(chart);
    axisY_->setLabelFormat("%g");
    chart->addAxis(axisX_, Qt::AlignBottom);
    chart->addAxis(axisY_, Qt::AlignLeft);

    // Shadows first, so that every line is drawn over them.
    for (auto* list : {&shadows_, &series_}) {
        for (int i = 0; i < kChartSeriesCount; ++i) {
            auto* s = new QLineSeries(chart);
            s->setName(QString::fromUtf8(ChartSeriesTitle(SeriesAt(i))));
            chart->addSeries(s);
            s->attachAxis(axisX_);
            s->attachAxis(axisY_);
            (*list)[i] = s;
        }
    }
    // Shadows carry the same titles as their lines; hiding their markers keeps the legend to one
    // entry per series.
    for (QLineSeries* s : shadows_)
        for (QLegendMarker* m : chart->legend()->markers(s)) m->setVisible(false);

    setRenderHint(QPainter::Antialiasing);
    setFrameShape(QFrame::NoFrame);
    setStyleSheet("QGraphicsView { background: transparent; }");
    // Tracking is set on both the view and its viewport, so mouseMoveEvent arrives without a
    // pressed button and the hint can follow the pointer.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setRubberBand(QChartView::NoRubberBand);

    // Style, visibility and widths are all set before the first fill, so the initial draw already
    // shows metric 0 in the current appearance.
    ApplyStyle(CurrentAppearance().CurrentDarkMode, CurrentAppearance().CurrentAccentColor);
    SetMetric(0);
    UpdateSeriesLineWidth();
    FillSeries();
}

ResultsChart::~ResultsChart() = default;

void ResultsChart::AddCycle(const TThroughputData& record, int direction) {
    const QWidget* w = window();
    // Cycles that arrive while the window is hidden are dropped from the history itself, not just
    // from the display.
    if (w == nullptr || !w->isVisible()) return;
    history_.Add(record, direction, localNow_());
    FillSeries();
}

void ResultsChart::Redraw() {
    FillSeries();
}

void ResultsChart::ClearChartData() {
    HideChartHint();
    history_.Clear();
    FillSeries();
}

void ResultsChart::FillSeries() {
    for (int i = 0; i < kChartSeriesCount; ++i) {
        const ChartSeries s = SeriesAt(i);
        // Blank is given no points, so it draws nothing.
        if (s == ChartSeries::Blank) continue;
        const auto values = history_.Points(s, factor_);
        QList<QPointF> points;
        points.reserve(kChartSlots);
        for (int x = 0; x < kChartSlots; ++x) points.append(QPointF(x, values[x]));
        series_[i]->replace(points);
    }
    // The axis is updated before the shadows because the shadow drop is taken from the new axis
    // span.
    UpdateAxis();
    UpdateShadows();
    // The sample under the mouse may be another one now.
    if (hint_ != nullptr && hint_->isVisible()) ShowChartHint(true, lastMouse_);
}

void ResultsChart::UpdateAxis() {
    // Only the current metric's series count, in display units. If none contribute, the infinite
    // bounds make NiceAxisRange fall back to 0..0.5.
    double lo = INFINITY, hi = -INFINITY;
    for (ChartSeries s : MetricSeries(metric_)) {
        if (s == ChartSeries::Blank) continue;
        for (double v : history_.Points(s, factor_)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    const AxisRange r = NiceAxisRange(lo, hi, zeroBased_);
    axisY_->setRange(r.min, r.max);
    axisY_->setTickCount(r.tickCount);
}

void ResultsChart::UpdateShadows() {
    // For an axis of 0..1000 the drop is 50, so each shadow point sits 0.3 of a slot to the right
    // of its line point and 50 below it.
    const double drop = (axisY_->max() - axisY_->min()) * kShadowDrop;
    for (int i = 0; i < kChartSeriesCount; ++i) {
        QLineSeries* shadow = shadows_[i];
        // Shadows show only in 3D mode and under a visible, real series; a hidden shadow is
        // emptied so it keeps no stale points.
        shadow->setVisible(view3D_ && series_[i]->isVisible() && SeriesAt(i) != ChartSeries::Blank);
        if (!shadow->isVisible()) {
            shadow->clear();
            continue;
        }
        QList<QPointF> points = series_[i]->points();
        for (QPointF& p : points) p += QPointF(kShadowSlots, -drop);
        shadow->replace(points);
    }
    // Done after every pass so that no visibility change above leaves a shadow in the legend.
    for (QLineSeries* s : shadows_)
        for (QLegendMarker* m : chart()->legend()->markers(s)) m->setVisible(false);
}

void ResultsChart::UpdateSeriesLineWidth() {
    for (int i = 0; i < kChartSeriesCount; ++i) {
        QPen pen = series_[i]->pen();
        pen.setWidth(view3D_ ? kLineWidth3D : kLineWidth2D);
        series_[i]->setPen(pen);
        // The shadow colour depends on dark_, so this must run after dark_ changes, as ApplyStyle
        // does.
        QColor shade = ToQColor(SeriesColor(SeriesAt(i), dark_));
        shade.setAlpha(kShadowAlpha);
        QPen shadowPen(shade);
        shadowPen.setWidth(kShadowWidth);
        shadows_[i]->setPen(shadowPen);
    }
}

void ResultsChart::SetUnit(int unitIndex) {
    HideChartHint();
    unit_ = unitIndex;
    // The factor converts Mbit/s to the chosen unit; ChartHistory::Points applies it only to speed
    // series.
    factor_ = GetSpeedUnitInfo(unitIndex).factor;
    FillSeries();
}

void ResultsChart::SetMetric(int metricIndex) {
    HideChartHint();
    const std::vector<ChartSeries> shown = MetricSeries(metricIndex);
    // An index outside 0..3 changes nothing except hiding the hint.
    if (shown.empty()) return;
    metric_ = metricIndex;
    for (int i = 0; i < kChartSeriesCount; ++i) {
        const bool visible = std::find(shown.begin(), shown.end(), SeriesAt(i)) != shown.end();
        series_[i]->setVisible(visible);
        for (QLegendMarker* m : chart()->legend()->markers(series_[i])) m->setVisible(visible);
    }
    // The points are unchanged, so only the axis and the shadows are redone, not a full
    // FillSeries.
    UpdateAxis();
    UpdateShadows();
}

void ResultsChart::SetView3D(bool on) {
    view3D_ = on;
    UpdateSeriesLineWidth();
    UpdateShadows();
    viewport()->update();
}

void ResultsChart::SetZeroBased(bool on) {
    zeroBased_ = on;
    FillSeries();
}

void ResultsChart::ApplyStyle(bool dark, Argb accent) {
    dark_ = dark;
    for (int i = 0; i < kChartSeriesCount; ++i) {
        QPen pen = series_[i]->pen();
        pen.setColor(ToQColor(SeriesColor(SeriesAt(i), dark)));
        series_[i]->setPen(pen);
    }
    UpdateSeriesLineWidth();
    QLegend* legend = chart()->legend();
    legend->setBackgroundVisible(true);
    legend->setBrush(ToQColor(dark ? kLegendDark : kLegendLight));
    legend->setLabelColor(ToQColor(dark ? kLegendTextDark : kLegendTextLight));
    // An accent of 0 falls back to the first reference accent.
    legend->setPen(QPen(ToQColor(accent != 0 ? accent : kReferenceAccents[0])));
    // The legend and the value axis in the window's own font, as every other control.
    legend->setFont(SystemFont(kPatchSizeDelta));
    axisY_->setLabelsFont(SystemFont(kPatchSizeDelta));
    const QColor axisText = ToQColor(dark ? kAxisTextDark : kAxisTextLight);
    axisY_->setLabelsColor(axisText);
    QColor grid = axisText;
    // Grid and axis lines use the axis text colour at a low alpha.
    grid.setAlpha(0x30);
    axisY_->setGridLineColor(grid);
    axisY_->setLinePenColor(grid);
    axisX_->setLinePenColor(grid);
    if (hint_ != nullptr) StyleHint();
}

bool ResultsChart::IsInChartPlotArea(QPointF p) const {
    const QRectF area = chart()->plotArea();
    return p.x() >= area.left() && p.x() <= area.right() && p.y() >= area.top() && p.y() <= area.bottom();
}

void ResultsChart::ShowChartHint(bool force, QPointF point) {
    // Stored before any early return, so FillSeries can show the hint again at the last pointer
    // position.
    lastMouse_ = point;
    if (!IsInChartPlotArea(point)) return HideChartHint();
    const QPointF at(std::round(point.x()), point.y());
    // All series share the two axes, so mapping through the first one gives the slot under the
    // rounded pointer position.
    const int slot = SlotAtAxisValue(chart()->mapToValue(at, series_[0]).x());
    if (slot < 0 || !history_.HasSample(slot)) return HideChartHint();
    // Moving within the same slot leaves the hint as it is, unless force asks for a refresh.
    if (slot == shownSlot_ && !force) return;

    const QString text = QString::fromStdString(FormatChartSampleHint(history_.Sample(slot), unit_));
    if (hint_ == nullptr) CreateChartHint();
    StyleHint();
    hintLabel_->setText(text);
    const QSize textSize = QFontMetrics(hintLabel_->font()).size(0, text);
    // Adds 6 pixels of padding on each side and 4 above and below. Text of 100 by 30 gives a 112
    // by 38 hint, with the label at 6,4.
    const int width = textSize.width() + 12, height = textSize.height() + 8;
    hint_->resize(width, height);
    hintLabel_->setGeometry(6, 4, width - 12, height - 8);

    QWidget* w = window();
    // The hint is a child of the window, so the offset pointer position is turned into window
    // coordinates before PlaceHint keeps the hint inside.
    const QPoint anchor = mapTo(
        w, QPoint(int(std::lround(point.x())) + kHintOffsetX, int(std::lround(point.y())) + kHintOffsetY));
    const HintPlace place = PlaceHint(anchor.x(), anchor.y(), width, height, w->width(), w->height());
    hint_->move(place.x, place.y);
    hint_->show();
    hint_->raise();
    hintTimer_->start();
    shownSlot_ = slot;
}

void ResultsChart::HideChartHint() {
    if (hint_ != nullptr) hint_->hide();
    // Resetting the slot makes the next hover show the hint again, even on the slot it just left.
    shownSlot_ = -1;
}

void ResultsChart::CreateChartHint() {
    // Parented to the window so it can extend past the chart's edges. It is mouse-transparent so
    // the chart beneath still gets the moves.
    hint_ = new QFrame(window());
    hint_->setObjectName("chartHint");
    hint_->setAttribute(Qt::WA_TransparentForMouseEvents);
    hint_->hide();
    hintLabel_ = new QLabel(hint_);
    hintLabel_->setTextFormat(Qt::PlainText);
    hintLabel_->setWordWrap(false);
    hintLabel_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    hintLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The timer keeps running once made; it acts only while the hint is up.
    hintTimer_ = new QTimer(this);
    hintTimer_->setInterval(kHintTimerMs);
    connect(hintTimer_, &QTimer::timeout, this, &ResultsChart::ChartHintTimerTimer);
}

void ResultsChart::StyleHint() {
    QFont font = resultsFont_;
    // One step smaller than the results font, in pixels or points depending on how that font is
    // sized, and never below 1.
    if (font.pixelSize() > 0)
        font.setPixelSize(std::max(1, font.pixelSize() - 1));
    else
        font.setPointSizeF(std::max(1.0, font.pointSizeF() - 1));
    hintLabel_->setFont(font);
    hint_->setStyleSheet(
        QString("QFrame#chartHint { background: %1; border: 1px solid %2; border-radius: 3px; }"
                "QLabel { color: %3; background: transparent; border: none; }")
            .arg(ColorCss(dark_ ? kHintFillDark : kHintFillLight),
                 ColorCss(dark_ ? kHintStrokeDark : kHintStrokeLight),
                 ColorCss(GetStyledTextFontColor(dark_))));
}

void ResultsChart::ChartHintTimerTimer() {
    if (hint_ == nullptr || !hint_->isVisible()) return;
    // Polled on the timer, so the hint also goes when the pointer leaves the plot area while no
    // move event reaches the chart.
    if (!IsInChartPlotArea(mapFromGlobal(QCursor::pos()))) HideChartHint();
}

void ResultsChart::mouseMoveEvent(QMouseEvent* event) {
    // The base handler still runs, so the chart view keeps its own mouse handling.
    ShowChartHint(false, event->position());
    QChartView::mouseMoveEvent(event);
}

void ResultsChart::leaveEvent(QEvent* event) {
    HideChartHint();
    QChartView::leaveEvent(event);
}

QString ChartImageTitle(int metric, int unitIndex) {
    static const char* const kMetrics[] = {"Throughput", "UDP Packet Loss", "Round-trip Time", "Jitter"};
    // An out-of-range metric is clamped: 5 gives "Jitter, ms", and -1 gives the throughput title
    // with the speed unit's name.
    const int m = std::clamp(metric, 0, 3);
    const QString unit = m == 0   ? QString::fromStdString(GetSpeedUnitName(unitIndex))
                         : m == 1 ? QStringLiteral("%")
                                  : QStringLiteral("ms");
    return QString::fromLatin1(kMetrics[m]) + QStringLiteral(", ") + unit;
}

QImage ResultsChart::RenderImage() const {
    QFont font = SystemFont(kPatchSizeDelta);
    font.setBold(true);
    // The title band is the bold font's line height plus 12 pixels, and the image is made that
    // much taller than the view.
    const int band = QFontMetrics(font).height() + 12;
    QImage image(size() + QSize(0, band), QImage::Format_ARGB32);
    image.fill(ToQColor(dark_ ? kImageDark : kImageLight));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font);
    painter.setPen(ToQColor(GetStyledTextFontColor(dark_)));
    painter.drawText(QRect(0, 0, image.width(), band), Qt::AlignCenter, ChartImageTitle(metric_, unit_));
    // The chart's scene geometry is drawn into the area below the band, at the view's size.
    scene()->render(&painter, QRectF(0, band, width(), height()), chart()->geometry());
    return image;
}

}  // namespace kv
