// A time-of-day box "HH:mm" that takes typing as a clock face does: each digit overwrites the time from the
// caret (or from the start of a selection) and steps over the colon, so "05:30" or "0530" typed over the
// whole text, over the hour or after Home sets 05:30. A first hour digit above 2 is the hour itself
// ("5" is 05), as is a first minute digit above 5; ":" after one hour digit makes it the hour ("1:" is
// 01). Up, Down and the wheel step the section under the caret as the plain box does. It shows no edit
// menu. Main thread only.
#pragma once

#include <QTimeEdit>

namespace kv {

class TimeEdit : public QTimeEdit {
    Q_OBJECT
  public:
    explicit TimeEdit(QTime time, QWidget* parent = nullptr);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Where typing goes next: the caret, or the start of the selection when there is one.
    int TypingPosition() const;
    void TypeDigit(int digit);
    void TypeSeparator();
    void Show(int hour, int minute, int caret);

    // One hour digit was typed and the second is still to come.
    bool hourPending_ = false;
};

}  // namespace kv
