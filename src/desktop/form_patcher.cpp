#include "desktop/form_patcher.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeView>

#include "desktop/accent_style.h"
#include "desktop/appearance.h"
#include "desktop/combo_box.h"
#include "desktop/fonts.h"
#include "desktop/log_view.h"
#include "desktop/plain_text.h"
#include "desktop/popup_menu.h"

namespace kv {
namespace {

constexpr int kTreeScrollBarSize = 8;
constexpr int kTreeHeaderHeight = 24;

struct Pass {
    int sizeDelta;
    bool repatch;
    bool dark;
    int accentIndex;
};

QString Hex(Argb color) {
    return ToQColor(color).name(QColor::HexRgb);
}

// The palette of the appearance being patched to, whatever the widget held before: a palette taken from
// the widget or the application can still be the previous appearance's while a change is handled.
QPalette Fresh(const Pass& pass) {
    return PaletteFor(pass.accentIndex, pass.dark);
}

// The widget's palette with the text roles in the appearance's colour.
void SetTextColour(QWidget* w, const Pass& pass, bool selectionFill) {
    QPalette p = Fresh(pass);
    const QColor text = ToQColor(GetStyledTextFontColor(pass.dark));
    for (const auto group : {QPalette::Active, QPalette::Inactive})
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            p.setColor(group, role, text);
    if (selectionFill) {
        for (const auto group : {QPalette::Active, QPalette::Inactive}) {
            p.setColor(group, QPalette::Highlight, ToQColor(SelectionFillColor(pass.accentIndex, pass.dark)));
            p.setColor(group, QPalette::HighlightedText, text);
        }
    }
    w->setPalette(p);
}

// Family and size only: a bold heading stays bold.
void TextLook(QWidget* w, const Pass& pass, bool selectionFill = false) {
    QFont font = SystemFont(pass.sizeDelta);
    font.setWeight(w->font().weight());
    font.setItalic(w->font().italic());
    w->setFont(font);
    SetTextColour(w, pass, selectionFill);
}

// The rows' text colour is in the sheet too: a sheet keeps the palette a widget had when the sheet came,
// so a palette set beside it alone does not reach the rows after an appearance change.
QString TreeSheet(bool dark) {
    if (dark)
        return QStringLiteral(
                   "QTreeView { background: %1; color: %4; border: 1px solid %2; }"
                   "QHeaderView::section { background: %3; color: %4; border: none; border-top: 1px solid %2;"
                   " border-bottom: 1px solid %2; border-right: 1px solid %2; padding-left: 0px; }")
            .arg(Hex(0xFF262627), Hex(0xFF484748), Hex(0xFF2B2B2B), Hex(0xFFE0DFDF));
    return QStringLiteral(
               "QTreeView { color: %4; }"
               "QHeaderView::section { background: %1; color: %2; border: none; border-top: 1px solid %3;"
               " border-bottom: 1px solid %3; border-right: 1px solid %3; padding-left: 0px; }")
        .arg(Hex(0xFFFFFFFF), Hex(0xFF262626), Hex(0xFFC8C8C8), Hex(GetStyledTextFontColor(false)));
}

void PatchTree(QTreeView* tree, const Pass& pass) {
    tree->verticalScrollBar()->setFixedWidth(kTreeScrollBarSize);
    tree->horizontalScrollBar()->setFixedHeight(kTreeScrollBarSize);
    const QFont nodes = SystemFont(0);
    tree->setFont(nodes);
    tree->header()->setFont(nodes);
    tree->header()->setFixedHeight(kTreeHeaderHeight);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    QPalette p = Fresh(pass);
    const QColor text = ToQColor(GetStyledTextFontColor(pass.dark));
    for (const auto group : {QPalette::Active, QPalette::Inactive}) p.setColor(group, QPalette::Text, text);
    if (pass.dark) {
        p.setColor(QPalette::Base, ToQColor(0xFF262627));
        p.setColor(QPalette::AlternateBase, ToQColor(0xFF686766));
        p.setColor(QPalette::Disabled, QPalette::Text, ToQColor(0xFF6F6F6F));
    }
    // The sheet first: a new sheet puts back the palette the previous one found.
    tree->setStyleSheet(TreeSheet(pass.dark));
    tree->setPalette(p);
}

// Top and bottom lines turn grey in dark; light puts the designed colour back.
void PatchLine(QFrame* line, const Pass& pass) {
    QPalette p = Fresh(pass);
    if (pass.dark) p.setColor(QPalette::WindowText, ToQColor(0xFF5A5A5A));
    line->setPalette(p);
}

void PatchInfoPanel(QFrame* panel, const Pass& pass) {
    QPalette p = Fresh(pass);
    if (pass.dark) {
        p.setColor(QPalette::Window, ToQColor(0xFF565656));
        p.setColor(QPalette::WindowText, ToQColor(0xFF484748));
    }
    panel->setAutoFillBackground(pass.dark);
    panel->setPalette(p);
}

// Patches one control; false when its children are to be walked as well.
bool PatchOne(QWidget* w, const Pass& pass) {
    if (qobject_cast<QLineEdit*>(w) != nullptr || qobject_cast<QAbstractSpinBox*>(w) != nullptr) {
        if (!pass.repatch) InstallEditMenu(w);
        TextLook(w, pass, true);
        return true;
    }
    if (qobject_cast<QPlainTextEdit*>(w) != nullptr || qobject_cast<QTextEdit*>(w) != nullptr) {
        if (!pass.repatch && qobject_cast<LogView*>(w) == nullptr) InstallEditMenu(w);
        TextLook(w, pass, true);
        return true;
    }
    if (auto* combo = qobject_cast<ComboBox*>(w)) {
        combo->SetMenuFontSize(Fonts().SystemFontSize + pass.sizeDelta);
        SetTextColour(combo, pass, false);
        // An editable box types into an edit of its own, which gets the edits' menu.
        if (!pass.repatch && combo->lineEdit() != nullptr) InstallEditMenu(combo->lineEdit());
        return true;
    }
    if (auto* label = qobject_cast<QLabel*>(w)) {
        MakePlainLabel(label);
        TextLook(label, pass);
        return true;
    }
    if (qobject_cast<QAbstractButton*>(w) != nullptr || qobject_cast<QComboBox*>(w) != nullptr) {
        TextLook(w, pass);
        return true;
    }
    if (auto* tree = qobject_cast<QTreeView*>(w)) {
        PatchTree(tree, pass);
        return true;
    }
    if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
        TextLook(tabs->tabBar(), pass);
        return false;
    }
    if (auto* group = qobject_cast<QGroupBox*>(w)) {
        TextLook(group, pass);
        return false;
    }
    if (auto* frame = qobject_cast<QFrame*>(w)) {
        if (frame->frameShape() == QFrame::HLine) PatchLine(frame, pass);
        if (frame->objectName() == QLatin1String(kInfoPanelName)) PatchInfoPanel(frame, pass);
    }
    return false;
}

void Walk(QWidget* parent, const Pass& pass) {
    for (QObject* child : parent->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w == nullptr || w->isWindow()) continue;
        if (!PatchOne(w, pass)) Walk(w, pass);
    }
}

}  // namespace

void PatchFormControls(QWidget* form, int sizeDelta, bool repatch) {
    if (form == nullptr) return;
    const AppearanceState& state = CurrentAppearance();
    Walk(form, Pass{sizeDelta, repatch, state.CurrentDarkMode, state.CurrentAccentIndex});
}

}  // namespace kv
