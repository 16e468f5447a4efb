/*
 * Checks how ResultsText picks its layout and how ResultsTextView shows results. ResultsText
 * should give the two-column speeds with the padded round-trip line only when the label is wider
 * than needed, and the narrow form otherwise. ResultsTextView should fill a bold monospaced label,
 * follow the unit and copy its text to the clipboard.
 */
#include "client/ui/results_text.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>

#include "common/result_texts.h"
#include "desktop/fonts.h"
#include "support/qt_widget_app.h"

namespace kv {
namespace {

TThroughputData Record() {
    TThroughputData r;
    r.TCP_Upstream = 941.2;
    r.TCP_Downstream = 938.7;
    r.UDP_Upstream = 512.5;
    r.UDP_Downstream = 498.1;
    r.RoundTrip = 0.35;
    return r;
}

TEST(ResultsText, TwoColumnsWhenTheyFitElseOneSpeedPerLine) {
    test::WidgetTestApp();
    const QFont font = MonospacedFont(12);
    const ThroughputTexts speeds = FormatThroughputText(1, Record());
    const RttJitterTexts rtt = FormatRttJitterText(Record());
    const QString wide =
        QString::fromStdString(speeds.twoColumns) + '\n' + QString::fromStdString(rtt.padded);
    const QString narrow = QString::fromStdString(speeds.lines) + '\n' + QString::fromStdString(rtt.comma);
    // This is the threshold the first test probes: the two-column text's width in this font plus
    // 2. At exactly this width the narrow layout is chosen; one pixel more gives the wide one.
    const int needed = QFontMetrics(font).size(0, QString::fromStdString(speeds.twoColumns)).width() + 2;

    EXPECT_EQ(ResultsText(1, Record(), true, needed + 1, font), wide);
    EXPECT_EQ(ResultsText(1, Record(), true, needed, font), narrow);  // "at least the label's width"
    EXPECT_EQ(ResultsText(1, Record(), false, 10, font), wide);       // without fit: always two columns
}

TEST(ResultsText, ViewShowsTheUnitAndCopiesItsText) {
    test::WidgetTestApp();
    QLabel label;
    label.resize(2000, 200);
    ResultsTextView view(label);
    EXPECT_EQ(label.font().family(), MonospacedFont(12).family());
    EXPECT_TRUE(label.font().bold());
    view.RefreshCurrentData(1, Record());
    EXPECT_TRUE(label.text().contains("941")) << label.text().toStdString();
    const QString mbit = label.text();
    // Unit index 0 with the same record must give different text, so the label follows the unit
    // and not only the data.
    view.RefreshCurrentData(0, Record());
    EXPECT_NE(label.text(), mbit);  // same record, other unit
    view.CopyResultsClick();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), label.text());
}

}  // namespace
}  // namespace kv
