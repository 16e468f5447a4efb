// User text (host names, task names, paths) shown in labels and tooltips is plain text: markup in it is
// shown as typed, never interpreted.
#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace kv {

// A tooltip text that shows `text` literally (Qt would take "<b>x</b>" as rich text).
QString PlainToolTip(const QString& text);
void SetPlainToolTip(QWidget* widget, const QString& text);
// The label shows its text literally from now on.
void MakePlainLabel(QLabel* label);

}  // namespace kv
