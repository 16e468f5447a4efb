// The client window's own colours for light and dark appearance, beside what the shared patcher gives
// every control, and the chart series palettes. Pure tables and rules; ApplyWindowStyle puts them on a
// window (main thread only).
#pragma once

#include <array>

#include "desktop/colors.h"

namespace kv {

class ClientWindow;

struct WindowColours {
    Argb chartLegend;
    Argb chartLegendFont;
    Argb chartAxisLabel;  // the left axis's labels and their fill
    Argb dayButtonText;   // normal and pressed
    Argb taskIconFill;    // the delete and folder icons
    Argb reportStatusFrame;
    Argb quietLabelText;  // "lbDaysSelection", "lbUTCTime1", "lbUTCTime2"
    Argb logFill;         // 0: the window's own fill
    bool lightTaskList;   // the task list takes the light colours below (dark ones come from the patcher)
};

WindowColours ColoursFor(bool dark);

inline constexpr Argb kTaskListHeaderFill = 0xFFFFFFFF;
inline constexpr Argb kTaskListHeaderFont = 0xFF000000;
inline constexpr Argb kTaskListHeaderFrame = 0xFFA9A9A9;
inline constexpr Argb kTaskListFill = 0xFFFFFFFF;
inline constexpr Argb kTaskListFrame = 0xFFC0C0C0;
inline constexpr Argb kGreyedAccent = 0xFF808080;

// The colour of the logo and the version label: the accent, except grey for yellow (index 5) in light.
Argb LogoColour(Argb accent, int accentIndex, bool dark);
// The accent the window shows: the desktop's, else the reference colour of the accent index.
Argb ShownAccent();

// Nine series colours: TCP Up, TCP Down, UDP Up, UDP Down, UDP Up Loss, UDP Down Loss, RTT, Jitter Up,
// Jitter Down.
inline constexpr int kSeriesPaletteSize = 9;
const std::array<Argb, kSeriesPaletteSize>& SeriesPalette(bool dark);
// Colour i of the palette, for the i-th series handed over; none past the palette's end.
Argb SeriesColour(int i, bool dark);

// Everything of the window's look that belongs to the window itself (not the chart).
void ApplyWindowStyle(ClientWindow& window);

}  // namespace kv
