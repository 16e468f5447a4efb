// Speed units and the number texts every result text is built from. All measured speeds are kept in
// Mbit/s; a unit is applied only when a text or a chart value is made.
//
// Separators come from a TextLocale record, never from the C or C++ global locale (changing that would
// break JSON and CSV numbers elsewhere in the process). The overloads without a locale use the process
// locale record, set once at start-up by the program (SetTextLocale) and readable from any thread.
// Everything here is stateless apart from that record, and safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kv {

// What a text needs to know about the user's locale.
struct TextLocale {
    std::string decimalSeparator = ".";
    std::string thousandsSeparator = ",";  // may be empty: no grouping
    // A local date-time (days since 1899-12-30, fraction = time of day) in the long time format.
    // Empty: 24-hour "hh:mm:ss".
    std::function<std::string(double)> formatLongTime;
};

// The process locale record (a copy, so a concurrent SetTextLocale never changes it under the caller).
TextLocale GetTextLocale();
void SetTextLocale(TextLocale locale);

// The integer with thousands separators and no decimals; exact for every 64-bit value.
std::string FormatThousands(std::int64_t value, const TextLocale& locale);
std::string FormatThousands(std::int64_t value);

// Value in fixed notation with thousands separators and exactly `decimals` digits (0..18) after the
// decimal separator. The value is first taken to 18 significant digits, then rounded half away from zero
// at the last shown digit. A result that shows only zeros has no minus sign. NaN and infinities read
// "NAN", "INF" and "-INF".
std::string FormatFloatNumber(double value, int decimals, const TextLocale& locale);
// The same text appended to out.
void AppendFloatNumber(std::string& out, double value, int decimals, const TextLocale& locale);
std::string FormatFloatNumber(double value, int decimals);

constexpr int kSpeedUnitCount = 6;  // 0 Gbit/s, 1 Mbit/s, 2 kbit/s, 3 Gbyte/s, 4 MByte/s, 5 kByte/s

// The unit's name, "" for an index outside 0..5.
std::string GetSpeedUnitName(int index);

struct SpeedUnitInfo {
    std::string unitText;  // a blank and the name (" Mbit/s"); a single blank for an unknown index
    double factor = 1;     // value in the unit = value in Mbit/s * factor
    int decimals = 0;      // for current values
    int avgDecimals = 0;   // for averages
};
SpeedUnitInfo GetSpeedUnitInfo(int index);

// Text followed by blanks up to 43 characters (UTF-8 code points); longer texts are returned unchanged.
constexpr std::size_t kTextColumnWidth = 43;
std::string PadToColumn(std::string_view text);

// Text becomes line when it was empty, else text, LF and line.
void AppendLine(std::string& text, std::string_view line);

}  // namespace kv
