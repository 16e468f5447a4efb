// While a dialog runs, every other window stays inert: mouse, wheel and key input aimed at a window that
// is neither the dialog nor one of its own popups (its completers' lists among them) or transient children
// is dropped, and a mouse press on one beeps. When such a window takes the keyboard all the same (the
// window manager activates what was clicked), the dialog takes it back, so typing and Escape go on reaching
// the dialog. Installing twice or removing while not installed changes nothing. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace kv {

class ModalEventFilter : public QObject {
    Q_OBJECT
  public:
    // Installs the filter for `dialog` (true) or removes it (false).
    static void SetModalEventFilter(bool enable, QWidget* dialog = nullptr);
    static bool Installed();
    // The sound of a refused click; the desktop's beep unless replaced (tests count calls).
    static void SetBeep(std::function<void()> beep);

    // Whether input for `target` reaches it while `dialog` runs.
    static bool Lets(const QWidget* dialog, const QObject* target);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void FocusWindowChanged(QWindow* window);

    QPointer<QWidget> dialog_;
};

// Installs the filter for its life.
class ModalGuard {
  public:
    explicit ModalGuard(QWidget* dialog) { ModalEventFilter::SetModalEventFilter(true, dialog); }
    ~ModalGuard() { ModalEventFilter::SetModalEventFilter(false); }
    ModalGuard(const ModalGuard&) = delete;
    ModalGuard& operator=(const ModalGuard&) = delete;
};

}  // namespace kv
