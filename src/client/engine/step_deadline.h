// How long a TCP step of a cycle (an upload until its report, a download until its last byte) may take.
// Bytes that trickle in keep the silence rule quiet for ever; a step that runs ten times longer than
// its size says it should is given up on the same way.
#pragma once

#include <cstdint>

namespace kv {

// The margin over the expected time, and the shortest deadline (the silence rule's 13 s).
constexpr std::int64_t kStepMargin = 10;
constexpr std::int64_t kStepMinimumMs = 13'000;
// No step is expected to run slower than this, whatever was measured: nothing measured yet (a
// session's first upload), a server that reports a crawl, or a link slower than its rate limit.
constexpr double kStepFloorMbit = 1.0;
// How much slower than the other direction a step is allowed to be expected when only the other
// direction was measured.
constexpr double kOtherDirectionAllowance = 10.0;

// The deadline in ms of a step moving `bytes` at `measuredMbit` (what the session expects the step to
// keep, 0 when nothing was measured), at most at the limit when the rate is limited (`limitMbit` > 0):
// a link slower than its limit keeps the slower pace. Never below the floor rate. The step may take ten
// times its size at that rate, at least 13 s.
std::int64_t TcpStepDeadlineMs(std::int64_t bytes, std::int64_t limitMbit, double measuredMbit);

}  // namespace kv
