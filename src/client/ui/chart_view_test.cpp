/*
 * Exercises the results chart and its save and folder actions in a shown window. ChartWindow
 * builds the window, fixes the samples' clock and waits until the chart has a real plot area.
 * Tests then feed cycles through AddCycle and read back the shown series points, the value axis,
 * pens, legend markers and the hint. The image and folder tests drive ChartActions with an
 * injected clock, folder and folder dialog, and collect what it reports through the status
 * callback.
 */
#include "client/ui/chart_view.h"

#include <gtest/gtest.h>

#include <QChart>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineEdit>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <memory>

#include "client/engine/status_events.h"
#include "client/ui/chart_actions.h"
#include "desktop/fonts.h"
#include "desktop/form_patcher.h"
#include "support/qt_widget_app.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// A cycle whose upstream and downstream values match for each protocol, so either direction's
// series can be checked. The round-trip time stays 2.5 here, so the RTT series shows whether a
// unit change leaves non-speed metrics alone.
TThroughputData Cycle(double tcp, double udp) {
    TThroughputData r;
    r.TCP_Upstream = tcp;
    r.TCP_Downstream = tcp;
    r.UDP_Upstream = udp;
    r.UDP_Downstream = udp;
    r.RoundTrip = 2.5;
    return r;
}

// A shown window holding the chart.
struct ChartWindow {
    // 900 x 520 unless a test needs a smaller window to push the hint against the edges.
    explicit ChartWindow(QSize size = {900, 520}) {
        test::WidgetTestApp();
        window = std::make_unique<QWidget>();
        window->resize(size);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        chart = new ResultsChart(window.get());
        // A fixed clock keeps the samples' time stamps the same on every run.
        chart->SetClock([] { return 46370.5; });
        layout->addWidget(chart);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Plot-area coordinates are only meaningful once the chart has been laid out, so slot
        // mapping waits until the area is wider than 100 pixels, for at most five seconds.
        test::RunEventsUntil([this] { return chart->chart()->plotArea().width() > 100; }, 5s);
    }
    // The view point of a slot, halfway up the plot area.
    QPointF SlotPoint(int slot) const {
        const QRectF area = chart->chart()->plotArea();
        // The x position comes from mapping the slot number through the TcpUp series. The y
        // position is replaced below with the plot area's centre, so the point lies inside the
        // plot whatever the data values are.
        const QPointF at = chart->chart()->mapToPosition(QPointF(slot, 0), chart->Series(ChartSeries::TcpUp));
        return {at.x(), area.center().y()};
    }
    // The y values of every point of one series, with index 0 the oldest slot and index
    // kChartSlots - 1 the newest.
    std::vector<double> Ys(ChartSeries s) const {
        std::vector<double> ys;
        for (const QPointF& p : chart->Series(s)->points()) ys.push_back(p.y());
        return ys;
    }
    std::unique_ptr<QWidget> window;
    ResultsChart* chart = nullptr;
};

// The titles include a single-space entry for the Blank series. After two cycles, TcpUp holds all
// kChartSlots points, with the newest at index 24, the one before at 23, and 0 in the empty slot
// 22. Blank never receives a point.
TEST(ResultsChart, TenSeriesInOrderWithTheBlankNeverFilled) {
    ChartWindow w;
    const char* titles[] = {"TCP Up",        "TCP Down", "UDP Up", "UDP Down",  "UDP Up Loss",
                            "UDP Down Loss", "RTT",      " ",      "Jitter Up", "Jitter Down"};
    for (int i = 0; i < kChartSeriesCount; ++i) EXPECT_EQ(w.chart->Series(ChartSeries(i))->name(), titles[i]);
    w.chart->AddCycle(Cycle(100, 50), kBothDirections);
    w.chart->AddCycle(Cycle(200, 60), kBothDirections);
    EXPECT_EQ(w.chart->Series(ChartSeries::TcpUp)->count(), kChartSlots);
    EXPECT_EQ(w.chart->Series(ChartSeries::Blank)->count(), 0);
    const auto ys = w.Ys(ChartSeries::TcpUp);
    EXPECT_EQ(ys[22], 0);
    EXPECT_EQ(ys[23], 100);
    EXPECT_EQ(ys[24], 200);
}

TEST(ResultsChart, NothingIsAddedWhileTheWindowIsHidden) {
    ChartWindow w;
    // AddCycle ignores cycles while the window is hidden, so slot 24 is still empty afterwards.
    w.window->hide();
    w.chart->AddCycle(Cycle(100, 50), kBothDirections);
    EXPECT_FALSE(w.chart->History().HasSample(24));
}

TEST(ResultsChart, UdpOnlyCycleLeavesTheTcpSeriesAlone) {
    ChartWindow w;
    w.chart->AddCycle(Cycle(100, 50), kBothDirections);
    // After the UDP-only cycle, the UDP lines move: 50 goes to slot 23 and 70 to slot 24. The TCP
    // line still reads 100 at slot 24 and 0 at slot 23, and the new sample records no TCP value.
    w.chart->AddCycle(Cycle(999, 70), kUdpOnly);
    EXPECT_EQ(w.Ys(ChartSeries::TcpUp)[24], 100);
    EXPECT_EQ(w.Ys(ChartSeries::TcpUp)[23], 0);
    EXPECT_EQ(w.Ys(ChartSeries::UdpUp)[24], 70);
    EXPECT_EQ(w.Ys(ChartSeries::UdpUp)[23], 50);
    EXPECT_FALSE(w.chart->History().Sample(24).HasTCP);
}

TEST(ResultsChart, UnitChangeRescalesTheSpeedsWithoutAddingAPoint) {
    ChartWindow w;
    w.chart->AddCycle(Cycle(100, 50), kBothDirections);
    // Worked example from the default Mbit/s: 100 becomes 0.1 Gbit/s, and later 100 / 8 = 12.5
    // MByte/s. RTT stays at 2.5, and the axis maximum moves down to lie between 0.1 and 1.
    w.chart->SetUnit(0);  // Gbit/s
    EXPECT_DOUBLE_EQ(w.Ys(ChartSeries::TcpUp)[24], 0.1);
    EXPECT_EQ(w.Ys(ChartSeries::TcpUp)[23], 0);
    EXPECT_EQ(w.Ys(ChartSeries::Rtt)[24], 2.5);
    EXPECT_LE(w.chart->ValueAxis()->max(), 1);  // the axis followed
    EXPECT_GE(w.chart->ValueAxis()->max(), 0.1);
    w.chart->SetUnit(4);  // MByte/s
    EXPECT_DOUBLE_EQ(w.Ys(ChartSeries::TcpUp)[24], 12.5);
    // The unit change only redraws the history, so no sample appears in slot 23.
    EXPECT_FALSE(w.chart->History().HasSample(23));
}

TEST(ResultsChart, ZeroBasedAxisOrFromTheDataMinimum) {
    ChartWindow w;
    // Twenty-five cycles of 900 through 924 fill every slot.
    for (int i = 0; i < kChartSlots; ++i) w.chart->AddCycle(Cycle(900 + i, 900 + i), kBothDirections);
    EXPECT_EQ(w.chart->ValueAxis()->min(), 0);
    EXPECT_GE(w.chart->ValueAxis()->max(), 924);
    // Without zero basing, the minimum must fall in (800, 900] and the maximum reach at least 924,
    // with no more than seven round ticks.
    w.chart->SetZeroBased(false);
    EXPECT_GT(w.chart->ValueAxis()->min(), 800);
    EXPECT_LE(w.chart->ValueAxis()->min(), 900);
    EXPECT_GE(w.chart->ValueAxis()->max(), 924);
    EXPECT_LE(w.chart->ValueAxis()->tickCount(), 7);
}

TEST(ResultsChart, MetricShowsItsSeriesAndLegendEntries) {
    ChartWindow w;
    w.chart->SetMetric(2);
    QLegend* legend = w.chart->chart()->legend();
    for (int i = 0; i < kChartSeriesCount; ++i) {
        // Metric 2 shows only the RTT series and the Blank series, and the legend markers follow
        // the same rule.
        const bool shown = i == int(ChartSeries::Rtt) || i == int(ChartSeries::Blank);
        EXPECT_EQ(w.chart->Series(ChartSeries(i))->isVisible(), shown) << i;
        EXPECT_EQ(legend->markers(w.chart->Series(ChartSeries(i))).first()->isVisible(), shown) << i;
    }
    // An index that is not an item of the metric box is ignored, so the metric stays at 2.
    w.chart->SetMetric(7);  // not an item: nothing changes
    EXPECT_EQ(w.chart->Metric(), 2);
}

TEST(ResultsChart, ThreeDIsSetFromTheSwitchWithThinLinesAndShadows) {
    ChartWindow w;
    w.chart->AddCycle(Cycle(100, 50), kBothDirections);
    w.chart->SetView3D(true);
    // Calling this twice must leave 3D on, because the switch sets the view rather than toggling
    // it.
    w.chart->SetView3D(true);  // set, never toggled
    EXPECT_TRUE(w.chart->View3D());
    EXPECT_EQ(w.chart->Series(ChartSeries::TcpUp)->pen().width(), ResultsChart::kLineWidth3D);
    EXPECT_TRUE(w.chart->Shadow(ChartSeries::TcpUp)->isVisible());
    // Only the shown metric's lines get shadows, and with metric 0 the RTT line is hidden.
    EXPECT_FALSE(w.chart->Shadow(ChartSeries::Rtt)->isVisible());  // not on this metric
    // The shadow copies the series point for point.
    EXPECT_EQ(w.chart->Shadow(ChartSeries::TcpUp)->count(), kChartSlots);
    w.chart->SetView3D(false);
    EXPECT_EQ(w.chart->Series(ChartSeries::TcpUp)->pen().width(), ResultsChart::kLineWidth2D);
    EXPECT_FALSE(w.chart->Shadow(ChartSeries::TcpUp)->isVisible());
}

TEST(ResultsChart, PaletteFollowsTheAppearance) {
    ChartWindow w;
    // The same accent is used in both calls, so only the dark flag can change the UdpDown colour.
    w.chart->ApplyStyle(true, 0xFFE0383E);
    EXPECT_EQ(w.chart->Series(ChartSeries::UdpDown)->pen().color(), QColor(0xFA, 0xEC, 0x1B));
    w.chart->ApplyStyle(false, 0xFFE0383E);
    EXPECT_EQ(w.chart->Series(ChartSeries::UdpDown)->pen().color(), QColor(0xDF, 0x66, 0x8B));
}

TEST(ResultsChart, LegendAndValueAxisUseTheWindowsFont) {
    ChartWindow w;
    // The font the window's controls are patched to. Both appearances must keep the legend and
    // vertical axes at this family and pixel size.
    const QFont font = SystemFont(kPatchSizeDelta);
    for (const bool dark : {false, true}) {
        w.chart->ApplyStyle(dark, 0);
        EXPECT_EQ(w.chart->chart()->legend()->font().family(), font.family()) << dark;
        EXPECT_EQ(w.chart->chart()->legend()->font().pixelSize(), font.pixelSize()) << dark;
        for (QAbstractAxis* axis : w.chart->chart()->axes(Qt::Vertical)) {
            EXPECT_EQ(axis->labelsFont().family(), font.family()) << dark;
            EXPECT_EQ(axis->labelsFont().pixelSize(), font.pixelSize()) << dark;
        }
    }
}

TEST(ResultsChart, HintOnlyOverAFilledSlot) {
    ChartWindow w;
    w.chart->AddCycle(Cycle(100, 50), kBothDirections);
    w.chart->AddCycle(Cycle(200, 60), kBothDirections);
    // Slot 10 has no sample, so no hint appears. It may not even have been created yet, since it
    // is made on first use.
    w.chart->ShowChartHint(false, w.SlotPoint(10));
    EXPECT_TRUE(w.chart->Hint() == nullptr || !w.chart->Hint()->isVisible());
    EXPECT_EQ(w.chart->ShownSlot(), -1);

    // Through the mouse, as the user moves it.
    QMouseEvent move(QEvent::MouseMove, w.SlotPoint(24), w.chart->viewport()->mapToGlobal(w.SlotPoint(24)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    // The event goes to the viewport with no button held, the same path a real mouse move takes.
    QCoreApplication::sendEvent(w.chart->viewport(), &move);
    ASSERT_NE(w.chart->Hint(), nullptr);
    EXPECT_TRUE(w.chart->Hint()->isVisible());
    EXPECT_EQ(w.chart->ShownSlot(), 24);
    EXPECT_TRUE(w.chart->HintLabel()->text().contains("200")) << w.chart->HintLabel()->text().toStdString();
    // The hint's timer interval must equal kHintTimerMs.
    EXPECT_EQ(w.chart->HintTimer()->interval(), 100);

    // A new cycle under a shown hint: the hint now tells of the cycle that moved into that slot.
    w.chart->AddCycle(Cycle(300, 70), kBothDirections);
    // The hint keeps its slot, so after the shift it describes the newest cycle, 300.
    EXPECT_TRUE(w.chart->HintLabel()->text().contains("300"));

    // A point outside the plot area hides a hint that is showing.
    w.chart->ShowChartHint(false, {1, 1});  // outside the plot area
    EXPECT_FALSE(w.chart->Hint()->isVisible());
}

TEST(ResultsChart, HintNearTheEdgeIsMovedInsideTheWindow) {
    // In a small window, the bottom-right corner of the plot leaves too little room for the hint's
    // natural position. Its geometry must still fit entirely inside the window.
    ChartWindow w({640, 360});
    w.chart->AddCycle(Cycle(100, 50), kBothDirections);
    const QRectF area = w.chart->chart()->plotArea();
    QPointF corner = w.SlotPoint(24);
    corner.setY(area.bottom());
    w.chart->ShowChartHint(false, corner);
    ASSERT_NE(w.chart->Hint(), nullptr);
    ASSERT_TRUE(w.chart->Hint()->isVisible());
    const QRect g = w.chart->Hint()->geometry();
    EXPECT_LE(g.right(), w.window->width() - 1);
    EXPECT_LE(g.bottom(), w.window->height() - 1);
    EXPECT_GE(g.left(), 0);
    EXPECT_GE(g.top(), 0);
}

TEST(ResultsChart, HintTimerHidesTheHintOnceTheMouseIsOutside) {
    ChartWindow w;
    w.chart->AddCycle(Cycle(100, 50), kBothDirections);
    // The real cursor must be placed too, because the timer checks the cursor position rather than
    // the last mouse event.
    QCursor::setPos(w.chart->mapToGlobal(w.SlotPoint(24).toPoint()));
    w.chart->ShowChartHint(false, w.SlotPoint(24));
    ASSERT_TRUE(w.chart->Hint()->isVisible());
    QCursor::setPos(w.chart->mapToGlobal(QPoint(-50, -50)));
    // No leave event is sent, so only the hint timer can hide the hint; the test waits up to ten
    // seconds.
    EXPECT_TRUE(test::RunEventsUntil([&] { return !w.chart->Hint()->isVisible(); }, 10s));
}

TEST(ChartActions, ImageSavedUnderTheTimeOrAFailureReported) {
    ChartWindow w;
    w.chart->AddCycle(Cycle(100, 50), kBothDirections);
    test::TempDir dir("kv-chart");
    std::vector<std::pair<StatusCode, QString>> status;
    ChartActions actions(*w.chart, nullptr, nullptr,
                         [&](StatusCode code, const QString& text) { status.emplace_back(code, text); });
    const QDateTime when(QDate(2026, 12, 14), QTime(2, 0, 5));
    actions.SetClock([&] { return when; });
    actions.SetFolder(QString::fromStdString(dir.str()));

    // The save returns the written path, and the file name comes from the injected clock through
    // ChartImageFileName.
    const QString path = actions.SaveChartClick();
    EXPECT_EQ(QFileInfo(path).fileName(), ChartImageFileName(when));
    EXPECT_EQ(ChartImageFileName(when, QLocale(QLocale::English)), "14-Dec-2026 02-00-05.png");
    const QImage image(path);
    ASSERT_FALSE(image.isNull());
    // The chart under a title band that names its metric and unit.
    EXPECT_EQ(image.width(), w.chart->width());
    // The image is as wide as the chart and taller by the title band.
    EXPECT_GT(image.height(), w.chart->height());
    EXPECT_EQ(image.pixelColor(0, 0), QColor(0xD8, 0xD8, 0xD8));  // light image background
    const int band = image.height() - w.chart->height();
    bool titled = false;
    for (int x = 0; x < image.width() && !titled; ++x)
        for (int y = 0; y < band && !titled; ++y) titled = image.pixelColor(x, y) != QColor(0xD8, 0xD8, 0xD8);
    EXPECT_TRUE(titled) << "the title band holds text";
    const struct {
        int metric, unit;
        const char* title;
    } titles[] = {{0, 1, "Throughput, Mbit/s"},
                  {0, 0, "Throughput, Gbit/s"},
                  {1, 1, "UDP Packet Loss, %"},
                  {2, 1, "Round-trip Time, ms"},
                  {3, 5, "Jitter, ms"}};
    for (const auto& t : titles) EXPECT_EQ(ChartImageTitle(t.metric, t.unit).toStdString(), t.title);
    EXPECT_TRUE(status.empty());

    // A regular file is used as the parent folder, so creating "under" beneath it fails.
    QFile blocker(QString::fromStdString(dir.str()) + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    actions.SetFolder(blocker.fileName() + "/under");
    // The failed save returns an empty path and reports one plain-text status that names the
    // folder it could not use.
    EXPECT_TRUE(actions.SaveChartClick().isEmpty());
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].first, StatusCode::PlainText);
    EXPECT_TRUE(status[0].second.contains(blocker.fileName() + "/under")) << status[0].second.toStdString();
}

TEST(ChartActions, ChosenFolderIsShownInTheBoxAndTheSaveHint) {
    ChartWindow w;
    QLineEdit box;
    QPushButton save;
    // No status callback is passed; this test only checks the folder box and the save button's
    // tooltip.
    ChartActions actions(*w.chart, &save, &box, {});
    actions.SetFolder("/home/u/Documents/Korvelant");
    // The injected dialog checks that it is opened at the current folder. It then returns a path
    // containing markup, to show how the box and tooltip display it.
    actions.SetFolderDialog([](const QString& initial) {
        EXPECT_EQ(initial, "/home/u/Documents/Korvelant");
        return QString("/srv/<b>reports</b>");
    });
    actions.SelectFolderClick();
    EXPECT_EQ(actions.Folder(), "/srv/<b>reports</b>");
    EXPECT_EQ(box.text(), "/srv/<b>reports</b>");
    EXPECT_TRUE(save.toolTip().contains("Save chart image to "));
    // The raw tag must not reach the tooltip, so the path is not rendered as markup.
    EXPECT_FALSE(save.toolTip().contains("<b>"));                       // shown as typed
    // An empty answer from the dialog means cancel, and the folder keeps its previous value.
    actions.SetFolderDialog([](const QString&) { return QString(); });  // cancelled
    actions.SelectFolderClick();
    EXPECT_EQ(actions.Folder(), "/srv/<b>reports</b>");
}

}  // namespace
}  // namespace kv
