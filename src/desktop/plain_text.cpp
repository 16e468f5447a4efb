/*
 * Makes Qt show user text literally: a tooltip is HTML-escaped and wrapped in a paragraph that
 * keeps its white space, and a label is switched to plain text.
 */
#include "desktop/plain_text.h"

#include <QLabel>
#include <QWidget>

namespace kv {

QString PlainToolTip(const QString& text) {
    // An empty text stays empty, which Qt takes as no tooltip at all.
    if (text.isEmpty()) return text;
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

void SetPlainToolTip(QWidget* widget, const QString& text) {
    widget->setToolTip(PlainToolTip(text));
}

void MakePlainLabel(QLabel* label) {
    label->setTextFormat(Qt::PlainText);
}

}  // namespace kv
