#include "desktop/colors.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(Colors, BlendColorsTable) {
    struct Case {
        Argb a, b;
        int f;
        Argb expected;
    };
    const Case cases[] = {
        {0xFFFFFFFF, 0xFFB3D7FF, 127, 0x7F66AEFF},  // the selection fill over white
        {0xFFFFFFFF, 0xFF000000, 127, 0x7F000000},  // every channel past 0 clamps there
        {0xFF000000, 0xFFFFFFFF, 127, 0x7FFFFFFF},  // and past 255 the other way
        {0xFF102030, 0xFF405060, 255, 0xFF405060},  // full factor is the second colour
        {0xFFFFFFFF, 0xFFB3D7FF, 0, 0x000000FF},    // no factor: the limit, without a division by zero
        {0xFF808080, 0xFF808080, 0, 0x00808080},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BlendColors(c.a, c.b, c.f), c.expected) << std::hex << c.a << " " << c.b << " " << c.f;
}

TEST(Colors, LightenClampsEachChannelAndKeepsAlpha) {
    EXPECT_EQ(Lighten(0xFF102030, 240), 0xFFFFFFFFu);
    EXPECT_EQ(Lighten(0xFF102030, -32), 0xFF000010u);
    EXPECT_EQ(Lighten(0x80102030, 0), 0x80102030u);
}

TEST(Colors, ConversionRoundTripsAndDistanceIgnoresAlpha) {
    EXPECT_EQ(FromQColor(ToQColor(0xFF336699)), 0xFF336699u);
    EXPECT_EQ(FromQColor(QColor(0x33, 0x66, 0x99, 0x80)), 0x80336699u);
    EXPECT_EQ(FromQColor(QColor(Qt::transparent)), 0u);
    EXPECT_EQ(MakeArgb(300, -5, 128, 256), 0xFF0080FFu);
    EXPECT_DOUBLE_EQ(ColorDistance(0x00000000, 0xFF030400), 5.0);
}

}  // namespace
}  // namespace kv
