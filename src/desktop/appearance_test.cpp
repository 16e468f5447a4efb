/*
 * Checks the pure appearance rules: the nearest accent index with its tie and no-accent cases,
 * style names and text colours, which change flags are set, and the parsing of override texts.
 */
#include "desktop/appearance.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(Appearance, AccentIndexNearestLowerOnTieAndBlueWithoutAccent) {
    // Each reference accent maps to its own index; a tie goes to the lower index.
    const std::pair<Argb, int> cases[] = {
        {0xFF007AFF, 0}, {0xFF953D96, 1}, {0xFFF74F9E, 2}, {0xFFE0383E, 3}, {0xFFF7821B, 4},
        {0xFFFCB827, 5}, {0xFF62BA46, 6}, {0xFF989898, 7}, {0xFF98690F, 3},  // as near red as orange
        {0xFFBB5DED, 1},                                                     // as near purple as pink
        {0xFFAD7E48, 4},                                                     // as near orange as graphite
        {0xFF00FF00, 6},                                                     // a custom green
        {0x00000000, 0},                                                     // no accent
        {0xFF0000FF, 0},
    };
    for (const auto& [accent, index] : cases) EXPECT_EQ(GetAccentIndex(accent), index) << std::hex << accent;
}

TEST(Appearance, StyleNamesAndTextColours) {
    EXPECT_EQ(StyleName(0, false), "st_blue");
    EXPECT_EQ(StyleName(3, true), "st_red_dk");
    EXPECT_EQ(StyleName(7, true), "st_graphite_dk");
    // Indices outside 0..7, on either side, give an empty name.
    EXPECT_EQ(StyleName(8, false), "");
    EXPECT_EQ(StyleName(-1, true), "");
    EXPECT_EQ(GetStyledTextFontColor(true), 0xFFE0DFDFu);
    EXPECT_EQ(GetStyledDisabledTextFontColor(true), 0xFF6F6F6Fu);
    EXPECT_EQ(GetStyledTextFontColor(false), 0xFF000000u);
    // In light mode the enabled and disabled text colours are the same.
    EXPECT_EQ(GetStyledDisabledTextFontColor(false), 0xFF000000u);
}

TEST(Appearance, ChangesFlagOnlyWhatChanged) {
    const AppearanceState lightBlue = StateFor({false, 0xFF007AFF});
    const AppearanceState darkBlue = StateFor({true, 0xFF007AFF});
    const AppearanceState lightGreen = StateFor({false, 0xFF62BA46});
    EXPECT_FALSE(CompareStates(lightBlue, lightBlue).Any());
    const StyleChange toDark = CompareStates(lightBlue, darkBlue);
    EXPECT_FALSE(toDark.AccentChanged);
    EXPECT_TRUE(toDark.LightDarkChanged);
    const StyleChange toGreen = CompareStates(lightBlue, lightGreen);
    EXPECT_TRUE(toGreen.AccentChanged);
    EXPECT_FALSE(toGreen.LightDarkChanged);
    EXPECT_EQ(lightGreen.CurrentAccentIndex, 6);
    // A state built without an accent keeps the accent colour at 0.
    EXPECT_EQ(StateFor({}).CurrentAccentColor, 0u);
}

TEST(Appearance, OverrideTexts) {
    struct Case {
        const char* text;
        std::optional<Appearance> expected;
    };
    const Case cases[] = {
        {"dark", Appearance{true, std::nullopt}},
        {"LIGHT", Appearance{false, std::nullopt}},
        {"dark,red", Appearance{true, 0xFFE0383E}},
        {"light,#62ba46", Appearance{false, 0xFF62BA46}},
        {"light,62BA46", Appearance{false, 0xFF62BA46}},
        {"", std::nullopt},
        {"dim", std::nullopt},
        {"dark,", std::nullopt},
        {"dark,#12345", std::nullopt},
        {"dark,crimson", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseAppearanceOverride(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace kv
