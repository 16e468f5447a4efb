// Stress mode: connect, stay connected for 5 to 64 s, disconnect, wait 3 s, and again, until the program
// ends. StressMode is the decision of one tick of the 1 s stress timer; whoever owns the timer calls
// Tick(), so tests step time by calling it by hand. Main thread only.
#pragma once

#include <cstdint>
#include <functional>

namespace kv {

class StressMode {
  public:
    struct Actions {
        std::function<bool()> connectEnabled;     // the connect button could be pressed
        std::function<bool()> disconnectEnabled;  // the disconnect button could be pressed
        std::function<void()> connect;
        std::function<void()> disconnect;
    };
    // draw returns a whole number from 0 to 59; the default draws uniformly.
    explicit StressMode(Actions actions, std::function<std::int32_t()> draw = {});

    // One tick of the timer (every 1000 ms). The first tick acts at once.
    void Tick();

    std::int32_t StressTickCount() const { return StressTickCount_; }
    std::int32_t StressWaitTicks() const { return StressWaitTicks_; }

    static constexpr int kIntervalMs = 1000;

  private:
    Actions actions_;
    std::function<std::int32_t()> draw_;
    std::int32_t StressTickCount_ = 0;
    std::int32_t StressWaitTicks_ = 0;
};

}  // namespace kv
