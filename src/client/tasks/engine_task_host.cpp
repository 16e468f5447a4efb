/*
 * Adapts the engine to the scheduler's TaskRunHost: status, connect and disconnect are forwarded,
 * and connection settings are read from and written back into the engine's options.
 */
#include "client/tasks/engine_task_host.h"

#include "client/engine/client_engine.h"

namespace kv {

EngineTaskHost::EngineTaskHost(TClientEventHandler& engine)
    : engine_(engine), context_(std::make_unique<QObject>()) {
    // context_ is the receiver, so destroying it along with this object drops the connection
    // before the lambda's captured this can outlive the object.
    QObject::connect(&engine, &TClientEventHandler::connectionControlsEnabledChanged, context_.get(),
                     [this](bool enabled) { controlsEnabled_ = enabled; });
}

EngineTaskHost::~EngineTaskHost() = default;

void EngineTaskHost::ShowStatus(StatusCode code, const QString& text) {
    engine_.ReportStatus(code, text);
}

bool EngineTaskHost::IsSessionActive() const {
    // Disabled connect controls count as an active session even while the engine reports none
    // running.
    return !controlsEnabled_ || engine_.isSessionRunning();
}

void EngineTaskHost::Disconnect() {
    engine_.DisconnectClick(false);
}

void EngineTaskHost::Connect() {
    engine_.ConnectClick();
}

TaskConnectionSettings EngineTaskHost::CurrentSettings() const {
    const ClientOptions& o = engine_.options();
    return {QString::fromStdString(o.host), o.port, o.protoIndex, o.qosIndex, o.limitRate, o.limitRateMbit};
}

void EngineTaskHost::ApplySettings(const TaskConnectionSettings& s) {
    // Starting from the current options keeps every field the task settings do not carry.
    ClientOptions o = engine_.options();
    o.host = s.host.toStdString();
    o.port = s.port;
    o.protoIndex = s.protoIndex;
    o.qosIndex = s.qosIndex;
    o.limitRate = s.limitRate;
    o.limitRateMbit = s.rateLimit;
    engine_.setOptions(o);
}

}  // namespace kv
