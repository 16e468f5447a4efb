#include "desktop/spin_box.h"

#include <QLineEdit>
#include <QWheelEvent>

namespace kv {

int WheelSteps(QPoint angleDelta, bool inverted) {
    const int up = inverted ? -angleDelta.y() : angleDelta.y();
    if (up == 0) return 0;
    const int notches = up / 120;
    return (notches != 0 ? notches : (up > 0 ? 1 : -1)) * kStepsPerWheelUp;
}

SpinBox::SpinBox(QWidget* parent) : QSpinBox(parent) {
    setFocusPolicy(Qt::StrongFocus);  // a wheel turn over the box never takes the focus
    lineEdit()->installEventFilter(this);
}

void SpinBox::wheelEvent(QWheelEvent* event) {
    if (!hasFocus()) {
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
        return true;
    }
    return QSpinBox::eventFilter(watched, event);
}

}  // namespace kv
