/*
 * Builds the side bar's column of five clickable sections and recolours them whenever the
 * selection or the appearance changes. The constructor makes each section a fixed-height frame
 * holding a label, tags both with the index and filters the frame's mouse events. A left release
 * inside a frame goes through DoClick, which stores the index, repaints and emits selected. Paint
 * reads the current appearance each time, so StyleChanged only has to repaint, and Paint is where
 * every fill and label colour is set.
 */
#include "client/ui/side_bar.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "desktop/appearance.h"

namespace kv {
namespace {

constexpr int kSectionHeight = 30;

// Formats an ARGB value for a style sheet with alpha as 0..255; for example 0xB00A84FF gives
// rgba(10, 132, 255, 176).
QString Rgba(Argb c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(RedOf(c))
        .arg(GreenOf(c))
        .arg(BlueOf(c))
        .arg(AlphaOf(c));
}

}  // namespace

SideBar::SideBar(QWidget* parent) : QFrame(parent) {
    setObjectName("laSideBar");
    setFixedWidth(kShownWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 10, 8, 10);
    column->setSpacing(2);
    for (int i = 0; i < kSectionCount; ++i) {
        auto* section = new QFrame(this);
        section->setObjectName(QStringLiteral("rtSec%1").arg(i));
        section->setProperty("Tag", i);
        section->setFixedHeight(kSectionHeight);
        section->setCursor(Qt::PointingHandCursor);
        section->installEventFilter(this);
        auto* row = new QHBoxLayout(section);
        row->setContentsMargins(10, 0, 8, 0);
        auto* label = new QLabel(kSectionCaptions[static_cast<std::size_t>(i)], section);
        label->setObjectName(QStringLiteral("lbSec%1").arg(i));
        label->setProperty("Tag", i);
        row->addWidget(label, 1);
        sections_[static_cast<std::size_t>(i)] = section;
        labels_[static_cast<std::size_t>(i)] = label;
        column->addWidget(section);
    }
    // The badge is a child of the About section (index 4) and follows the label, which takes the
    // row's stretch, so it sits at the right edge; it starts hidden.
    badge_ = new QLabel("1", sections_[4]);
    badge_->setObjectName("svgOne");
    badge_->setAlignment(Qt::AlignCenter);
    badge_->setFixedSize(18, 18);
    badge_->setStyleSheet(
        "QLabel#svgOne { background: #FF3B30; color: white; border-radius: 9px;"
        " font-weight: bold; }");
    badge_->hide();
    sections_[4]->layout()->addWidget(badge_);
    column->addStretch(1);
    Paint();
}

Argb SideBar::SelectedFill(Argb accent) {
    // ANDs the alpha byte with B0 and keeps the colour bytes: an opaque 0xFF0A84FF becomes
    // 0xB00A84FF, and an accent whose alpha is already lower is masked, not raised.
    return accent & 0xB0FFFFFFu;
}

Argb SideBar::LabelColour(bool dark, bool selected, Argb accent) {
    if (selected) return TextColourOn(accent);  // white on most accents, black on the light ones
    return dark ? 0xFFFFFFFFu : 0xFF000000u;
}

void SideBar::DoClick(int index) {
    // Indices outside 0..kSectionCount-1 are ignored; clicking the selected section again still
    // repaints and emits.
    if (index < 0 || index >= kSectionCount) return;
    selected_ = index;
    Paint();
    emit selected(index, labels_[static_cast<std::size_t>(index)]->text());
}

void SideBar::StyleChanged() {
    Paint();
}

void SideBar::Paint() {
    const AppearanceState& look = CurrentAppearance();
    // No accent named by the desktop: the blue reference accent, as the styles use.
    const Argb accent = look.CurrentAccentColor != 0
                            ? look.CurrentAccentColor
                            : kReferenceAccents[static_cast<std::size_t>(look.CurrentAccentIndex)];
    for (int i = 0; i < kSectionCount; ++i) {
        const bool on = i == selected_;
        QFrame* section = sections_[static_cast<std::size_t>(i)];
        // The rule names the frame by object name, so the fill stays on the frame and does not
        // reach its QLabel child, which is itself a QFrame.
        section->setStyleSheet(
            on ? QStringLiteral("QFrame#%1 { background: %2; border-radius: 5px; }")
                     .arg(section->objectName(), Rgba(SelectedFill(accent)))
               : QStringLiteral("QFrame#%1 { background: transparent; }").arg(section->objectName()));
        QLabel* label = labels_[static_cast<std::size_t>(i)];
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, ToQColor(LabelColour(look.CurrentDarkMode, on, accent)));
        label->setPalette(palette);
    }
}

bool SideBar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        auto* section = qobject_cast<QFrame*>(watched);
        // Only a left-button release still inside the frame selects, so pressing and then dragging
        // off a section cancels the click; a selecting release is consumed.
        if (section != nullptr && mouse->button() == Qt::LeftButton &&
            section->rect().contains(mouse->position().toPoint())) {
            DoClick(section->property("Tag").toInt());
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

}  // namespace kv
