/*
 * Implements the accent styles: a proxy over Qt's Fusion style that redraws a few elements, and
 * palettes built from a light or dark base plus one reference accent. drawControl sends pressed
 * push buttons, popup items with a right-hand text and combo-box list items to its own drawing.
 * sizeFromContents widens those list items by the same column DrawListItem leaves for the check
 * mark. ApplyAccentStyle installs the proxy once, then sets the palette and records the style name
 * that LoadedStyleName returns.
 */
#include "desktop/accent_style.h"

#include <QApplication>
#include <QComboBox>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

#include "desktop/popup_menu.h"

namespace kv {
namespace {

// Name of the style ApplyAccentStyle loaded last; empty until a call succeeds.
std::string gLoaded;

// Blends each channel, weightOfA of a and the rest of b, rounded to nearest, with alpha always
// 255. For example, red 200 over 100 at 0.3 gives 60 + 70 + 0.5 = 130.5, which truncates to 130.
Argb Mix(Argb a, Argb b, double weightOfA) {
    const auto channel = [&](int x, int y) {
        return static_cast<int>(x * weightOfA + y * (1.0 - weightOfA) + 0.5);
    };
    return MakeArgb(255, channel(RedOf(a), RedOf(b)), channel(GreenOf(a), GreenOf(b)),
                    channel(BlueOf(a), BlueOf(b)));
}

// The fixed fills and text colours of one look, which PaletteFor maps onto palette roles.
struct Base {
    Argb window, base, alternate, button, text, disabledText, placeholder, toolTip;
};
// Disabled text reads at least 3:1 on the window, the button and the edit fills of its look.
constexpr Base kLight{0xFFECECEC, 0xFFFFFFFF, 0xFFF4F5F5, 0xFFFCFCFC,
                      0xFF000000, 0xFF7A7A7A, 0xFF9A9A9A, 0xFFF6F6F6};
// Darker than the dark look's button fill; PaletteFor uses it only for the disabled Button role.
constexpr Argb kDarkDisabledButton = 0xFF3A3A3A;
constexpr int kListMarkColumn = 22;  // left of a drop-down item's text, for the check mark
constexpr Base kDark{0xFF323232, 0xFF1E1E1E, 0xFF2A2A2A, 0xFF4A4A4A,
                     0xFFE0DFDF, 0xFFA2A2A2, 0xFF7F7F7F, 0xFF3A3A3A};

}  // namespace

// The Fusion style made by name becomes the base that QProxyStyle owns and draws with for every
// element not overridden here.
AccentStyle::AccentStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void AccentStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                const QWidget* widget) const {
    if (element == PE_FrameFocusRect) return;  // the focus is shown by the control itself, never a rectangle
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void AccentStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
    // Null for options that are not button options, so only the menu branches below can apply to
    // those.
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    // A pressed button's label is drawn in white, to read on the accent fill the bevel branch
    // paints. The copy leaves the caller's option as it was.
    if (button != nullptr && (button->state & State_Sunken) && element == CE_PushButtonLabel) {
        QStyleOptionButton pressed(*button);
        pressed.palette.setColor(QPalette::ButtonText, Qt::white);
        QProxyStyle::drawControl(element, &pressed, painter, widget);
        return;
    }
    // The pressed bevel becomes a rounded rectangle of radius 4 in the Highlight colour, inset
    // half a pixel so the antialiased edge stays inside the rect.
    if (button != nullptr && (button->state & State_Sunken) && element == CE_PushButtonBevel) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(button->palette.color(QPalette::Highlight));
        painter->drawRoundedRect(QRectF(button->rect).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        painter->restore();
        return;
    }
    // Right-hand-text items are tried first; DrawRightTextItem returns false for any other option
    // or widget, so the call falls through.
    if (element == CE_MenuItem && DrawRightTextItem(option, painter, widget)) return;
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    // Only normal items of a combo box's list get the check-mark column; separators and other item
    // types, and ordinary menus, keep the base drawing.
    if (element == CE_MenuItem && item != nullptr && qobject_cast<const QComboBox*>(widget) != nullptr &&
        item->menuItemType == QStyleOptionMenuItem::Normal) {
        DrawListItem(*item, painter, widget);
        return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

// The item's fill as the base style draws it, its text after a column for the check mark, and the mark
// at the current item.
void AccentStyle::DrawListItem(const QStyleOptionMenuItem& item, QPainter* painter,
                               const QWidget* widget) const {
    // Text, icon and checked state are cleared so the base style draws only the item's background
    // and selection fill.
    QStyleOptionMenuItem fill(item);
    fill.text.clear();
    fill.icon = QIcon();
    fill.checked = false;
    QProxyStyle::drawControl(CE_MenuItem, &fill, painter, widget);
    // A disabled item never counts as selected, so its text keeps the Text role even under the
    // pointer.
    const bool selected = (item.state & State_Selected) && (item.state & State_Enabled);
    const QPalette::ColorRole role = selected ? QPalette::HighlightedText : QPalette::Text;
    painter->save();
    painter->setFont(item.font);
    // The text starts kListMarkColumn pixels in and stops 4 short of the right edge, with
    // mnemonics hidden.
    drawItemText(painter, item.rect.adjusted(kListMarkColumn, 0, -4, 0),
                 Qt::AlignLeft | Qt::AlignVCenter | Qt::TextHideMnemonic, item.palette,
                 item.state & State_Enabled, item.text, role);
    painter->restore();
    if (item.checked) DrawListCheckMark(item, painter);
}

QSize AccentStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                    const QWidget* widget) const {
    QSize s = QProxyStyle::sizeFromContents(type, option, size, widget);
    // Widening by kListMarkColumn matches the column DrawListItem skips, so the longest item's
    // text still fits the list.
    if (type == CT_MenuItem && qobject_cast<const QComboBox*>(widget) != nullptr)
        s.rwidth() += kListMarkColumn;
    return s;
}

void AccentStyle::DrawListCheckMark(const QStyleOptionMenuItem& item, QPainter* painter) const {
    const bool selected = (item.state & State_Selected) && (item.state & State_Enabled);
    const QColor colour = item.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    // The mark's box is at most 16 pixels, less in a shorter item, 4 in from the left and one
    // below centre; a 20-pixel item gets a 16-pixel box.
    const qreal side = std::min<qreal>(item.rect.height(), 16);
    const QRectF box(item.rect.left() + 4, item.rect.center().y() - side / 2 + 1, side, side);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    // The tick runs through fractions of side, from (0.2, 0.5) down to (0.42, 0.72) and up to
    // (0.8, 0.28), so it scales with the box.
    QPainterPath tick;
    tick.moveTo(box.left() + side * 0.2, box.top() + side * 0.5);
    tick.lineTo(box.left() + side * 0.42, box.top() + side * 0.72);
    tick.lineTo(box.left() + side * 0.8, box.top() + side * 0.28);
    painter->drawPath(tick);
    painter->restore();
}

void AccentStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     QPainter* painter, const QWidget* widget) const {
    const auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(option);
    // Anything but a checked tool button goes to the base style unchanged.
    if (control != CC_ToolButton || tool == nullptr || !(tool->state & State_On)) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const QColor fill = tool->palette.color(QPalette::Highlight);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRoundedRect(QRectF(tool->rect).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter->restore();
    QStyleOptionToolButton label(*tool);
    // The label is drawn as an unchecked, unpressed, unhovered button, so the base style applies
    // no state of its own on top of the accent fill.
    label.state &= ~(State_On | State_Sunken | State_MouseOver);
    // TextColourOn picks the text colour for this fill. It is set in all three groups, so an
    // inactive or disabled window shows the same.
    const QColor text = ToQColor(TextColourOn(FromQColor(fill)));
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        label.palette.setColor(group, QPalette::ButtonText, text);
    // The label is confined to the button's own part, leaving out any menu-arrow area.
    label.rect = subControlRect(CC_ToolButton, tool, SC_ToolButton, widget);
    drawControl(CE_ToolButtonLabel, &label, painter, widget);
}

bool AccentStyle::DrawRightTextItem(const QStyleOption* option, QPainter* painter,
                                    const QWidget* widget) const {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    // Only items of a PopupMenu qualify; the action under the item's centre is looked up to find
    // its right-hand text.
    const auto* menu = qobject_cast<const PopupMenu*>(widget);
    if (item == nullptr || menu == nullptr) return false;
    const QAction* action = menu->actionAt(item->rect.center());
    const auto right = action != nullptr ? PopupMenu::RightTextOf(action) : std::nullopt;
    if (!right) return false;
    QStyleOptionMenuItem left(*item);
    // The base style gets only the text before the first tab, so it draws nothing where the
    // right-hand text goes.
    left.text = item->text.section(QLatin1Char('\t'), 0, 0);
    QProxyStyle::drawControl(CE_MenuItem, &left, painter, widget);
    const bool selected = (item->state & State_Selected) && (item->state & State_Enabled);
    painter->save();
    painter->setFont(item->font);
    // A selected item uses the highlighted text colour so the right text reads on the selection;
    // otherwise the text keeps its own colour.
    painter->setPen(selected ? item->palette.color(QPalette::HighlightedText) : ToQColor(right->aColor));
    // The right text ends the menu's horizontal margin plus 10 pixels short of the item's right
    // edge.
    const int margin = pixelMetric(PM_MenuHMargin, option, widget) + 10;
    painter->drawText(item->rect.adjusted(0, 0, -margin, 0), Qt::AlignRight | Qt::AlignVCenter, right->aText);
    painter->restore();
    return true;
}

int AccentStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    // No room is kept for a focus frame, in line with drawPrimitive never drawing focus
    // rectangles.
    if (metric == PM_FocusFrameHMargin || metric == PM_FocusFrameVMargin) return 0;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

int AccentStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                           QStyleHintReturn* returnData) const {
    if (hint == SH_ComboBox_Popup) {
        // An editable box keeps its list below it: the list completes what is typed in the box.
        const auto* combo = qobject_cast<const QComboBox*>(widget);
        // 1 asks for the list to open over the box. Widgets that are not combo boxes and
        // non-editable boxes get 1, editable boxes get 0.
        return combo == nullptr || !combo->isEditable() ? 1 : 0;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

Argb SelectedTextBackground(int accentIndex, bool dark) {
    // Masking with 7 keeps any index within the first eight reference accents (9 gives 1, -1 gives
    // 7). The accent is mixed 45% over the dark edit fill or 30% over the light one.
    const Argb accent = kReferenceAccents[static_cast<std::size_t>(accentIndex & 7)];
    return dark ? Mix(accent, kDark.base, 0.45) : Mix(accent, kLight.base, 0.3);
}

Argb SelectionFillColor(int accentIndex, bool dark) {
    return BlendColors(dark ? kDark.base : kLight.base, SelectedTextBackground(accentIndex, dark), 127);
}

QPalette PaletteFor(int accentIndex, bool dark) {
    // Any other index gives a default-constructed palette, with none of the looks' colours.
    if (accentIndex < 0 || accentIndex > 7) return QPalette();
    const Base& b = dark ? kDark : kLight;
    const Argb accent = kReferenceAccents[static_cast<std::size_t>(accentIndex)];
    // The two-colour constructor derives the other roles from button and window. The lines below
    // then override each role the looks define.
    QPalette p(ToQColor(b.button), ToQColor(b.window));
    const QColor text = ToQColor(b.text);
    for (const auto role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText})
        p.setColor(role, text);
    p.setColor(QPalette::Base, ToQColor(b.base));
    p.setColor(QPalette::AlternateBase, ToQColor(b.alternate));
    p.setColor(QPalette::ToolTipBase, ToQColor(b.toolTip));
    p.setColor(QPalette::PlaceholderText, ToQColor(b.placeholder));
    p.setColor(QPalette::Highlight, ToQColor(accent));
    p.setColor(QPalette::HighlightedText, Qt::white);
    // Dark links use a lightened accent so they read on the dark fills.
    p.setColor(QPalette::Link, ToQColor(dark ? Lighten(accent, 48) : accent));
    p.setColor(QPalette::BrightText, Qt::white);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, ToQColor(b.disabledText));
    // A disabled selection uses a neutral grey instead of the accent.
    p.setColor(QPalette::Disabled, QPalette::Highlight, ToQColor(dark ? 0xFF505050 : 0xFFC8C8C8));
    // A disabled control in dark is flatter than an enabled one, so that its text can read on it.
    if (dark) p.setColor(QPalette::Disabled, QPalette::Button, ToQColor(kDarkDisabledButton));
    return p;
}

std::string ApplyAccentStyle(const AppearanceState& state) {
    // StyleName is empty for an index outside the accent names; the style and palette then stay as
    // they were.
    const std::string name = StyleName(state.CurrentAccentIndex, state.CurrentDarkMode);
    if (name.empty()) return name;
    // The proxy is installed only when the application's style is not already one, so later calls
    // only swap the palette. setStyle takes ownership of the new style.
    if (qobject_cast<AccentStyle*>(QApplication::style()) == nullptr) QApplication::setStyle(new AccentStyle);
    QApplication::setPalette(PaletteFor(state.CurrentAccentIndex, state.CurrentDarkMode));
    gLoaded = name;
    return name;
}

const std::string& LoadedStyleName() {
    return gLoaded;
}

}  // namespace kv
