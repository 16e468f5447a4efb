/*
 * A spin box that steps on the wheel only while it has the focus, selects all of its text on a
 * left double click, and keeps an out-of-range number while it is typed. validate turns such a
 * number from Invalid into Intermediate. fixup replaces it with the nearest limit when the box
 * takes the text.
 */
#include "desktop/spin_box.h"

#include <QLineEdit>
#include <QLocale>
#include <QWheelEvent>

namespace kv {

int WheelSteps(QPoint angleDelta, bool inverted) {
    // For example a delta y of 240 gives 2 steps, a fine touchpad delta of 30 still gives 1, and
    // with inverted set a y of -120 counts as 120, one step up.
    const int up = inverted ? -angleDelta.y() : angleDelta.y();
    if (up == 0) return 0;
    const int notches = up / 120;
    // Integer division truncates toward zero, so -130 gives -1 step and -250 gives -2.
    return (notches != 0 ? notches : (up > 0 ? 1 : -1)) * kStepsPerWheelUp;
}

SpinBox::SpinBox(QWidget* parent) : QSpinBox(parent) {
    setFocusPolicy(Qt::StrongFocus);  // a wheel turn over the box never takes the focus
    // The filter sees the inner edit's double clicks before the edit can select a word.
    lineEdit()->installEventFilter(this);
}

// The digits between prefix and suffix as a number, when they are one.
std::optional<qlonglong> SpinBox::Typed(const QString& input) const {
    QString digits = input;
    if (digits.startsWith(prefix())) digits.remove(0, prefix().size());
    if (digits.endsWith(suffix())) digits.chop(suffix().size());
    bool ok = false;
    // Blanks around the digits are trimmed, and the number is read in the box's locale.
    const qlonglong number = locale().toLongLong(digits.trimmed(), &ok);
    if (!ok) return std::nullopt;
    return number;
}

QValidator::State SpinBox::validate(QString& input, int& pos) const {
    const QValidator::State state = QSpinBox::validate(input, pos);
    // Acceptable and Intermediate from the base class stand unchanged.
    if (state != QValidator::Invalid) return state;
    const std::optional<qlonglong> number = Typed(input);
    // With a range of 0..100, "150" becomes Intermediate instead of Invalid, so the keystroke is
    // kept; text that is no number stays Invalid.
    return number && (*number > maximum() || *number < minimum()) ? QValidator::Intermediate : state;
}

void SpinBox::fixup(QString& input) const {
    if (const std::optional<qlonglong> number = Typed(input)) {
        // With a maximum of 100, "150" becomes "100" written by the box itself, with its prefix
        // and suffix.
        if (*number > maximum()) input = textFromValue(maximum());
        if (*number < minimum()) input = textFromValue(minimum());
        return;
    }
    QSpinBox::fixup(input);
}

void SpinBox::wheelEvent(QWheelEvent* event) {
    if (!hasFocus()) {
        // An ignored wheel event goes on to the parent, such as the scroll area around the box.
        event->ignore();
        return;
    }
    stepBy(WheelSteps(event->angleDelta(), event->inverted()));
    event->accept();
}

bool SpinBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lineEdit() && event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        selectAll();
        // Returning true stops the edit from then selecting a single word.
        return true;
    }
    return QSpinBox::eventFilter(watched, event);
}

}  // namespace kv
