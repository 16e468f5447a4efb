/*
 * A menu whose items can carry a second text on the right, stored encoded in each action's
 * TagString property and read back whenever the item is styled. initStyleOption puts that text
 * where a shortcut would go and widens the reserved shortcut column to fit it. The edit-menu
 * helpers build the standard context menu of Qt's edit widgets and cut it down. InstallEditMenu
 * makes a widget build a fresh such menu on each request.
 */
#include "desktop/popup_menu.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyleOptionMenuItem>
#include <QTextEdit>

namespace kv {

QAction* PopupMenu::AddItem(const QString& text) {
    // Only the exact text "-" gives a separator; " -" or "--" become ordinary items.
    return text == QStringLiteral("-") ? addSeparator() : addAction(text);
}

QAction* PopupMenu::AddObjectWithRightText(const QString& text, const TRightItem& right) {
    QAction* item = addAction(text);
    UpdateObjectWithRightText(item, right);
    return item;
}

void PopupMenu::UpdateObjectWithRightText(QAction* item, const TRightItem& right) {
    // Only the property is set and no repaint is asked for; the text shows when the item is styled
    // again.
    item->setProperty(kTagStringProperty, EncodeRightItem(right));
}

std::optional<TRightItem> PopupMenu::RightTextOf(const QAction* item) {
    // An action without the property yields an empty string, which decodes to none.
    return DecodeRightItem(item->property(kTagStringProperty).toString());
}

void PopupMenu::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const {
    QMenu::initStyleOption(option, action);
    // The right-hand text takes the place of a shortcut, so the menu makes room for it; the style draws it
    // in its colour (AccentStyle).
    if (const auto right = RightTextOf(action)) {
        // Whatever follows the first tab, such as a shortcut text, is replaced: "Speed\tCtrl+S"
        // with "Mbit/s" becomes "Speed\tMbit/s".
        option->text = option->text.section(QLatin1Char('\t'), 0, 0) + QLatin1Char('\t') + right->aText;
        // The column gets the text's width plus 12 pixels, and it never shrinks below what the
        // style already reserved.
        option->reservedShortcutWidth =
            std::max(option->reservedShortcutWidth, option->fontMetrics.horizontalAdvance(right->aText) + 12);
    }
}

QMenu* CreateEditMenu(QWidget* edit) {
    QMenu* menu = nullptr;
    if (auto* line = qobject_cast<QLineEdit*>(edit)) menu = line->createStandardContextMenu();
    // A spin box's menu is the one of its inner line edit.
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(edit))
        if (auto* line = spin->findChild<QLineEdit*>()) menu = line->createStandardContextMenu();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(edit)) menu = plain->createStandardContextMenu();
    if (auto* rich = qobject_cast<QTextEdit*>(edit)) menu = rich->createStandardContextMenu();
    // Only a menu that was actually built is cut, and the result is null for any other widget.
    if (menu != nullptr) CutMenu(menu, kEditMenuEntries);
    return menu;
}

void InstallEditMenu(QWidget* edit) {
    auto* area = qobject_cast<QAbstractScrollArea*>(edit);
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(edit))
        if (auto* line = spin->findChild<QLineEdit*>()) line->setContextMenuPolicy(Qt::NoContextMenu);
    edit->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(edit, &QWidget::customContextMenuRequested, edit, [edit, area](const QPoint& pos) {
        QMenu* menu = CreateEditMenu(edit);
        if (menu == nullptr) return;
        // Deleted when closed, so each request builds and frees its own menu.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // For a scroll area, Qt reports pos in viewport coordinates, so the viewport maps it to
        // the screen.
        menu->popup((area != nullptr ? area->viewport() : edit)->mapToGlobal(pos));
    });
}

void CutMenu(QMenu* menu, int count) {
    const QList<QAction*> actions = menu->actions();
    // Removes from index count onwards; a count at or past the size removes nothing.
    for (qsizetype i = count; i < actions.size(); ++i) {
        menu->removeAction(actions[i]);
        // Only actions the menu owns are deleted, others are just detached; the list was copied
        // beforehand, so the indices stay valid while removing.
        if (actions[i]->parent() == menu) delete actions[i];
    }
}

}  // namespace kv
