/*
 * An application-wide event filter that keeps input away from every window outside one dialog. At
 * most one filter exists at a time, held in gFilter; SetModalEventFilter creates and installs it,
 * or removes and deletes it. eventFilter drops input events whose target Lets refuses, beeping on
 * mouse presses. FocusWindowChanged hands activation back to the dialog when a refused window
 * takes focus. Whether a window belongs to the dialog is decided by its widget parents, its
 * transient parents and the dialog's completer popups.
 */
#include "desktop/modal_filter.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QEvent>
#include <QTimer>
#include <QWindow>

namespace kv {
namespace {

// The installed filter, or null when none is installed; Installed only reads this.
ModalEventFilter* gFilter = nullptr;
// SetBeep can replace this; an empty function means silence, because eventFilter tests it before
// calling.
std::function<void()> gBeep = [] { QApplication::beep(); };

// Only these event types are filtered; paint, show, timer and every other event still reach all
// windows.
bool IsInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return true;
        default:
            return false;
    }
}

// Declared ahead because it and IsDialogsCompleterPopup call each other.
bool WindowBelongsTo(const QWidget* window, const QWidget* dialog);

// A completer's list is a top-level popup without a parent; it types for, and hands its keys to, an edit
// of the dialog (its focus proxy).
bool IsDialogsCompleterPopup(const QWidget* window, const QWidget* dialog) {
    if (window->windowType() != Qt::Popup) return false;
    const QWidget* proxy = window->focusProxy();
    // A focus proxy in another window decides by that window, checked through the full
    // WindowBelongsTo test.
    if (proxy != nullptr && proxy->window() != window) return WindowBelongsTo(proxy->window(), dialog);
    // Without such a proxy, the popup counts only when one of the dialog's own completers shows
    // it.
    for (const QCompleter* completer : dialog->findChildren<QCompleter*>())
        if (completer->popup() == window) return true;
    return false;
}

bool WindowBelongsTo(const QWidget* window, const QWidget* dialog) {
    // The widget parent chain comes first, covering the dialog itself and any window parented
    // inside it.
    for (const QWidget* w = window; w != nullptr; w = w->parentWidget())
        if (w == dialog) return true;
    const QWindow* own = dialog->windowHandle();
    // Next comes the chain of transient parents of the native windows; it is skipped when either
    // side has no native handle yet.
    for (const QWindow* w = window->windowHandle(); w != nullptr && own != nullptr; w = w->transientParent())
        if (w == own) return true;
    return IsDialogsCompleterPopup(window, dialog);
}

}  // namespace

void ModalEventFilter::SetModalEventFilter(bool enable, QWidget* dialog) {
    if (enable && gFilter == nullptr && dialog != nullptr) {
        gFilter = new ModalEventFilter;
        gFilter->dialog_ = dialog;
        qApp->installEventFilter(gFilter);
        QObject::connect(qApp, &QGuiApplication::focusWindowChanged, gFilter,
                         &ModalEventFilter::FocusWindowChanged);
    } else if (!enable && gFilter != nullptr) {
        qApp->removeEventFilter(gFilter);
        delete gFilter;
        gFilter = nullptr;
    }
}

bool ModalEventFilter::Installed() {
    return gFilter != nullptr;
}

void ModalEventFilter::SetBeep(std::function<void()> beep) {
    gBeep = std::move(beep);
}

bool ModalEventFilter::Lets(const QWidget* dialog, const QObject* target) {
    // With no dialog, every target passes.
    if (dialog == nullptr) return true;
    const QWidget* widget = nullptr;
    // A widget target is judged by its top-level window; any other object leaves widget null.
    if (target->isWidgetType()) widget = static_cast<const QWidget*>(target)->window();
    if (widget == nullptr) return true;  // the application's own objects and windows without widgets
    return WindowBelongsTo(widget, dialog);
}

void ModalEventFilter::FocusWindowChanged(QWindow* window) {
    // Nothing is done when focus left the application (null window), or when the dialog was
    // deleted (the QPointer reads null) or is hidden.
    if (window == nullptr || dialog_ == nullptr || !dialog_->isVisible()) return;
    const QWidget* owner = nullptr;
    for (const QWidget* top : QApplication::topLevelWidgets())
        if (top->windowHandle() == window) owner = top;
    // A native window with no widget, or one that belongs to the dialog, keeps the focus.
    if (owner == nullptr || Lets(dialog_, owner)) return;
    // After the activation is over, or the window manager would hand the keyboard straight back.
    QTimer::singleShot(0, dialog_, [dialog = dialog_] {
        // The dialog may have closed or been deleted before the timer ran; the captured QPointer
        // then reads null.
        if (dialog == nullptr || !dialog->isVisible()) return;
        dialog->raise();
        dialog->activateWindow();
    });
}

bool ModalEventFilter::eventFilter(QObject* watched, QEvent* event) {
    // Returning false lets the event go on; returning true drops it.
    if (!IsInput(event->type()) || Lets(dialog_, watched)) return false;
    // Only the press beeps, so one refused click gives one beep and not one each for press,
    // release and moves.
    if (event->type() == QEvent::MouseButtonPress && gBeep) gBeep();
    return true;
}

}  // namespace kv
