// The monotonic tick counter every measurement and pacing loop rests on: 100-ns units from an
// arbitrary origin, never backwards, unaffected by wall-clock changes. Safe from any thread; it neither
// allocates nor locks, so busy-wait loops may call it freely.
#pragma once

#include <cstdint>
#include <functional>

namespace kv {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksPerMs = 10'000;
constexpr std::int64_t kTicksPerUs = 10;

std::int64_t GetTimerTicks() noexcept;

// A source of ticks that tests can replace to move time by hand.
using TickClock = std::function<std::int64_t()>;
inline TickClock SystemTickClock() {
    return [] { return GetTimerTicks(); };
}

}  // namespace kv
