// A spin box that takes the wheel only while it has the focus (otherwise the wheel scrolls the view around
// it) and selects all of its text on a double click. A number typed past the maximum (or below the
// minimum) is kept while typing and becomes that limit when the box takes it (Return, focus out), so a
// digit too many never turns it into another number. Main thread only.
#pragma once

#include <QPoint>
#include <QSpinBox>
#include <optional>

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
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::optional<qlonglong> Typed(const QString& input) const;
};

}  // namespace kv
