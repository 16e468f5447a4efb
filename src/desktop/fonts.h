// The desktop's fonts as the windows use them, read once at start. Sizes are device-independent pixels:
// they go through QFont::setPixelSize. Main thread only.
#pragma once

#include <QFont>
#include <QString>

namespace kv {

struct SystemFonts {
    QString SystemFontFamily;      // the desktop's general font
    int SystemFontSize = 11;       // the small size, in pixels: two below the desktop's general font
    QString MonospacedFontFamily;  // the desktop's fixed-pitch font; empty when it names none
};

// Read on first use.
const SystemFonts& Fonts();
// The system family at SystemFontSize + sizeDelta pixels.
QFont SystemFont(int sizeDelta);
// The monospaced family (the general one when there is none) at `pixelSize`.
QFont MonospacedFont(int pixelSize);

}  // namespace kv
