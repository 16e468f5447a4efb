// The result texts users read: the speed lines of the results label and console, the round-trip and
// jitter line, and the hint of one chart point. Numbers follow speed_units.h (a TextLocale passed in, or
// the process one). Line breaks are a single LF; the arrows are U+2191 and U+2193. Only the RFC 3550
// value of each jitter record is shown. Stateless, safe from any thread.
#pragma once

#include <string>

#include "common/protocol.h"
#include "common/speed_units.h"

namespace kv {

// One point of the client's chart history.
struct TChartSample {
    double TimeStamp = 0;  // local date-time (days since 1899-12-30); 0 marks an empty slot
    TThroughputData Data;
    bool HasTCP = false;  // the TCP tests were part of the cycle
    bool HasUDP = false;  // the UDP tests were part of the cycle
};

struct ThroughputTexts {
    std::string twoColumns;  // uploads then downloads, TCP padded to the left column, UDP on the right
    std::string lines;       // four lines: TCP up, TCP down, UDP up, UDP down
    std::string commaPairs;  // TCP pair, LF, UDP pair
};
ThroughputTexts FormatThroughputText(int unitIndex, const TThroughputData& data, const TextLocale& locale);
ThroughputTexts FormatThroughputText(int unitIndex, const TThroughputData& data);

struct RttJitterTexts {
    std::string padded;  // round-trip time padded to the column, then jitter
    std::string comma;   // round-trip time, ", ", jitter
};
RttJitterTexts FormatRttJitterText(const TThroughputData& data, const TextLocale& locale);
RttJitterTexts FormatRttJitterText(const TThroughputData& data);

// The multi-line hint of one chart point, no line break after the last line.
std::string FormatChartSampleHint(const TChartSample& sample, int unitIndex, const TextLocale& locale);
std::string FormatChartSampleHint(const TChartSample& sample, int unitIndex);

}  // namespace kv
