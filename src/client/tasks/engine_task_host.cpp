#include "client/tasks/engine_task_host.h"

#include "client/engine/client_engine.h"

namespace kv {

EngineTaskHost::EngineTaskHost(TClientEventHandler& engine)
    : FEngine(engine), FContext(std::make_unique<QObject>()) {
    QObject::connect(&engine, &TClientEventHandler::connectionControlsEnabledChanged, FContext.get(),
                     [this](bool enabled) { FControlsEnabled = enabled; });
}

EngineTaskHost::~EngineTaskHost() = default;

void EngineTaskHost::ShowStatus(int code, const QString& text) {
    FEngine.ReportStatus(code, text);
}

bool EngineTaskHost::IsSessionActive() const {
    return !FControlsEnabled || FEngine.isSessionRunning();
}

void EngineTaskHost::Disconnect() {
    FEngine.DisconnectClick(false);
}

void EngineTaskHost::Connect() {
    FEngine.ConnectClick();
}

TaskConnectionSettings EngineTaskHost::CurrentSettings() const {
    const ClientOptions& o = FEngine.options();
    return {QString::fromStdString(o.host), o.port, o.protoIndex, o.qosIndex, o.limitRate, o.limitRateMbit};
}

void EngineTaskHost::ApplySettings(const TaskConnectionSettings& s) {
    ClientOptions o = FEngine.options();
    o.host = s.host.toStdString();
    o.port = s.port;
    o.protoIndex = s.protoIndex;
    o.qosIndex = s.qosIndex;
    o.limitRate = s.limitRate;
    o.limitRateMbit = s.rateLimit;
    FEngine.setOptions(o);
}

}  // namespace kv
