/*
 * Builds the number texts for results and holds the process-wide TextLocale record and the
 * speed-unit table. The locale record is a function-local static, read and replaced only under one
 * mutex; GetTextLocale hands out a copy, so the overloads without a locale work from a snapshot.
 * AppendFloatNumber prints the absolute value with std::to_chars as 18 significant digits, rounds
 * that digit string itself at the last shown place, then lays the digits out with the locale's
 * separators. Unit lookups index a six-row table and turn any other index into a neutral row.
 */
#include "common/speed_units.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kv {
namespace {

// Guards every read and write of the record below; the record is built on first use inside
// ProcessLocale.
std::mutex gLocaleMutex;
TextLocale& ProcessLocale() {
    static TextLocale locale;
    return locale;
}

// Inserts the separator between groups of three digits, counted from the right.
std::string GroupDigits(std::string_view digits, const std::string& separator) {
    std::string out;
    // Reserves enough room for one separator per full group of three digits, so the loop never
    // reallocates.
    out.reserve(digits.size() + digits.size() / 3 * separator.size());
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // For "1234567" (seven digits) separators go before indexes 1 and 4, where 6 and 3 digits
        // remain, giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
        out += digits[i];
    }
    return out;
}

struct UnitRow {
    const char* name;
    double factor;
    int decimals;
    int avgDecimals;
};
// Row order must match the indices listed with kSpeedUnitCount in the header.
constexpr std::array<UnitRow, kSpeedUnitCount> kUnits{{
    {"Gbit/s", 0.001, 2, 2},
    {"Mbit/s", 1, 1, 0},
    {"kbit/s", 1000, 0, 0},
    {"Gbyte/s", 0.000125, 2, 2},
    {"MByte/s", 0.125, 1, 0},
    {"kByte/s", 125, 0, 0},
}};

}  // namespace

TextLocale GetTextLocale() {
    std::lock_guard lock(gLocaleMutex);
    return ProcessLocale();
}

void SetTextLocale(TextLocale locale) {
    std::lock_guard lock(gLocaleMutex);
    ProcessLocale() = std::move(locale);
}

std::string FormatThousands(std::int64_t value, const TextLocale& locale) {
    // Through the unsigned magnitude, so INT64_MIN has a magnitude too.
    std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    return (value < 0 ? "-" : "") + GroupDigits(digits, locale.thousandsSeparator);
}

std::string FormatThousands(std::int64_t value) {
    return FormatThousands(value, GetTextLocale());
}

void AppendFloatNumber(std::string& out, double value, int decimals, const TextLocale& locale) {
    if (std::isnan(value)) {
        out += "NAN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-INF" : "INF";
        return;
    }
    // Clamps decimals into 0..18, e.g. 25 becomes 18 and -3 becomes 0.
    decimals = decimals < 0 ? 0 : (decimals > 18 ? 18 : decimals);

    // 18 significant digits, correctly rounded: "d.ddddddddddddddddde+XX". Reports format millions of
    // numbers, so nothing here allocates; to_chars gives the digits printf("%.17e") would.
    constexpr int kPrecision = 18;
    char buf[48];
    // Formats the absolute value with 17 digits after the point, i.e. 18 significant digits; the
    // sign is decided afterwards from the rounded digits.
    const auto printed =
        std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, kPrecision - 1);
    char store[kPrecision + 1];  // one spare place in front for a carry out of the first digit
    // digits starts one place into store so that a carry out of the first digit can be written in
    // front without moving anything.
    char* digits = store + 1;
    int count = 0;
    const char* p = buf;
    // Copies the 18 mantissa digits, skipping the point, and stops at 'e'.
    for (; p < printed.ptr && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits[count++] = *p;
    int exponent = 0;
    // Steps past 'e' and a '+' sign, which from_chars does not accept; a '-' is left for it to
    // parse.
    std::from_chars(p + 1 + (p[1] == '+'), printed.ptr, exponent);
    // For 1234.5 the text is 1.23450000000000000e+03, so exponent 3 and 4 integer digits.
    int intDigits = exponent + 1;  // digits before the decimal point (may be <= 0)

    // Round half away from zero at the last digit shown.
    const int keep = intDigits + decimals;
    // When keep is negative every shown place is zero, e.g. 0.0004 with 2 decimals has intDigits
    // -3 and keep -1, giving 0.00.
    if (keep < 0) {
        count = 0;
    } else if (keep < kPrecision) {
        // For 999.96 digits[4] is '6', so it rounds up: the four 9s become 0s, a '1' is put in
        // front and intDigits becomes 4, giving 1,000.0.
        const bool up = digits[keep] >= '5';
        count = keep;
        if (up) {
            int i = keep - 1;
            for (; i >= 0 && digits[i] == '9'; --i) digits[i] = '0';
            if (i >= 0) {
                ++digits[i];
            } else {
                *--digits = '1';
                ++count;
                ++intDigits;
            }
        }
    }
    // Lay the digits out around the decimal point; a result of only zeros has no sign.
    auto digitAt = [&](int pos) { return pos >= 0 && pos < count ? digits[pos] : '0'; };
    bool negative = false;
    // The sign is shown only when some shown digit is non-zero: -0.04 with 1 decimal keeps no
    // digits and prints 0.0.
    if (value < 0)
        for (int pos = 0; pos < std::min(count, intDigits + decimals) && !negative; ++pos)
            negative = digits[pos] != '0';
    if (negative) out += '-';
    // A value below one has no integer digits, so a single 0 goes before the separator.
    if (intDigits <= 0) {
        out += '0';
    } else {
        for (int pos = 0; pos < intDigits; ++pos) {
            // Same grouping rule as GroupDigits, counted from the last integer digit.
            if (pos > 0 && (intDigits - pos) % 3 == 0) out += locale.thousandsSeparator;
            out += digitAt(pos);
        }
    }
    if (decimals > 0) {
        out += locale.decimalSeparator;
        for (int pos = intDigits; pos < intDigits + decimals; ++pos) out += digitAt(pos);
    }
}

std::string FormatFloatNumber(double value, int decimals, const TextLocale& locale) {
    std::string out;
    AppendFloatNumber(out, value, decimals, locale);
    return out;
}

std::string FormatFloatNumber(double value, int decimals) {
    return FormatFloatNumber(value, decimals, GetTextLocale());
}

std::string GetSpeedUnitName(int index) {
    if (index < 0 || index >= kSpeedUnitCount) return "";
    return kUnits[index].name;
}

SpeedUnitInfo GetSpeedUnitInfo(int index) {
    // An unknown index gets a lone blank and factor 1, so a value passes through unscaled and
    // unlabelled.
    if (index < 0 || index >= kSpeedUnitCount) return {" ", 1, 0, 0};
    const UnitRow& row = kUnits[index];
    return {std::string(" ") + row.name, row.factor, row.decimals, row.avgDecimals};
}

std::string PadToColumn(std::string_view text) {
    std::size_t chars = 0;
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), i.e. one per code point;
    // an arrow of three bytes counts once.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++chars;
    std::string out(text);
    if (chars < kTextColumnWidth) out.append(kTextColumnWidth - chars, ' ');
    return out;
}

void AppendLine(std::string& text, std::string_view line) {
    // No line feed goes before the first line or after the last.
    if (!text.empty()) text += '\n';
    text += line;
}

}  // namespace kv
