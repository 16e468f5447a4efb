// The sixteen styles "st_blue" ... "st_graphite" and their "_dk" twins: one palette per accent and
// appearance over one proxy style of Fusion, which draws no focus rectangles and fills pressed buttons
// with the accent. Disabled text reads at least 3:1 on the fills it is drawn on, in both looks. Loading a
// style restyles every window. Main thread only.
#pragma once

#include <QPalette>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>
#include <string>

#include "desktop/appearance.h"

namespace kv {

class AccentStyle : public QProxyStyle {
    Q_OBJECT
  public:
    AccentStyle();
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    // A checked tool button (a pressed day or period button) is filled with the accent, its text in white
    // or black, whichever reads on it.
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
    // A drop-down list opens over its box with the current item on it, every item with room for a check
    // mark and the current one checked, as the desktop's pop-up buttons do.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override;

  private:
    // A popup menu item with a right-hand text: the item without it, then the text in its own colour.
    bool DrawRightTextItem(const QStyleOption* option, QPainter* painter, const QWidget* widget) const;
    // A drop-down list's item with room for the check mark, which the base style leaves out for lists.
    void DrawListItem(const QStyleOptionMenuItem& item, QPainter* painter, const QWidget* widget) const;
    void DrawListCheckMark(const QStyleOptionMenuItem& item, QPainter* painter) const;
};

// The palette of a style; an index outside 0..7 is none (the default palette).
QPalette PaletteFor(int accentIndex, bool dark);
// The system text selection colour of a style, and the fill behind selected text in edits: the selection
// blended over the text background with factor 127.
Argb SelectedTextBackground(int accentIndex, bool dark);
Argb SelectionFillColor(int accentIndex, bool dark);

// Loads the style of the state: the proxy style once, then the palette. Returns the style's name, empty
// when the index names none (the current style stays).
std::string ApplyAccentStyle(const AppearanceState& state);
// The name of the style loaded last, empty before the first.
const std::string& LoadedStyleName();

}  // namespace kv
