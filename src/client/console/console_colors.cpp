/*
 * Maps RGB colours to 256-colour terminal escapes by rounding each component to one of the palette
 * cube's six levels.
 */
#include "client/console/console_colors.h"

namespace kv {

int AnsiColorIndex(int red, int green, int blue) {
    // kResultColor (95,236,27) gives levels 120/51=2, 261/51=5 and 52/51=1, so the index is
    // 16+72+30+1=119.
    return 16 + 36 * ((red + 25) / 51) + 6 * ((green + 25) / 51) + ((blue + 25) / 51);
}

// Red sits in the low byte, matching PackRGB.
int AnsiColorIndex(std::uint32_t packed) {
    return AnsiColorIndex(static_cast<int>(packed & 0xFF), static_cast<int>((packed >> 8) & 0xFF),
                          static_cast<int>((packed >> 16) & 0xFF));
}

std::string AnsiColorPrefix(int red, int green, int blue) {
    return "\x1b[38;5;" + std::to_string(AnsiColorIndex(red, green, blue)) + "m";
}

std::string Colored(const std::string& text, std::uint32_t packed) {
    return "\x1b[38;5;" + std::to_string(AnsiColorIndex(packed)) + "m" + text + kAnsiReset;
}

}  // namespace kv
