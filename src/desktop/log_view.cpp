/*
 * A read-only plain text view for log lines. The constructor locks editing, AppendLine turns every
 * kind of line break into a new line and scrolls to the start of the last line, and showEvent
 * repeats that scroll once the view has a size. Each key press goes through RouteLogKey together
 * with the typing-block flag. The resulting action is then carried out here, handed to the base
 * class, or ignored so that the window receives it.
 */
#include "desktop/log_view.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>

#include "desktop/key_routing.h"

namespace kv {

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    // Nothing here edits the text, so an undo history would only keep recording the appended
    // lines.
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    viewport()->setCursor(Qt::IBeamCursor);
}

void LogView::showEvent(QShowEvent* event) {
    QPlainTextEdit::showEvent(event);
    horizontalScrollBar()->setValue(horizontalScrollBar()->minimum());
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogView::AppendLine(const QString& text) {
    QString plain = text;
    // The "\r\n" pair is replaced first so that a Windows break gives one line and not two; any
    // lone '\r' left after that also starts a line, for example "a\r\nb\rc" becomes "a\nb\nc".
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    appendPlainText(plain);
    // The end of the text, from the start of its lines (the time stamps), whatever was appended before
    // the view had its size.
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    horizontalScrollBar()->setValue(horizontalScrollBar()->minimum());
}

void LogView::keyPressEvent(QKeyEvent* event) {
    switch (RouteLogKey(event->key(), event->modifiers(), blockTyping_)) {
        case LogKeyAction::Paste:
            paste();
            break;
        case LogKeyAction::Copy:
        // Cut only copies, so the selected lines stay in the log.
        case LogKeyAction::Cut:
            copy();
            break;
        case LogKeyAction::SelectAll:
            selectAll();
            break;
        case LogKeyAction::ToWindow:
            // An ignored key event travels on to the parent, and so to the window's own handler
            // and shortcuts.
            event->ignore();
            return;
        // Accepted with no effect, so the key reaches neither the text nor the window.
        case LogKeyAction::Swallow:
            break;
        case LogKeyAction::PassOn:
            QPlainTextEdit::keyPressEvent(event);
            return;
    }
    event->accept();
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
    // The base handler is never called, so Qt's standard edit menu never appears; menu_ is a
    // QPointer, so a menu deleted elsewhere reads as null and shows nothing, and the event is
    // accepted either way so it does not reach the parent.
    if (menu_ != nullptr && !menu_->actions().isEmpty()) menu_->popup(event->globalPos());
    event->accept();
}

}  // namespace kv
