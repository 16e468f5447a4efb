/*
 * Computes four jitter measures from probe entries. CalculateJitter sorts entries 0..lastIndex by
 * Seq and turns each pair of consecutive sequence numbers into a transit change D. From these it
 * takes the RFC 3550 running estimate, the mean absolute D, the standard deviation of D and the
 * spread between the largest and smallest D, each divided by 1000.
 */
#include "common/jitter.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace kv {

void SortJitterEntries(std::span<TJitterEntry> table, int lastIndex) {
    // lastIndex is inclusive: it is the last entry sorted.
    if (lastIndex < 0 || static_cast<std::size_t>(lastIndex) >= table.size())
        throw std::out_of_range("EndIndex is out of range");
    // At most 100 entries that arrive nearly in order: a stable bubble sort is cheap and keeps
    // duplicates in arrival order.
    for (int i = 0; i < lastIndex; ++i)
        for (int j = 0; j < lastIndex - i; ++j)
            if (table[j].Seq > table[j + 1].Seq) std::swap(table[j], table[j + 1]);
}

TJitterData CalculateJitter(std::span<TJitterEntry> table, int lastIndex, double previousJitterUs) {
    TJitterData result;
    // Too few entries, or a lastIndex past the end, gives the default result. The empty check
    // comes first because size()-1 would wrap on an empty table.
    if (table.empty() || lastIndex <= 1 || static_cast<std::size_t>(lastIndex) > table.size() - 1)
        return result;
    SortJitterEntries(table, lastIndex);

    // Transit-time changes D of consecutive probes, in sequence order.
    TJitteDiff diffs[kJitterArraySize];
    std::size_t n = 0;
    for (int k = 1; k <= lastIndex && n < kJitterArraySize; ++k) {
        const TJitterEntry& a = table[k - 1];
        const TJitterEntry& b = table[k];
        // A pair with a gap or a repeated Seq gives no change. For example, with entries 5 and 6
        // sent 1000 apart and arriving 1300 apart, D is 300.
        if (static_cast<std::int64_t>(b.Seq) != static_cast<std::int64_t>(a.Seq) + 1) continue;
        const double sent = b.SentStamp - a.SentStamp;
        const double received = b.ArrivalStamp - a.ArrivalStamp;
        if (!std::isfinite(sent) || !std::isfinite(received) || !std::isfinite(received - sent)) continue;
        diffs[n++] = {b.Seq, sent, received};
    }
    if (n < 2) return result;

    long double j = std::isfinite(previousJitterUs) ? previousJitterUs : 0.0;
    long double sumAbs = 0, sum = 0;
    double smallest = 1e308, largest = -1e308;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = diffs[i].aDiffReceived - diffs[i].aDiffSent;
        // Starting from 0, a |D| of 160 moves J to 10.
        j += (std::fabs(d) - j) / 16;
        sumAbs += std::fabs(d);
        sum += d;
        if (d < smallest) smallest = d;
        if (d > largest) largest = d;
    }
    const long double mean = sum / n;
    long double squares = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const long double dev = (diffs[i].aDiffReceived - diffs[i].aDiffSent) - mean;
        squares += dev * dev;
    }
    const double meanAbs = static_cast<double>(sumAbs / n);
    // Divides by n, not n-1.
    const double deviation = static_cast<double>(std::sqrt(squares / n));

    result.Method_RFC3550 = static_cast<float>(static_cast<double>(j) / 1000);
    result.Method_Mean_Absolute = static_cast<float>(meanAbs / 1000);
    result.Method_Standard_Deviation = static_cast<float>(deviation / 1000);
    result.Method_Peak_To_Peak = static_cast<float>((largest - smallest) / 1000);
    return result;
}

}  // namespace kv
