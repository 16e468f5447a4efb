/*
 * Holds the transfer arithmetic: chunk sizes from a rate or a speed, the average and final speeds
 * of a two-part transfer, an arrival span's duration and speed, random payloads and placeholder
 * substitution. Apart from ArrivalSpan's counters and the per-thread generator, no state survives
 * a call.
 */
#include "common/transfer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

#include "common/ticks.h"

namespace kv {

// Thresholds are checked from the top down, so a rate of 3000 gives 700,000, and anything below
// 25, zero or negative included, gives 10,000.
std::int32_t GetChunkSizeForRate(std::int64_t r) {
    if (r >= 7000) return 1'024'000;
    if (r >= 2000) return 700'000;
    if (r >= 100) return 500'000;
    if (r >= 50) return 100'000;
    if (r >= 25) return 50'000;
    return 10'000;
}

std::int64_t SuggestChunkSize(double speedMbit) {
    if (!(speedMbit > 0)) return 0;  // also NaN
    // 70 % of one second's bytes at that speed: 100 Mbit/s gives 100,000,000 × 0.7 / 8 =
    // 8,750,000.
    const long double bytes = static_cast<long double>(speedMbit) * 1'000'000.0L * 0.7L / 8.0L;
    constexpr long double kMax = static_cast<long double>(std::numeric_limits<std::int64_t>::max());
    // Infinity and values past the int64 range clamp to its maximum instead of overflowing the
    // cast.
    if (!(bytes < kMax)) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(std::nearbyintl(bytes));  // default rounding mode: ties to even
}

TransferSpeeds CalcTransferSpeeds(std::int64_t bytes, double speed1, double speed2, double ms) {
    if (ms == 0) ms = 0.1;
    TransferSpeeds s;
    s.average = static_cast<double>(bytes) * 8.0 / (ms * 1000.0);
    // The second part's speed is reported only when it beats the first; otherwise the whole
    // transfer's average stands.
    s.final = speed2 > speed1 ? speed2 : s.average;
    return s;
}

void ArrivalSpan::add(std::int64_t arrivalTick, std::int64_t length) {
    if (!admits(arrivalTick)) return;
    // Stamps of two sockets, or a read tick standing in for a stamp, need not come in order.
    first_ = count_ == 0 ? arrivalTick : std::min(first_, arrivalTick);
    bytes_ += length;
    ++count_;
}

double ArrivalSpan::ms(std::int64_t closeTick) const {
    const double ms =
        static_cast<double>(endTick(closeTick) - first_) * 1000.0 / static_cast<double>(kTicksPerSecond);
    // A zero-length span counts as 0.1 ms, so speedMbit never divides by zero.
    return ms == 0 ? 0.1 : ms;
}

double ArrivalSpan::speedMbit(std::int64_t closeTick) const {
    return static_cast<double>(bytes_) * 8.0 / (ms(closeTick) * 1000.0);
}

void FillRandomBuffer(std::vector<std::uint8_t>& buffer, std::int32_t n) {
    thread_local std::minstd_rand generator(static_cast<std::uint32_t>(
        GetTimerTicks() ^
        static_cast<std::int64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()))));
    // Each draw fills four bytes but stays below 2^31, so the top bit of every word is 0.
    std::uniform_int_distribution<std::uint32_t> draw(0, 2'147'483'646);
    const std::size_t size = n > 0 ? static_cast<std::size_t>(n) : 0;
    buffer.resize(size);
    for (std::size_t pos = 0; pos < size; pos += 8) {
        const std::uint32_t words[2] = {draw(generator), draw(generator)};
        // The last group may be shorter than 8 bytes, and only that many are copied.
        std::memcpy(buffer.data() + pos, words, std::min<std::size_t>(8, size - pos));
    }
}

std::string ReplacePlaceholder(std::string_view templ, std::string_view value) {
    std::string out;
    out.reserve(templ.size() + value.size());
    std::size_t pos = 0;
    // The scan resumes after each "%s" in the template, so text inside value is never searched.
    for (std::size_t hit; (hit = templ.find("%s", pos)) != std::string_view::npos; pos = hit + 2) {
        out.append(templ.substr(pos, hit - pos));
        out.append(value);
    }
    out.append(templ.substr(pos));
    return out;
}

}  // namespace kv
