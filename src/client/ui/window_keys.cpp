#include "client/ui/window_keys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

#include "client/ui/client_window.h"
#include "desktop/combo_box.h"
#include "desktop/log_view.h"
#include "desktop/tree_view.h"

namespace kv {

WindowKeyDecision DecideWindowKey(int key, Qt::KeyboardModifiers modifiers, WindowSection section) {
    if (key == Qt::Key_F1) return {WindowKeyAction::Help, -1};
    if (section != WindowSection::Dashboard) return {};
    if (key == Qt::Key_F5) return {WindowKeyAction::PublicServers, -1};
    // The digits of the main row only: a keypad digit carries the keypad modifier.
    if (key >= Qt::Key_1 && key <= Qt::Key_4 && modifiers == Qt::ControlModifier)
        return {WindowKeyAction::ChartType, key - Qt::Key_1};
    return {};
}

WindowKeyFilter::WindowKeyFilter(ClientWindow& window) : QObject(&window), window_(window) {
    qApp->installEventFilter(this);
}

WindowKeyFilter::~WindowKeyFilter() {
    if (qApp != nullptr) qApp->removeEventFilter(this);
}

bool WindowKeyFilter::InWindow(QObject* watched) const {
    auto* widget = qobject_cast<QWidget*>(watched);
    return widget != nullptr && widget->window() == &window_;
}

bool WindowKeyFilter::Within(QObject* watched, const QWidget* control) const {
    auto* widget = qobject_cast<QWidget*>(watched);
    return widget != nullptr && control != nullptr && (widget == control || control->isAncestorOf(widget));
}

bool WindowKeyFilter::InLog(QObject* watched) const {
    for (auto* w = qobject_cast<QWidget*>(watched); w != nullptr && w != &window_; w = w->parentWidget())
        if (qobject_cast<LogView*>(w) != nullptr) return true;
    return false;
}

// The focused editable box gets the key itself and hands it to its edit directly, so the key is seen at
// the box; a key sent to the edit is seen there first and again at the box when the edit passes it on.
// Either way: act at the first of the two that sees it.
bool WindowKeyFilter::FirstInHostBox(QObject* watched) const {
    ComboBox* host = window_.dashboard().cbIP;
    if (!Within(watched, host)) return false;
    QWidget* focus = QApplication::focusWidget();
    if (Within(focus, host)) return watched == focus;
    return watched == static_cast<QObject*>(host->lineEdit());
}

bool WindowKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !InWindow(watched)) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // The log takes its own keys: only F1 reaches the window from it.
    if (InLog(watched)) {
        if (key->key() != Qt::Key_F1 || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
    }
    const WindowKeyDecision decision = DecideWindowKey(key->key(), key->modifiers(), window_.section());
    switch (decision.action) {
        case WindowKeyAction::Help:
            window_.ShowHelp();
            return true;
        case WindowKeyAction::PublicServers:
            window_.OpenPublicServerDialog();
            return true;
        case WindowKeyAction::ChartType:
            window_.dashboard().cbChartType->setCurrentIndex(decision.chartIndex);
            return true;
        case WindowKeyAction::PassOn:
            break;
    }
    const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (isReturn && !key->isAutoRepeat() && FirstInHostBox(watched)) {
        emit window_.hostReturnPressed();
        return false;
    }
    if (key->key() == Qt::Key_Delete && Within(watched, window_.schedule().lvTasks) &&
        window_.schedule().rtDeleteTask->isEnabled()) {
        emit window_.deleteTaskRequested();
        return true;
    }
    return false;
}

}  // namespace kv
