// The appearance the windows follow: light or dark, the desktop's accent colour and which of the eight
// reference accents is nearest to it. The rules are pure; one process-wide state is kept for the windows
// and is written only by the appearance observer (appearance_observer.h). Main thread only.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "desktop/colors.h"

namespace kv {

// Reference accents in index order; the style of index i is the i-th base name.
inline constexpr std::array<Argb, 8> kReferenceAccents = {0xFF007AFF, 0xFF953D96, 0xFFF74F9E, 0xFFE0383E,
                                                          0xFFF7821B, 0xFFFCB827, 0xFF62BA46, 0xFF989898};
inline constexpr std::array<const char*, 8> kAccentNames = {"blue",   "purple", "pink",  "red",
                                                            "orange", "yellow", "green", "graphite"};

// What a desktop says: dark or not, and an accent when it has one.
struct Appearance {
    bool dark = false;
    std::optional<Argb> accent;
    bool operator==(const Appearance&) const = default;
};

// The state the windows read. Tint kind and colour stand for the control tint, which this desktop does not
// have: always the blue tint.
struct AppearanceState {
    int CurrentTintKind = 0;
    Argb CurrentTintColor = kReferenceAccents[0];
    Argb CurrentAccentColor = 0;  // 0: the desktop names no accent
    int CurrentAccentIndex = 0;
    bool CurrentDarkMode = false;
};

// Index of the nearest reference accent, the lower index on a tie; 0 (blue) for no accent (0).
int GetAccentIndex(Argb accent);

// The state for what a desktop says.
AppearanceState StateFor(const Appearance& appearance);

// "st_red", "st_red_dk", ...; empty for an index outside 0..7.
std::string StyleName(int accentIndex, bool dark);

// Text colours of patched controls.
Argb GetStyledTextFontColor(bool dark);
Argb GetStyledDisabledTextFontColor(bool dark);

// Which of the two changed between two states.
struct StyleChange {
    bool AccentChanged = false;
    bool LightDarkChanged = false;
    bool Any() const { return AccentChanged || LightDarkChanged; }
};
StyleChange CompareStates(const AppearanceState& before, const AppearanceState& after);

// "dark", "light", "dark,red", "light,#62BA46": a user's override of the desktop. Anything else: none.
std::optional<Appearance> ParseAppearanceOverride(const std::string& text);

// The process-wide state (light, no accent until the observer starts).
const AppearanceState& CurrentAppearance();
void SetCurrentAppearance(const AppearanceState& state);

}  // namespace kv
