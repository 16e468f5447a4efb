/*
 * Checks the number formatters against hand-made tables and against PlainFloatText, a slow, simple
 * statement of the same rounding rule, over 100,000 seeded random values. It also checks the unit
 * table, column padding and line joining, and the result texts built from one sample
 * TThroughputData in English and German locales. The last test swaps the process locale record and
 * restores it afterwards, because that record is shared by every later test in the process.
 */
#include "common/speed_units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "common/result_texts.h"

namespace kv {
namespace {

// English and German swap the two separators; the Swiss record uses a multi-byte separator to show
// the whole string is inserted, not one byte.
const TextLocale kEnglish{".", ",", {}};
const TextLocale kGerman{",", ".", {}};
const TextLocale kSwiss{".", "\u2019", {}};  // a multi-byte separator

TEST(FormatThousands, GroupsEveryValueExactly) {
    struct Case {
        std::int64_t value;
        const TextLocale* locale;
        const char* expected;
    } cases[] = {
        {0, &kEnglish, "0"},
        {999, &kEnglish, "999"},
        {1000, &kEnglish, "1,000"},
        {1234567, &kEnglish, "1,234,567"},
        {-1234567, &kGerman, "-1.234.567"},
        {123456, &kSwiss, "123\u2019456"},
        // Beyond a double's 53 bits: must not be rounded through floating point.
        {9007199254740993, &kEnglish, "9,007,199,254,740,993"},
        {std::numeric_limits<std::int64_t>::max(), &kEnglish, "9,223,372,036,854,775,807"},
        {std::numeric_limits<std::int64_t>::min(), &kEnglish, "-9,223,372,036,854,775,808"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatThousands(c.value, *c.locale), c.expected) << c.value;
}

TEST(FormatFloatNumber, FixedDigitsWithSeparators) {
    struct Case {
        double value;
        int decimals;
        const TextLocale* locale;
        const char* expected;
    } cases[] = {
        {1234.5, 2, &kEnglish, "1,234.50"},
        {1234.5, 2, &kGerman, "1.234,50"},
        {942.7, 0, &kEnglish, "943"},
        {0.9427, 2, &kEnglish, "0.94"},
        {942700, 0, &kEnglish, "942,700"},
        {1.23, 1, &kEnglish, "1.2"},
        {0.125, 2, &kEnglish, "0.13"},  // halves go away from zero
        {-0.125, 2, &kEnglish, "-0.13"},
        {2.5, 0, &kEnglish, "3"},
        {9.995, 2, &kEnglish, "9.99"},      // 9.99499999... in binary
        {999.96, 1, &kEnglish, "1,000.0"},  // carry into a new digit and group
        {-0.04, 1, &kEnglish, "0.0"},       // no "-0.0"
        {0, 2, &kEnglish, "0.00"},
        {0.0004, 2, &kEnglish, "0.00"},
        {1e20, 0, &kEnglish, "100,000,000,000,000,000,000"},
        {std::numeric_limits<double>::quiet_NaN(), 2, &kEnglish, "NAN"},
        {std::numeric_limits<double>::infinity(), 2, &kEnglish, "INF"},
        {-std::numeric_limits<double>::infinity(), 2, &kEnglish, "-INF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatFloatNumber(c.value, c.decimals, *c.locale), c.expected)
            << c.value << " " << c.decimals;
}

// The rule written out plainly on printf's digits: 18 significant digits, then half away from zero at
// the last digit shown. The fast formatter must give exactly its text for any value.
std::string PlainFloatText(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17e", std::fabs(value));
    std::string digits;
    const char* p = buf;
    for (; *p != 'e'; ++p)
        if (*p != '.') digits += *p;
    // atoi accepts the sign of the exponent directly; intDigits and keep follow the same
    // arithmetic as the fast formatter.
    int intDigits = std::atoi(p + 1) + 1, keep = intDigits + decimals;
    if (keep < 0) digits.clear();
    if (keep >= 0 && keep < 18) {
        bool up = digits[keep] >= '5';
        digits.resize(keep);
        int i = keep - 1;
        for (; up && i >= 0 && digits[i] == '9'; --i) digits[i] = '0';
        if (up && i >= 0) ++digits[i];
        // A carry past the first digit puts a '1' in front and adds one integer digit, as when
        // 999.96 becomes 1000.0.
        if (up && i < 0) digits.insert(digits.begin(), '1'), ++intDigits;
    }
    std::string whole, fraction;
    for (int pos = 0; pos < intDigits; ++pos) whole += pos < int(digits.size()) ? digits[pos] : '0';
    for (int pos = intDigits; pos < intDigits + decimals; ++pos)
        fraction += pos >= 0 && pos < int(digits.size()) ? digits[pos] : '0';
    if (whole.empty()) whole = "0";
    std::string grouped;
    for (std::size_t i = 0; i < whole.size(); ++i)
        grouped += (i > 0 && (whole.size() - i) % 3 == 0 ? "," : "") + std::string(1, whole[i]);
    // The minus sign depends on the shown digits only, so a value that rounds to all zeros prints
    // unsigned.
    bool negative = value < 0 && (whole + fraction).find_first_not_of('0') != std::string::npos;
    return (negative ? "-" : "") + grouped + (decimals > 0 ? "." + fraction : "");
}

TEST(FormatFloatNumber, MatchesTheRuleForAnyValue) {
    // A fixed seed makes any failing value reappear on every run.
    std::mt19937_64 random(20261216);
    std::uniform_real_distribution<double> speeds(0, 20000);
    std::uniform_int_distribution<int> exponents(-30, 30);
    for (int i = 0; i < 100'000; ++i) {
        // Odd rounds draw ordinary speeds in 0..20000; even rounds shift a signed value by
        // 2^-30..2^30 to reach tiny, huge and negative numbers.
        double value = i % 2 ? speeds(random) : std::ldexp(speeds(random) - 10000, exponents(random));
        // Every seventh value is cut to three decimals so exact ties and short fractions turn up.
        if (i % 7 == 0) value = std::round(value * 1000) / 1000;  // ties and short fractions
        int decimals = i % 19;
        ASSERT_EQ(FormatFloatNumber(value, decimals, kEnglish), PlainFloatText(value, decimals))
            << std::hexfloat << value << " " << decimals;
        // A leading "x" checks that AppendFloatNumber adds to what is already in the string.
        std::string appended = "x";
        AppendFloatNumber(appended, value, decimals, kEnglish);
        ASSERT_EQ(appended, "x" + PlainFloatText(value, decimals));
    }
}

TEST(SpeedUnits, TableAndUnknownIndex) {
    struct Case {
        int index;
        const char* name;
        double factor;
        int decimals;
        int avgDecimals;
    } cases[] = {
        {0, "Gbit/s", 0.001, 2, 2},
        {1, "Mbit/s", 1, 1, 0},
        {2, "kbit/s", 1000, 0, 0},
        {3, "Gbyte/s", 0.000125, 2, 2},
        {4, "MByte/s", 0.125, 1, 0},
        {5, "kByte/s", 125, 0, 0},
        {6, "", 1, 0, 0},
        {-1, "", 1, 0, 0},
    };
    for (const auto& c : cases) {
        SpeedUnitInfo info = GetSpeedUnitInfo(c.index);
        EXPECT_EQ(GetSpeedUnitName(c.index), c.name);
        EXPECT_EQ(info.unitText, std::string(" ") + c.name) << c.index;
        EXPECT_DOUBLE_EQ(info.factor, c.factor);
        EXPECT_EQ(info.decimals, c.decimals);
        EXPECT_EQ(info.avgDecimals, c.avgDecimals);
    }
}

TEST(PadToColumn, CountsCharactersNotBytes) {
    EXPECT_EQ(PadToColumn(""), std::string(43, ' '));
    std::string fifty(50, 'x');
    EXPECT_EQ(PadToColumn(fifty), fifty);
    std::string arrows = "TCP \u2191: 1";  // 8 characters, 10 bytes
    // "TCP ↑: 1" is 8 characters in 10 bytes, so 43 - 8 = 35 blanks are expected.
    EXPECT_EQ(PadToColumn(arrows), arrows + std::string(35, ' '));
}

TEST(AppendLine, JoinsWithSingleLineFeed) {
    std::string text;
    AppendLine(text, "a");
    AppendLine(text, "b");
    EXPECT_EQ(text, "a\nb");
}

TThroughputData SampleData() {
    TThroughputData d;
    d.TCP_Upstream = 94.27;
    d.TCP_Upstream_Ave = 93.6;
    d.TCP_Downstream = 1942.7;
    d.TCP_Downstream_Ave = 1900.4;
    d.UDP_Upstream = 50.06;
    d.UDP_Upstream_Ave = 49.5;
    d.UDP_Upstream_Loss = 0.0123;
    d.UDP_Downstream = 10;
    d.UDP_Downstream_Ave = 10;
    d.UDP_Downstream_Loss = 1.0;
    d.RoundTrip = 1.234;
    d.JitterDataUp.Method_RFC3550 = 0.5f;
    // Set to a non-zero value so the layouts below would show it if they used it.
    d.JitterDataUp.Method_Peak_To_Peak = 9;  // never shown
    d.JitterDataDown.Method_RFC3550 = 0.25f;
    return d;
}

TEST(ResultTexts, ThroughputLayouts) {
    // Unit 1 (Mbit/s) shows current values with one decimal and averages with none, so 94.27
    // becomes 94.3 and 93.6 becomes 94; losses are fractions shown as percent, 0.0123 as 1.2%.
    ThroughputTexts t = FormatThroughputText(1, SampleData(), kEnglish);
    const std::string l1 = "TCP \u2191: 94.3 Mbit/s(Avg: 94)";
    const std::string l2 = "TCP \u2193: 1,942.7 Mbit/s(Avg: 1,900)";
    const std::string l3 = "UDP \u2191: 50.1 Mbit/s(Avg: 50), Loss: 1.2%";
    const std::string l4 = "UDP \u2193: 10.0 Mbit/s(Avg: 10), Loss: 100.0%";
    EXPECT_EQ(t.lines, l1 + "\n" + l2 + "\n" + l3 + "\n" + l4);
    EXPECT_EQ(t.commaPairs, l1 + ", " + l2 + "\n" + l3 + ", " + l4);
    EXPECT_EQ(t.twoColumns, PadToColumn(l1) + l3 + "\n" + PadToColumn(l2) + l4);
    // find counts bytes: l1 is 27 characters but 29 bytes because the arrow takes 3, and 43 - 27 =
    // 16 blanks follow it, so l3 starts at byte 45.
    EXPECT_EQ(t.twoColumns.find(l3), std::size_t(l1.size() + 43 - 27));  // l1 is 27 characters

    // Unit 0 (Gbit/s) scales 94.27 by 0.001 to 0.09427, shown with two decimals and a comma.
    ThroughputTexts g = FormatThroughputText(0, SampleData(), kGerman);
    EXPECT_EQ(g.lines.substr(0, g.lines.find('\n')), "TCP \u2191: 0,09 Gbit/s(Avg: 0,09)");
    // An unknown unit index gives factor 1, no decimals and a lone blank as unit text.
    ThroughputTexts unknown = FormatThroughputText(9, SampleData(), kEnglish);
    EXPECT_EQ(unknown.lines.substr(0, unknown.lines.find('\n')), "TCP \u2191: 94 (Avg: 94)");
}

TEST(ResultTexts, RoundTripAndJitter) {
    // 1.234 ms shows as 1,23 with two decimals in the German locale.
    RttJitterTexts t = FormatRttJitterText(SampleData(), kGerman);
    const std::string r = "Round-trip time: 1,23 ms";
    const std::string j = "Jitter \u2191: 0,50 ms \u2193: 0,25 ms";
    EXPECT_EQ(t.comma, r + ", " + j);
    EXPECT_EQ(t.padded, PadToColumn(r) + j);
}

TEST(ResultTexts, ChartHintFollowsTestedProtocols) {
    TextLocale locale = kEnglish;
    locale.formatLongTime = [](double) { return std::string("10:20:30 AM"); };
    TChartSample s;
    s.TimeStamp = 46000.5;
    s.Data = SampleData();

    // With neither protocol flag set, the hint shows only the time and the round-trip time.
    EXPECT_EQ(FormatChartSampleHint(s, 2, locale), "Time: 10:20:30 AM\nRTT: 1.23 ms");

    s.HasTCP = s.HasUDP = true;
    // Unit 2 (kbit/s) multiplies by 1000, so 94.27 Mbit/s reads 94,270.
    EXPECT_EQ(FormatChartSampleHint(s, 2, locale),
              "Time: 10:20:30 AM\n"
              "TCP \u2191: 94,270 kbit/s\nTCP \u2193: 1,942,700 kbit/s\n"
              "UDP \u2191: 50,060 kbit/s\nUDP \u2193: 10,000 kbit/s\n"
              "UDP loss \u2191: 1.2%\nUDP loss \u2193: 100.0%\n"
              "RTT: 1.23 ms\n"
              "Jitter \u2191: 0.50 ms\nJitter \u2193: 0.25 ms");

    s.HasUDP = false;
    locale.formatLongTime = nullptr;  // the built-in 24-hour form
    // Fraction .75 of a day is 18:00:00 in the built-in form.
    s.TimeStamp = 46000.75;
    EXPECT_EQ(FormatChartSampleHint(s, 1, locale),
              "Time: 18:00:00\nTCP \u2191: 94.3 Mbit/s\nTCP \u2193: 1,942.7 Mbit/s\nRTT: 1.23 ms");
}

TEST(TextLocaleRecord, ProcessLocaleIsUsedByDefault) {
    // Saves and restores the shared record so the German separators do not reach any other test.
    TextLocale saved = GetTextLocale();
    SetTextLocale(kGerman);
    EXPECT_EQ(FormatFloatNumber(1234.5, 1), "1.234,5");
    EXPECT_EQ(FormatThousands(1234), "1.234");
    SetTextLocale(saved);
}

}  // namespace
}  // namespace kv
