/*
 * Adapts the window's connect controls and the engine to the task runner's host interface.
 * Settings are read from and written to the widgets, Connect goes through the stored callback, and
 * Disconnect and status reports go to the engine. Every control may be null; a null one leaves its
 * setting untouched, or at the struct's default when read.
 */
#include "client/ui/task_run_host.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>

#include "client/engine/client_engine.h"

namespace kv {

WindowTaskHost::WindowTaskHost(const ConnectControls& controls, TClientEventHandler& engine,
                               std::function<void()> connect)
    : c_(controls), engine_(engine), connect_(std::move(connect)) {
    // With no callback given, Connect clicks the button, so the run takes the same path as a
    // user's click; with no button it does nothing.
    if (!connect_)
        connect_ = [this] {
            if (c_.connect != nullptr) c_.connect->click();
        };
}

void WindowTaskHost::ShowStatus(StatusCode code, const QString& text) {
    engine_.ReportStatus(code, text);
}

bool WindowTaskHost::IsSessionActive() const {
    // With a button, a disabled Connect means a session is under way; without one, the engine is
    // asked.
    return c_.connect != nullptr ? !c_.connect->isEnabled() : engine_.isSessionRunning();
}

void WindowTaskHost::Disconnect() {
    engine_.DisconnectClick(false);
}

void WindowTaskHost::Connect() {
    connect_();
}

TaskConnectionSettings WindowTaskHost::CurrentSettings() const {
    TaskConnectionSettings s;
    if (c_.host != nullptr) s.host = c_.host->currentText().trimmed();
    if (c_.port != nullptr) s.port = c_.port->value();
    if (c_.proto != nullptr) s.protoIndex = c_.proto->currentIndex();
    if (c_.qos != nullptr) s.qosIndex = c_.qos->currentIndex();
    if (c_.limitRate != nullptr) s.limitRate = c_.limitRate->isChecked();
    if (c_.rate != nullptr) s.rateLimit = c_.rate->value();
    return s;
}

void WindowTaskHost::ApplySettings(const TaskConnectionSettings& s) {
    if (c_.host != nullptr) c_.host->setCurrentText(s.host);
    if (c_.port != nullptr) c_.port->setValue(s.port);
    // Out-of-range indices, such as -1 or 3 on a three-item box, are skipped, so the box keeps its
    // current choice.
    if (c_.proto != nullptr && s.protoIndex >= 0 && s.protoIndex < c_.proto->count())
        c_.proto->setCurrentIndex(s.protoIndex);
    if (c_.qos != nullptr && s.qosIndex >= 0 && s.qosIndex < c_.qos->count())
        c_.qos->setCurrentIndex(s.qosIndex);
    if (c_.limitRate != nullptr) c_.limitRate->setChecked(s.limitRate);
    if (c_.rate != nullptr) {
        c_.rate->setValue(s.rateLimit);
        // The rate box is enabled only while limiting is on.
        c_.rate->setEnabled(s.limitRate);
    }
}

}  // namespace kv
