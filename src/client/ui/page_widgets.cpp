/*
 * Creates each page control under `parent`, names it through Named and gives it its first text,
 * items, range or state. Icon tool buttons also carry their icon's number in a dynamic property,
 * so RecolourIconTools can find them later and draw them again in another colour.
 */
#include "client/ui/page_widgets.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include "desktop/combo_box.h"
#include "desktop/spin_box.h"

namespace kv {
namespace {

template <class W>
W* Named(W* widget, const char* name) {
    // A null name leaves objectName as Qt set it, which is what MakeLabel's default argument
    // gives.
    if (name != nullptr) widget->setObjectName(name);
    return widget;
}

}  // namespace

QLabel* MakeLabel(QWidget* parent, const QString& text, const char* name) {
    return Named(new QLabel(text, parent), name);
}

ComboBox* MakeCombo(QWidget* parent, const char* name, const QStringList& items, int selected) {
    auto* box = Named(new ComboBox(parent), name);
    box->AddItems(items);
    box->setCurrentIndex(selected);
    return box;
}

SpinBox* MakeSpin(QWidget* parent, const char* name, int lo, int hi, int value) {
    auto* box = Named(new SpinBox(parent), name);
    box->setRange(lo, hi);
    box->setValue(value);
    return box;
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, const QString& text, bool checked) {
    auto* box = Named(new QCheckBox(text, parent), name);
    box->setChecked(checked);
    return box;
}

QRadioButton* MakeRadio(QWidget* parent, const char* name, const QString& text, bool checked) {
    auto* button = Named(new QRadioButton(text, parent), name);
    button->setChecked(checked);
    return button;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text) {
    return Named(new QPushButton(text, parent), name);
}

QToolButton* MakeTool(QWidget* parent, const char* name, const QString& glyph, const QString& hint) {
    auto* button = Named(new QToolButton(parent), name);
    button->setText(glyph);
    button->setToolTip(hint);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

namespace {
// MakeIconTool sets this property and RecolourIconTools reads it; buttons made by MakeTool alone
// never carry it.
constexpr const char* kOwnIconProperty = "ownIcon";
}

QToolButton* MakeIconTool(QWidget* parent, const char* name, OwnIcon icon, const QString& hint) {
    QToolButton* button = MakeTool(parent, name, QString(), hint);
    button->setProperty(kOwnIconProperty, static_cast<int>(icon));
    // The first drawing uses the button's own ButtonText colour; any later colour comes only
    // through RecolourIconTools.
    button->setIcon(MakeOwnIcon(icon, button->palette().color(QPalette::ButtonText)));
    button->setIconSize(QSize(18, 18));
    return button;
}

void RecolourIconTools(QWidget* root, const QColor& colour) {
    // findChildren searches recursively by default, so buttons nested in groups under `root` are
    // reached too.
    for (QToolButton* button : root->findChildren<QToolButton*>()) {
        const QVariant icon = button->property(kOwnIconProperty);
        // The stored int is cast back to OwnIcon, so it must be a value MakeIconTool wrote.
        if (icon.isValid()) button->setIcon(MakeOwnIcon(static_cast<OwnIcon>(icon.toInt()), colour));
    }
}

QGroupBox* MakeGroup(QWidget* parent, const char* name, const QString& title) {
    return Named(new QGroupBox(title, parent), name);
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int maxLength) {
    auto* edit = Named(new QLineEdit(parent), name);
    // Zero or a negative length leaves the edit's own limit in place.
    if (maxLength > 0) edit->setMaxLength(maxLength);
    return edit;
}

// The order here is the order of the combo items, so an index means the same class on every box
// filled from this list.
QStringList QoSTexts() {
    return {"Best Effort", "Background", "Excellent Effort", "AudioVideo",
            "Voice",       "Control",    "User-defined"};
}

QStringList ProtoTexts() {
    return {"TCP and UDP", "TCP Only", "UDP Only"};
}

}  // namespace kv
