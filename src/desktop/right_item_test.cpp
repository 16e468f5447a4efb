/*
 * Round-trips a colour through the tag string and checks that the extremes 0 and 0xFFFFFFFF
 * decode, while every malformed, signed, spaced, fractional or out-of-range form is refused.
 */
#include "desktop/right_item.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(RightItem, EncodesTheColourAsUnsignedDecimalAndReadsItBack) {
    const TRightItem grey{"Mbit/s", 0xFF808080};
    EXPECT_EQ(EncodeRightItem(grey), "Mbit/s\n4286611584");
    EXPECT_EQ(DecodeRightItem(EncodeRightItem(grey)), grey);
    EXPECT_EQ(DecodeRightItem("x\n4294967295"), (TRightItem{"x", 0xFFFFFFFF}));
    EXPECT_EQ(DecodeRightItem("x\n0"), (TRightItem{"x", 0}));
}

TEST(RightItem, RefusesEveryOtherForm) {
    // "a\nb\n1" fails because it splits into three parts, and "x\n99999999999999999999999" because
    // it overflows before the 32-bit bound is even reached.
    for (const char* text : {"", "no line feed", "\n4286611584", "x\n", "x\nred", "x\n-1", "x\n+5", "x\n 5",
                             "x\n4294967296", "x\n99999999999999999999999", "a\nb\n1", "x\n1.5"})
        EXPECT_EQ(DecodeRightItem(text), std::nullopt) << text;
}

}  // namespace
}  // namespace kv
