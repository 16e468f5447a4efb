// The results label: current and average speeds, losses, round trip and jitter in the monospaced font,
// two columns when they fit the label, else one speed per line; copied from its context menu. Main
// thread only.
#pragma once

#include <QFont>
#include <QObject>
#include <QString>

#include "common/protocol.h"

class QLabel;

namespace kv {

// Fit: two columns and the padded round-trip line while the two-column text (plus 2 pixels) is narrower
// than `labelWidth` in `font`, else one speed per line and the comma form. Without fit always two columns.
QString ResultsText(int unitIndex, const TThroughputData& record, bool fit, int labelWidth,
                    const QFont& font);

// The label's font: monospaced bold, so that the columns line up. A window puts it back after every
// appearance change, whose patching gives labels the system font.
QFont ResultsFont();

// Binds a label: its text, its font and its context menu with "Copy to clipboard".
class ResultsTextView : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* kCopyItem = "Copy to clipboard";

    explicit ResultsTextView(QLabel& label);

    void RefreshCurrentData(int unitIndex, const TThroughputData& record, bool fit = true);
    // The label's text as text on the clipboard.
    void CopyResultsClick();
    QLabel& Label() const { return label_; }

  private:
    QLabel& label_;
};

}  // namespace kv
