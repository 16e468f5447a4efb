// Counts the popups (menus) that open while it lives and closes each at once, so that a test of "no menu
// opens" cannot hang in a menu's own event loop. Header-only; needs Qt Widgets.
#pragma once

#include <QApplication>
#include <QTimer>

namespace kv::test {

class PopupCounter {
  public:
    PopupCounter() {
        QObject::connect(&closer_, &QTimer::timeout, [this] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                ++count_;
                popup->close();
            }
        });
        closer_.start(5);
    }
    int count() const { return count_; }

  private:
    QTimer closer_;
    int count_ = 0;
};

}  // namespace kv::test
