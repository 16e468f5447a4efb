/*
 * Packs and unpacks ARGB values and derives blends, lightened colours and WCAG contrast from them.
 * Packing always goes through MakeArgb, so channels are clamped rather than wrapped.
 */
#include "desktop/colors.h"

#include <algorithm>
#include <cmath>

namespace kv {
namespace {

int Clamp255(int v) {
    return std::clamp(v, 0, 255);
}

// With f = 0 the division has no value, so a differing channel goes to the end it heads for: a =
// 10 and b = 20 give 255. With f = 127, a = 255 and b = 179, the result is 255 - 76 / 0.498 =
// 102.4, truncated to 102 (0x66).
int BlendChannel(int a, int b, int f) {
    if (f == 0) return b == a ? a : (b > a ? 255 : 0);
    const double v = a + (b - a) / (f / 255.0);
    // The double is bounded before the cast, and the final clamp brings -1 or 256 back to 0 or
    // 255.
    return Clamp255(static_cast<int>(std::clamp(std::trunc(v), -1.0, 256.0)));
}

}  // namespace

Argb MakeArgb(int alpha, int red, int green, int blue) {
    return static_cast<Argb>(Clamp255(alpha)) << 24 | static_cast<Argb>(Clamp255(red)) << 16 |
           static_cast<Argb>(Clamp255(green)) << 8 | static_cast<Argb>(Clamp255(blue));
}

double ColorDistance(Argb a, Argb b) {
    const double dr = RedOf(a) - RedOf(b), dg = GreenOf(a) - GreenOf(b), db = BlueOf(a) - BlueOf(b);
    return std::sqrt(dr * dr + dg * dg + db * db);
}

Argb BlendColors(Argb a, Argb b, int f) {
    f = Clamp255(f);
    return MakeArgb(f, BlendChannel(RedOf(a), RedOf(b), f), BlendChannel(GreenOf(a), GreenOf(b), f),
                    BlendChannel(BlueOf(a), BlueOf(b), f));
}

Argb Lighten(Argb color, int amount) {
    return MakeArgb(AlphaOf(color), RedOf(color) + amount, GreenOf(color) + amount, BlueOf(color) + amount);
}

QColor ToQColor(Argb color) {
    return QColor::fromRgba(color);
}

Argb FromQColor(const QColor& color) {
    const QColor rgb = color.toRgb();
    return MakeArgb(rgb.alpha(), rgb.red(), rgb.green(), rgb.blue());
}

}  // namespace kv

namespace kv {
namespace {

// Converts each sRGB channel to linear light, then weights green most and blue least.
double Luminance(Argb c) {
    const auto linear = [](int channel) {
        const double v = channel / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(RedOf(c)) + 0.7152 * linear(GreenOf(c)) + 0.0722 * linear(BlueOf(c));
}

}  // namespace

double ContrastRatio(Argb a, Argb b) {
    const double la = Luminance(a), lb = Luminance(b);
    // Ordering the two luminances keeps the ratio at least 1. The 0.05 keeps black on black at 1
    // instead of dividing by zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Argb TextColourOn(Argb fill) {
    constexpr Argb kWhite = 0xFFFFFFFF, kBlack = 0xFF000000;
    constexpr double kReadable = 3.0;
    // White on white gives a ratio of 1, below 3, so the text is black. On pure black the ratio is
    // 21, so the text is white.
    return ContrastRatio(kWhite, fill) >= kReadable ? kWhite : kBlack;
}

}  // namespace kv
