// 256-colour terminal escapes for console output: each colour component is rounded to one of the six
// levels of the palette's colour cube. Pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

// red + green * 256 + blue * 65536, each 0..255.
constexpr std::uint32_t PackRGB(int red, int green, int blue) {
    return static_cast<std::uint32_t>(red) + static_cast<std::uint32_t>(green) * 256u +
           static_cast<std::uint32_t>(blue) * 65536u;
}

// 16 + 36 * r6 + 6 * g6 + b6 with x6 = (x + 25) / 51.
int AnsiColorIndex(int red, int green, int blue);
int AnsiColorIndex(std::uint32_t packed);

// ESC "[38;5;" index "m".
std::string AnsiColorPrefix(int red, int green, int blue);
inline constexpr const char* kAnsiReset = "\x1b[0m";

// The text between the colour's prefix and the reset.
std::string Colored(const std::string& text, std::uint32_t packed);

// The colours of console lines.
inline constexpr std::uint32_t kTimeColor = PackRGB(230, 230, 230);
inline constexpr std::uint32_t kResultColor = PackRGB(95, 236, 27);
inline constexpr std::uint32_t kSummaryColor = PackRGB(63, 167, 213);

}  // namespace kv
