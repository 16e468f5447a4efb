#include "client/console/stress_mode.h"

#include <random>

namespace kv {

StressMode::StressMode(Actions actions, std::function<std::int32_t()> draw)
    : actions_(std::move(actions)), draw_(std::move(draw)) {
    if (!draw_) {
        draw_ = [gen = std::mt19937(std::random_device{}())]() mutable {
            return std::uniform_int_distribution<std::int32_t>(0, 59)(gen);
        };
    }
}

void StressMode::Tick() {
    ++StressTickCount_;
    if (StressTickCount_ < StressWaitTicks_) return;
    StressTickCount_ = 0;
    if (actions_.connectEnabled && actions_.connectEnabled()) {
        StressWaitTicks_ = 5 + draw_();
        if (actions_.connect) actions_.connect();
    }
    // Connecting leaves the disconnect button as it was (the session enables it on its next tick), so a
    // single tick never does both.
    if (actions_.disconnectEnabled && actions_.disconnectEnabled()) {
        StressWaitTicks_ = 3;
        if (actions_.disconnect) actions_.disconnect();
    }
}

}  // namespace kv
