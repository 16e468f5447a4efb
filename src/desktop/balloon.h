// A short plain-text hint in a popup beside a control: below it, or at its top edge. One balloon is up at
// a time, reaching rightwards from where it points and clear of the window's labels (below them when
// stepping over them would leave the window): showing another closes the first; showing the same text
// for the same control again while it is up changes nothing. It never takes the focus, the keyboard or the
// mouse: typing goes on in the focused control, and a click elsewhere closes it and still does what it does
// there. It moves with its window and closes when the window is hidden or loses the keyboard to another
// window or application. Showing never waits. Main thread only.
#pragma once

#include <QFrame>
#include <QPointer>

class QLabel;

namespace kv {

class Balloon : public QFrame {
    Q_OBJECT
  public:
    static constexpr int kDefaultWidth = 200;
    static constexpr int kInset = 10;  // around the text on every side
    static constexpr int kCornerRadius = 6;

    // The balloon shown, or none when there is no control or no text.
    static Balloon* ShowPopOver(QWidget* control, const QString& text, bool topOfControl = false,
                                int width = kDefaultWidth);
    // The balloon up now, or none.
    static Balloon* Current();

    QWidget* Control() const { return control_; }
    QString Text() const;
    // Where the balloon points, in global coordinates: 2 pixels into the control from its left edge, at its
    // top edge or 2 pixels above its bottom edge.
    QPoint Anchor() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    Balloon(QWidget* control, const QString& text, bool topOfControl, int width);
    void Place();
    // The area moved right (or down) until it covers none of the window's labels.
    QRect ClearOfLabels(QRect area, bool rightwards) const;

    QPointer<QWidget> control_;
    QLabel* label_ = nullptr;
    bool topOfControl_ = false;
};

}  // namespace kv
