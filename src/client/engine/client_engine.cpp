#include "client/engine/client_engine.h"

namespace kv {

std::int32_t TrafficClassCode(const TClientOptions& options) {
    if (options.qosIndex >= 0 && options.qosIndex <= 5) return options.qosIndex;
    if (options.qosIndex == 6) return 6 + options.userDefinedDscp;
    return 0;
}

struct TClientEventHandler::Impl {
    TClientOptions options;
    CycleStore store;
};

TClientEventHandler::TClientEventHandler(QObject* parent) : QObject(parent), d_(std::make_unique<Impl>()) {}
TClientEventHandler::~TClientEventHandler() = default;
void TClientEventHandler::setOptions(const TClientOptions& options) { d_->options = options; }
const TClientOptions& TClientEventHandler::options() const { return d_->options; }
void TClientEventHandler::setCycleStore(CycleStore store) { d_->store = std::move(store); }
void TClientEventHandler::ConnectClick() {}
void TClientEventHandler::DisconnectClick(bool) {}
void TClientEventHandler::stop() {}
void TClientEventHandler::ReportStatus(int, const QString&) {}
bool TClientEventHandler::CreateLiveStatsMemory() { return false; }
void TClientEventHandler::RemoveLiveStatsMemory() {}
TThroughputData TClientEventHandler::liveRecord() const { return {}; }
int TClientEventHandler::cycleState() const { return 0; }
bool TClientEventHandler::isSessionRunning() const { return false; }
bool TClientEventHandler::isConnected() const { return false; }
std::uint16_t TClientEventHandler::udpPort() const { return 0; }

}  // namespace kv
