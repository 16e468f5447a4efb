/*
 * Builds the result strings from one TThroughputData or one chart sample. A Numbers object binds a
 * speed unit and a locale once, then turns speeds, loss fractions and millisecond values into
 * text. SpeedLine builds one speed line from it, and the public functions join those lines into
 * the layouts their structs hold. Each overload without a locale passes GetTextLocale() to the one
 * with a locale.
 */
#include "common/result_texts.h"

#include <cmath>
#include <cstdio>

#include "common/date_time.h"

namespace kv {
namespace {

constexpr const char* kUp = "\u2191";
constexpr const char* kDown = "\u2193";

// The four number forms of every result text, for one unit and locale.
class Numbers {
  public:
    Numbers(int unitIndex, const TextLocale& locale) : unit_(GetSpeedUnitInfo(unitIndex)), locale_(locale) {}
    std::string cur(double mbit) const {
        return FormatFloatNumber(mbit * unit_.factor, unit_.decimals, locale_);
    }
    // Current speeds use the unit's decimals and averages use its avgDecimals, so one unit may
    // show the two at different precision.
    std::string avg(double mbit) const {
        return FormatFloatNumber(mbit * unit_.factor, unit_.avgDecimals, locale_);
    }
    // Loss arrives as a fraction, is scaled by 100 and shown with one decimal, so 0.0123 is
    // formatted from 1.23.
    std::string pct(double fraction) const { return FormatFloatNumber(fraction * 100, 1, locale_); }
    std::string ms(double value) const { return FormatFloatNumber(value, 2, locale_); }
    const std::string& unitText() const { return unit_.unitText; }

  private:
    SpeedUnitInfo unit_;
    const TextLocale& locale_;
};

// Builds protocol, arrow, colon, the current speed followed directly by the unit text, then the
// average in parentheses with no unit.
std::string SpeedLine(const Numbers& n, const char* proto, const char* arrow, double cur, double avg) {
    return std::string(proto) + " " + arrow + ": " + n.cur(cur) + n.unitText() + "(Avg: " + n.avg(avg) + ")";
}

// Used when the locale has no formatLongTime. It keeps only the whole seconds since local midnight
// and prints 24-hour hh:mm:ss: 47109 seconds gives 13:05:09.
std::string DefaultLongTime(double dateTime) {
    const WallTime wall = DateTimeToWall(dateTime);
    const auto secs =
        std::chrono::floor<std::chrono::seconds>(wall - std::chrono::floor<std::chrono::days>(wall)).count();
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(secs / 3600),
                  static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
    return buf;
}

}  // namespace

ThroughputTexts FormatThroughputText(int unitIndex, const TThroughputData& d, const TextLocale& locale) {
    Numbers n(unitIndex, locale);
    std::string l1 = SpeedLine(n, "TCP", kUp, d.TCP_Upstream, d.TCP_Upstream_Ave);
    std::string l2 = SpeedLine(n, "TCP", kDown, d.TCP_Downstream, d.TCP_Downstream_Ave);
    std::string l3 = SpeedLine(n, "UDP", kUp, d.UDP_Upstream, d.UDP_Upstream_Ave) +
                     ", Loss: " + n.pct(d.UDP_Upstream_Loss) + "%";
    std::string l4 = SpeedLine(n, "UDP", kDown, d.UDP_Downstream, d.UDP_Downstream_Ave) +
                     ", Loss: " + n.pct(d.UDP_Downstream_Loss) + "%";
    ThroughputTexts t;
    // Rows pair by direction: TCP up, padded, then UDP up; LF; TCP down, padded, then UDP down.
    t.twoColumns = PadToColumn(l1) + l3 + "\n" + PadToColumn(l2) + l4;
    t.lines = l1 + "\n" + l2 + "\n" + l3 + "\n" + l4;
    t.commaPairs = l1 + ", " + l2 + "\n" + l3 + ", " + l4;
    return t;
}

ThroughputTexts FormatThroughputText(int unitIndex, const TThroughputData& data) {
    return FormatThroughputText(unitIndex, data, GetTextLocale());
}

RttJitterTexts FormatRttJitterText(const TThroughputData& d, const TextLocale& locale) {
    // The unit index only feeds cur, avg and unitText, and none of them is called here, so the
    // index does not change the text.
    Numbers n(1, locale);
    std::string r = "Round-trip time: " + n.ms(d.RoundTrip) + " ms";
    std::string j = std::string("Jitter ") + kUp + ": " + n.ms(d.JitterDataUp.Method_RFC3550) + " ms " +
                    kDown + ": " + n.ms(d.JitterDataDown.Method_RFC3550) + " ms";
    return {PadToColumn(r) + j, r + ", " + j};
}

RttJitterTexts FormatRttJitterText(const TThroughputData& data) {
    return FormatRttJitterText(data, GetTextLocale());
}

std::string FormatChartSampleHint(const TChartSample& s, int unitIndex, const TextLocale& locale) {
    Numbers n(unitIndex, locale);
    const TThroughputData& d = s.Data;
    // A formatter supplied by the locale takes precedence; otherwise the fixed hh:mm:ss form is
    // used.
    std::string time =
        locale.formatLongTime ? locale.formatLongTime(s.TimeStamp) : DefaultLongTime(s.TimeStamp);
    std::string hint;
    AppendLine(hint, "Time: " + time);
    if (s.HasTCP) {
        AppendLine(hint, std::string("TCP ") + kUp + ": " + n.cur(d.TCP_Upstream) + n.unitText());
        AppendLine(hint, std::string("TCP ") + kDown + ": " + n.cur(d.TCP_Downstream) + n.unitText());
    }
    if (s.HasUDP) {
        AppendLine(hint, std::string("UDP ") + kUp + ": " + n.cur(d.UDP_Upstream) + n.unitText());
        AppendLine(hint, std::string("UDP ") + kDown + ": " + n.cur(d.UDP_Downstream) + n.unitText());
        AppendLine(hint, std::string("UDP loss ") + kUp + ": " + n.pct(d.UDP_Upstream_Loss) + "%");
        AppendLine(hint, std::string("UDP loss ") + kDown + ": " + n.pct(d.UDP_Downstream_Loss) + "%");
    }
    // RTT appears for every sample, while the loss and jitter lines appear only when the UDP tests
    // ran.
    AppendLine(hint, "RTT: " + n.ms(d.RoundTrip) + " ms");
    if (s.HasUDP) {
        AppendLine(hint, std::string("Jitter ") + kUp + ": " + n.ms(d.JitterDataUp.Method_RFC3550) + " ms");
        AppendLine(hint,
                   std::string("Jitter ") + kDown + ": " + n.ms(d.JitterDataDown.Method_RFC3550) + " ms");
    }
    return hint;
}

std::string FormatChartSampleHint(const TChartSample& sample, int unitIndex) {
    return FormatChartSampleHint(sample, unitIndex, GetTextLocale());
}

}  // namespace kv
