/*
 * Tests the colour tables and rules in window_style, the side bar's accent colours, and a window
 * restyled as the appearance changes. The window tests set the appearance directly, or through an
 * observer fed by a fixed source. AppearanceGuard restores the appearance, so each test starts
 * where the previous one began.
 */
#include "client/ui/window_style.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QMenu>

#include "client/ui/client_window.h"
#include "client/ui/side_bar.h"
#include "desktop/appearance.h"
#include "desktop/appearance_observer.h"
#include "desktop/appearance_source.h"
#include "desktop/log_view.h"
#include "desktop/logo_widget.h"
#include "support/qt_widget_app.h"

namespace kv {
namespace {

// Puts the appearance back after each test.
class AppearanceGuard {
  public:
    // Saves the appearance in force when the test starts.
    AppearanceGuard() : saved_(CurrentAppearance()) {}
    ~AppearanceGuard() { SetCurrentAppearance(saved_); }

  private:
    AppearanceState saved_;
};

// Appearance built from a reference accent by index, so accent 5 here is the yellow of the logo
// rule.
AppearanceState Look(bool dark, int accentIndex) {
    return StateFor(Appearance{dark, kReferenceAccents[static_cast<std::size_t>(accentIndex)]});
}

TEST(WindowColours, TableForBothAppearances) {
    const WindowColours dark = ColoursFor(true);
    const WindowColours light = ColoursFor(false);
    struct Row {
        const char* what;
        Argb dark, light;
    } rows[] = {
        {"legend", dark.chartLegend, light.chartLegend},
        {"legend font", dark.chartLegendFont, light.chartLegendFont},
        {"axis labels", dark.chartAxisLabel, light.chartAxisLabel},
        {"day buttons", dark.dayButtonText, light.dayButtonText},
        {"task icons", dark.taskIconFill, light.taskIconFill},
        {"report status frame", dark.reportStatusFrame, light.reportStatusFrame},
        {"quiet labels", dark.quietLabelText, light.quietLabelText},
        {"log fill", dark.logFill, light.logFill},
    };
    // Rows in the same order as rows above; each pair is {dark, light}.
    const Argb expected[][2] = {{0xFF777777, 0xFFFFFFFF}, {0xFFEEEBEB, 0xFF000000}, {0xFFFFFFFF, 0xFF000000},
                                {0xFFFFFFFF, 0xFF000000}, {0xFF262627, 0xFFFFFFFF}, {0xFF696969, 0xFFA9A9A9},
                                {0xFFA9A9A9, 0xFF696969}, {0xFF4B4B4B, 0}};
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(rows[i].dark, expected[i][0]) << rows[i].what;
        EXPECT_EQ(rows[i].light, expected[i][1]) << rows[i].what;
    }
    EXPECT_FALSE(dark.lightTaskList);
    EXPECT_TRUE(light.lightTaskList);
}

TEST(WindowColours, YellowAccentGreysTheLogoInLightOnly) {
    const Argb yellow = kReferenceAccents[5];
    // Light with index 5 gives kGreyedAccent.
    EXPECT_EQ(LogoColour(yellow, 5, false), 0xFF808080u);
    EXPECT_EQ(LogoColour(yellow, 5, true), yellow);
    EXPECT_EQ(LogoColour(kReferenceAccents[0], 0, false), kReferenceAccents[0]);
}

TEST(SeriesPalette, DarkRttIsWhiteAndJitterKeepsItsColours) {
    EXPECT_EQ(SeriesColour(6, true), 0xFFFFFFFFu);
    EXPECT_EQ(SeriesColour(6, false), 0xFFF20009u);
    // Jitter Up and Jitter Down, series 7 and 8, are the same in both palettes.
    for (int jitter : {7, 8}) EXPECT_EQ(SeriesColour(jitter, true), SeriesColour(jitter, false));
    EXPECT_EQ(SeriesColour(0, false), 0xFF4466A3u);
    EXPECT_EQ(SeriesColour(0, true), 0xFF6AA8F4u);
    // One past the nine entries.
    EXPECT_EQ(SeriesColour(9, true), 0u);
    EXPECT_EQ(SeriesColour(-1, false), 0u);
}

TEST(SideBarColours, SelectedFillIsTheAccentAtB0) {
    // The accent's alpha is replaced by B0: 0xFF007AFF becomes 0xB0007AFF.
    EXPECT_EQ(SideBar::SelectedFill(0xFF007AFF), 0xB0007AFFu);
    EXPECT_EQ(SideBar::LabelColour(true, false, 0xFF007AFF), 0xFFFFFFFFu);
    EXPECT_EQ(SideBar::LabelColour(false, false, 0xFF007AFF), 0xFF000000u);
    // The selected label reads on its accent, the text colour chosen by contrast.
    const struct {
        Argb accent;
        Argb label;
    } cases[] = {{0xFF007AFF, 0xFFFFFFFF}, {0xFF953D96, 0xFFFFFFFF}, {0xFFE0383E, 0xFFFFFFFF},
                 {0xFF62BA46, 0xFF000000}, {0xFFFCB827, 0xFF000000}, {0xFFF7821B, 0xFF000000},
                 {0xFF8FD16A, 0xFF000000}};
    for (const auto& c : cases) {
        const Argb label = SideBar::LabelColour(false, true, c.accent);
        EXPECT_EQ(label, c.label) << std::hex << c.accent;
        // Each chosen label must reach at least 3:1 contrast against its accent.
        EXPECT_GE(ContrastRatio(label, c.accent), 3.0) << std::hex << c.accent;
    }
}

// The window itself, restyled as an appearance change does it.
TEST(ApplyDynamicStyle, LogoVersionLabelsAndLogFollowTheAppearance) {
    test::WidgetTestApp();
    AppearanceGuard guard;
    ClientWindow window;
    // Light with the yellow accent: the logo and version label turn grey.
    SetCurrentAppearance(Look(false, 5));
    window.ApplyDynamicStyle();
    window.sideBar()->StyleChanged();
    EXPECT_EQ(FromQColor(window.about().svgLogo->Color()), 0xFF808080u);
    EXPECT_EQ(FromQColor(window.about().lbVer->palette().color(QPalette::WindowText)), 0xFF808080u);
    EXPECT_EQ(FromQColor(window.sideBar()->Label(1)->palette().color(QPalette::WindowText)), 0xFF000000u);
    // The quiet labels take the light table's quietLabelText.
    EXPECT_EQ(FromQColor(window.schedule().lbUTCTime2->palette().color(QPalette::WindowText)), 0xFF696969u);

    SetCurrentAppearance(Look(true, 5));
    window.ApplyDynamicStyle();
    window.sideBar()->StyleChanged();
    EXPECT_EQ(FromQColor(window.about().svgLogo->Color()), kReferenceAccents[5]);
    EXPECT_EQ(FromQColor(window.sideBar()->Label(1)->palette().color(QPalette::WindowText)), 0xFFFFFFFFu);
    // The selected section's label reads on the yellow accent: black, as white would not.
    EXPECT_EQ(FromQColor(window.sideBar()->Label(0)->palette().color(QPalette::WindowText)), 0xFF000000u);
    // In dark the log uses the table's logFill instead of the window fill.
    EXPECT_EQ(FromQColor(window.dashboard().memLog->palette().color(QPalette::Base)), 0xFF4B4B4Bu);
    EXPECT_EQ(window.sectionName()->font().pixelSize(), 15);
    EXPECT_TRUE(window.sectionName()->font().bold());
}

// A change of the desktop's appearance restyles the window without being asked.
TEST(ApplyDynamicStyle, FollowsTheDesktopsChanges) {
    test::WidgetTestApp();
    AppearanceGuard guard;
    auto owned = std::make_unique<FixedAppearanceSource>(Appearance{false, kReferenceAccents[0]});
    FixedAppearanceSource& source = *owned;
    AppearanceObserver observer(std::move(owned));
    observer.Start();
    ClientWindow window;
    int restyled = 0;
    QObject::connect(&window, &ClientWindow::dynamicStyleApplied, [&] { ++restyled; });
    const auto sectionFill = [&] { return window.sideBar()->Section(0)->styleSheet(); };
    const QString blueFill = sectionFill();

    // The count is checked right after Set, so the observer is expected to restyle synchronously.
    source.Set(Appearance{true, kReferenceAccents[5]});
    EXPECT_EQ(restyled, 1);
    EXPECT_EQ(FromQColor(window.about().svgLogo->Color()), kReferenceAccents[5]);
    EXPECT_EQ(FromQColor(window.dashboard().memLog->palette().color(QPalette::Base)), 0xFF4B4B4Bu);
    EXPECT_EQ(FromQColor(window.sideBar()->Label(2)->palette().color(QPalette::WindowText)), 0xFFFFFFFFu);
    // The selected section's style sheet must change with the accent.
    EXPECT_NE(sectionFill(), blueFill);

    source.Set(Appearance{false, kReferenceAccents[5]});
    EXPECT_EQ(restyled, 2);
    EXPECT_EQ(FromQColor(window.about().svgLogo->Color()), 0xFF808080u);
    EXPECT_EQ(FromQColor(window.sideBar()->Label(2)->palette().color(QPalette::WindowText)), 0xFF000000u);
    source.Set(Appearance{false, kReferenceAccents[0]});  // the other tests' light blue style
}

}  // namespace
}  // namespace kv
