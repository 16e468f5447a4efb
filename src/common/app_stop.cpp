#include "common/app_stop.h"

namespace kv {
namespace {

std::stop_source& AppStop() {
    static std::stop_source source;
    return source;
}

}  // namespace

std::stop_token AppStopToken() {
    return AppStop().get_token();
}

void SetAppTerminating() {
    AppStop().request_stop();
}

bool IsAppTerminating() {
    return AppStop().stop_requested();
}

ThreadStop::ThreadStop(const std::stop_token& own)
    : own_(own, Relay{source_}), program_(AppStopToken(), Relay{source_}) {}

void ResetAppStopForTests() {
    AppStop() = std::stop_source();
}

}  // namespace kv
