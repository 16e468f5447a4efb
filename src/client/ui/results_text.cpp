/*
 * Builds the results label's text from a throughput record and binds a label to it. Fitting
 * measures the two-column text in the label's font against the label's width and falls back to one
 * speed per line with the comma form of the round trip. The view gives the label its monospaced
 * bold font and plain-text format, refreshes the text on demand and copies it from a context menu.
 */
#include "client/ui/results_text.h"

#include <QAction>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>

#include "common/result_texts.h"
#include "desktop/fonts.h"
#include "desktop/popup_menu.h"

namespace kv {

QString ResultsText(int unitIndex, const TThroughputData& record, bool fit, int labelWidth,
                    const QFont& font) {
    const ThroughputTexts speeds = FormatThroughputText(unitIndex, record);
    const RttJitterTexts rtt = FormatRttJitterText(record);
    const QString twoColumns = QString::fromStdString(speeds.twoColumns);
    if (fit) {
        // The widest line decides: that is what a label without wrapping needs.
        const int width = QFontMetrics(font).size(0, twoColumns).width() + 2;
        if (width >= labelWidth)
            return QString::fromStdString(speeds.lines) + '\n' + QString::fromStdString(rtt.comma);
    }
    return twoColumns + '\n' + QString::fromStdString(rtt.padded);
}

QFont ResultsFont() {
    QFont font = MonospacedFont(12);
    font.setBold(true);
    return font;
}

// The label is the QObject parent, so the view is deleted along with the label.
ResultsTextView::ResultsTextView(QLabel& label) : QObject(&label), label_(label) {
    label_.setFont(ResultsFont());
    // Plain text, so the results are shown as given and never read as markup.
    label_.setTextFormat(Qt::PlainText);
    label_.setAlignment(Qt::AlignTop | Qt::AlignLeft);
    label_.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&label_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // A new menu is built for each request, placed at the click mapped to screen coordinates.
        PopupMenu menu(&label_);
        connect(menu.AddItem(kCopyItem), &QAction::triggered, this, &ResultsTextView::CopyResultsClick);
        menu.exec(label_.mapToGlobal(at));
    });
}

void ResultsTextView::RefreshCurrentData(int unitIndex, const TThroughputData& record, bool fit) {
    label_.setText(ResultsText(unitIndex, record, fit, label_.width(), label_.font()));
}

void ResultsTextView::CopyResultsClick() {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(label_.text());
}

}  // namespace kv
