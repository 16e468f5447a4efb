/*
 * Turns "HH:mm" typing into overwriting digit by digit. keyPressEvent routes plain digits to
 * TypeDigit and ":" or "." to TypeSeparator. Each reads the typing position, computes a new hour
 * and minute, and calls Show to set the time, the section and the caret together. hourPending_
 * remembers a lone first hour digit so a following separator can make it the hour, and any other
 * key or a mouse press in the line edit clears it.
 */
#include "desktop/time_edit.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <utility>

namespace kv {
namespace {

// Caret positions in "HH:mm".
constexpr int kHourTens = 0;
constexpr int kHourUnits = 1;
constexpr int kMinuteTens = 3;
constexpr int kMinuteUnits = 4;
constexpr int kEnd = 5;

// Shift is not checked, so a ":" typed with Shift still counts as plain typing.
bool PlainTyping(const QKeyEvent* event) {
    return (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0;
}

}  // namespace

// The filter is installed on the line edit because right clicks and mouse presses go to it, not to
// the box.
TimeEdit::TimeEdit(QTime time, QWidget* parent) : QTimeEdit(time, parent) {
    setDisplayFormat("HH:mm");
    setContextMenuPolicy(Qt::NoContextMenu);
    lineEdit()->setContextMenuPolicy(Qt::NoContextMenu);
    lineEdit()->installEventFilter(this);
}

int TimeEdit::TypingPosition() const {
    const QLineEdit* edit = lineEdit();
    return edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
}

void TimeEdit::Show(int hour, int minute, int caret) {
    setTime(QTime(hour, minute));
    // Caret positions 0 to 2 belong to the hour section, and 3 and above to the minute section.
    setCurrentSection(caret < kMinuteTens ? HourSection : MinuteSection);
    lineEdit()->setCursorPosition(caret);
}

void TimeEdit::TypeDigit(int d) {
    const int hour = time().hour();
    const int minute = time().minute();
    const int at = TypingPosition();
    hourPending_ = false;
    if (at == kHourTens) {
        // A first hour digit of 3 to 9 is the whole hour: "5" at position 0 gives 05 and moves the
        // caret to the minutes.
        if (d > 2) return Show(d, minute, kMinuteTens);
        hourPending_ = true;
        // The old units digit is kept for now: "1" over 08 gives 18. "2" over 08 would give 28,
        // which is over 23, so the hour becomes 20.
        const int typed = d * 10 + hour % 10;
        return Show(typed <= 23 ? typed : d * 10, minute, kHourUnits);
    }
    if (at == kHourUnits) {
        const int typed = hour / 10 * 10 + d;
        // A units digit that would pass 23, such as 4 after a tens digit of 2, is dropped and the
        // caret stays where it is.
        if (typed > 23) return;
        return Show(typed, minute, kMinuteTens);
    }
    // Position 2, just before the colon, counts as the minute tens, so typing steps over the
    // colon.
    if (at == kMinuteTens - 1 || at == kMinuteTens) {
        // A first minute digit of 6 to 9 is the whole minute: "7" gives 07.
        if (d > 5) return Show(hour, d, kEnd);
        return Show(hour, d * 10 + minute % 10, kMinuteUnits);
    }
    if (at == kMinuteUnits) return Show(hour, minute / 10 * 10 + d, kEnd);
}

void TimeEdit::TypeSeparator() {
    const int at = TypingPosition();
    if (at >= kMinuteTens) return;
    // std::exchange reads and clears the flag. While it is set, only the tens digit of the hour
    // was typed, so "1" over 08 shows 18 and ":" then makes it 01.
    const int hour = std::exchange(hourPending_, false) ? time().hour() / 10 : time().hour();
    Show(hour, time().minute(), kMinuteTens);
}

void TimeEdit::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    if (PlainTyping(event) && text.size() == 1) {
        if (text[0].isDigit() && text[0].digitValue() >= 0) {
            TypeDigit(text[0].digitValue());
            event->accept();
            return;
        }
        if (text == ":" || text == ".") {
            TypeSeparator();
            event->accept();
            return;
        }
    }
    // Any other key ends a pending hour digit before the base class handles it.
    hourPending_ = false;
    QTimeEdit::keyPressEvent(event);
}

void TimeEdit::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
}

bool TimeEdit::eventFilter(QObject* watched, QEvent* event) {
    // Swallowing the line edit's context menu event keeps its edit menu from opening.
    if (watched == lineEdit() && event->type() == QEvent::ContextMenu) {
        event->accept();
        return true;
    }
    if (watched == lineEdit() && event->type() == QEvent::MouseButtonPress) hourPending_ = false;
    return QTimeEdit::eventFilter(watched, event);
}

}  // namespace kv
