// The client window's keys, seen by an application event filter before any control: F1 anywhere in the
// window opens help; F5 on the Dashboard opens the public servers; exactly Ctrl with 1..4 on the Dashboard
// picks the chart's metric; Return in the host box starts testing; Delete in the task list deletes the
// selected task while that is possible. Only those keys are consumed (Return is left to the box); every
// other key, and these keys on other sections or in other windows, pass on. While the log has the focus
// only F1 reaches the window: the log's keys are its own. Main thread only.
#pragma once

#include <QObject>
#include <Qt>

#include "client/ui/window_section.h"

namespace kv {

class ClientWindow;

enum class WindowKeyAction { PassOn, Help, PublicServers, ChartType };

struct WindowKeyDecision {
    WindowKeyAction action = WindowKeyAction::PassOn;
    int chartIndex = -1;  // for ChartType: 0..3
};

// The decision for a key pressed anywhere in the window while `section` is shown. The keypad flag does
// not count as a modifier.
WindowKeyDecision DecideWindowKey(int key, Qt::KeyboardModifiers modifiers, WindowSection section);

class WindowKeyFilter : public QObject {
    Q_OBJECT
  public:
    // Installs itself on the application for the window's life.
    explicit WindowKeyFilter(ClientWindow& window);
    ~WindowKeyFilter() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool InWindow(QObject* watched) const;
    bool Within(QObject* watched, const QWidget* control) const;
    bool InLog(QObject* watched) const;
    bool FirstInHostBox(QObject* watched) const;

    ClientWindow& window_;
};

}  // namespace kv
