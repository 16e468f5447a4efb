// A spin box that takes the wheel only while it has the focus (otherwise the wheel scrolls the view around
// it) and selects all of its text on a double click. Main thread only.
#pragma once

#include <QPoint>
#include <QSpinBox>

namespace kv {

// Steps for a turn of the physical wheel away from the user: up increases.
inline constexpr int kStepsPerWheelUp = 1;
// Steps for a wheel event: one per notch (120 units), at least one for any turn; `inverted` (natural
// scrolling) reports the delta the other way round.
int WheelSteps(QPoint angleDelta, bool inverted);

class SpinBox : public QSpinBox {
    Q_OBJECT
  public:
    explicit SpinBox(QWidget* parent = nullptr);

  protected:
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace kv
