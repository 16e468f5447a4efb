#include "desktop/fonts.h"

#include <QFontDatabase>
#include <QFontInfo>

namespace kv {
namespace {

constexpr int kPatchDelta = 2;

SystemFonts ReadFonts() {
    SystemFonts fonts;
    const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    fonts.SystemFontFamily = general.family();
    // The small size is two below the desktop's own, so patched controls (delta 2) show at the desktop's
    // size. Qt's "smallest readable" font is no guide: without a desktop theme it is larger than the
    // general one.
    const int pixels = general.pixelSize() > 0 ? general.pixelSize() : QFontInfo(general).pixelSize();
    if (pixels > kPatchDelta) fonts.SystemFontSize = pixels - kPatchDelta;
    fonts.MonospacedFontFamily = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    return fonts;
}

}  // namespace

const SystemFonts& Fonts() {
    static const SystemFonts fonts = ReadFonts();
    return fonts;
}

QFont SystemFont(int sizeDelta) {
    QFont font(Fonts().SystemFontFamily);
    font.setPixelSize(std::max(1, Fonts().SystemFontSize + sizeDelta));
    return font;
}

QFont MonospacedFont(int pixelSize) {
    const QString family =
        Fonts().MonospacedFontFamily.isEmpty() ? Fonts().SystemFontFamily : Fonts().MonospacedFontFamily;
    QFont font(family);
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(std::max(1, pixelSize));
    return font;
}

}  // namespace kv
