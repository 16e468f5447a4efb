// Colour arithmetic of the window layer. Colours are 32-bit ARGB values, 0xAARRGGBB. Pure functions.
#pragma once

#include <QColor>
#include <cstdint>

namespace kv {

using Argb = std::uint32_t;

constexpr int AlphaOf(Argb c) {
    return static_cast<int>((c >> 24) & 0xFF);
}
constexpr int RedOf(Argb c) {
    return static_cast<int>((c >> 16) & 0xFF);
}
constexpr int GreenOf(Argb c) {
    return static_cast<int>((c >> 8) & 0xFF);
}
constexpr int BlueOf(Argb c) {
    return static_cast<int>(c & 0xFF);
}
// Each component is clamped to 0..255 before packing.
Argb MakeArgb(int alpha, int red, int green, int blue);

// Euclidean distance in RGB; alpha is ignored.
double ColorDistance(Argb a, Argb b);

// Per channel a + (b - a) / (f / 255), truncated towards zero and clamped; the result's alpha is f. With
// f = 127 the step is about twice the difference, which composited at half alpha over a lands near b.
// f = 0 takes the formula's limit: a channel that differs goes all the way to 0 or 255 towards b.
Argb BlendColors(Argb a, Argb b, int f);

// Adds `amount` to red, green and blue, each clamped to 0..255; alpha unchanged.
Argb Lighten(Argb color, int amount);

QColor ToQColor(Argb color);
// The contrast ratio of two opaque colours by their relative luminance (WCAG): 1 for equal colours, 21 for
// black on white; alpha is ignored.
double ContrastRatio(Argb a, Argb b);
// The text colour for a fill such as an accent: white while it reads at least 3:1 there, else black.
Argb TextColourOn(Argb fill);
// Components clamped to 0..255, so an out-of-gamut colour never wraps around.
Argb FromQColor(const QColor& color);

}  // namespace kv
