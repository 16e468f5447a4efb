/*
 * Maps a requested appearance, dark or light with an optional accent colour, onto the appearance
 * state and the style name it selects. Override text such as "dark,#1e6fd9" is parsed into an
 * Appearance, and StateFor snaps its accent to the nearest reference accent. The result is held
 * globally through SetCurrentAppearance and CurrentAppearance.
 */
#include "desktop/appearance.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace kv {
namespace {

AppearanceState gCurrent;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A name from kAccentNames gives its reference accent. Otherwise exactly six hex digits, with or
// without a leading '#', become an opaque colour: "#1e6fd9" gives 0xFF1E6FD9.
std::optional<Argb> ParseAccent(const std::string& text) {
    for (std::size_t i = 0; i < kAccentNames.size(); ++i)
        if (text == kAccentNames[i]) return kReferenceAccents[i];
    const std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    if (hex.size() != 6 ||
        !std::all_of(hex.begin(), hex.end(), [](unsigned char c) { return std::isxdigit(c); }))
        return std::nullopt;
    return 0xFF000000u | static_cast<Argb>(std::stoul(hex, nullptr, 16));
}

}  // namespace

// A zero accent, which StateFor stores when none was given, maps to index 0. Otherwise the
// reference accent with the least ColorDistance wins, the first one on a tie.
int GetAccentIndex(Argb accent) {
    if (accent == 0) return 0;
    double best = std::numeric_limits<double>::max();
    int index = 0;
    for (std::size_t i = 0; i < kReferenceAccents.size(); ++i) {
        const double d = ColorDistance(kReferenceAccents[i], accent);
        if (d < best) {
            best = d;
            index = static_cast<int>(i);
        }
    }
    return index;
}

AppearanceState StateFor(const Appearance& appearance) {
    AppearanceState state;
    state.CurrentAccentColor = appearance.accent.value_or(0);
    state.CurrentAccentIndex = GetAccentIndex(state.CurrentAccentColor);
    state.CurrentDarkMode = appearance.dark;
    return state;
}

std::string StyleName(int accentIndex, bool dark) {
    // An index outside kAccentNames gives an empty name, which ApplyAccentStyle takes as no style.
    if (accentIndex < 0 || accentIndex >= static_cast<int>(kAccentNames.size())) return {};
    return std::string("st_") + kAccentNames[static_cast<std::size_t>(accentIndex)] + (dark ? "_dk" : "");
}

Argb GetStyledTextFontColor(bool dark) {
    return dark ? 0xFFE0DFDF : 0xFF000000;
}
Argb GetStyledDisabledTextFontColor(bool dark) {
    return dark ? 0xFF6F6F6F : 0xFF000000;
}

StyleChange CompareStates(const AppearanceState& before, const AppearanceState& after) {
    // The raw colours are compared, not their indices, so two colours that snap to the same accent
    // still count as a change.
    return {before.CurrentAccentColor != after.CurrentAccentColor,
            before.CurrentDarkMode != after.CurrentDarkMode};
}

std::optional<Appearance> ParseAppearanceOverride(const std::string& text) {
    // The text is lowered first, so names and hex digits match in any case. A mode with no comma
    // leaves the accent unset, and a bad accent after a comma rejects the whole text.
    const std::string value = Lower(text);
    const std::size_t comma = value.find(',');
    const std::string mode = value.substr(0, comma);
    if (mode != "dark" && mode != "light") return std::nullopt;
    Appearance appearance;
    appearance.dark = mode == "dark";
    if (comma != std::string::npos) {
        appearance.accent = ParseAccent(value.substr(comma + 1));
        if (!appearance.accent) return std::nullopt;
    }
    return appearance;
}

const AppearanceState& CurrentAppearance() {
    return gCurrent;
}
void SetCurrentAppearance(const AppearanceState& state) {
    gCurrent = state;
}

}  // namespace kv
