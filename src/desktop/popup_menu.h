// Popup menus: items may carry a second, right-aligned text in their own colour, kept in the item's
// "TagString" property (right_item.h); edit and memo context menus are cut to their first six entries
// (Undo, Redo, a separator, Cut, Copy, Paste). Main thread only.
#pragma once

#include <QMenu>

#include "desktop/right_item.h"

class QAction;

namespace kv {

inline constexpr const char* kTagStringProperty = "TagString";
inline constexpr int kEditMenuEntries = 6;

class PopupMenu : public QMenu {
    Q_OBJECT
  public:
    using QMenu::QMenu;

    // An item; the text "-" makes a separator.
    QAction* AddItem(const QString& text);
    QAction* AddObjectWithRightText(const QString& text, const TRightItem& right);
    // Shows the next time the menu opens.
    static void UpdateObjectWithRightText(QAction* item, const TRightItem& right);
    static std::optional<TRightItem> RightTextOf(const QAction* item);

  protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;
};

// The context menu of a line edit, spin box or plain or rich text edit, cut to its first six entries; the
// caller owns it. None for another widget.
QMenu* CreateEditMenu(QWidget* edit);
// From now on the widget's context menu is CreateEditMenu's.
void InstallEditMenu(QWidget* edit);
// Keeps the first `count` entries of the menu.
void CutMenu(QMenu* menu, int count);

}  // namespace kv
