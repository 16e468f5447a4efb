/*
 * Checks that the standard menus of a line edit, a spin box and a plain text edit come out cut to
 * six entries, and that a plain widget has none. Also checks that CutMenu trims a longer menu, and
 * that right-hand texts are stored, read back and widen the menu.
 */
#include "desktop/popup_menu.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <memory>

#include "support/qt_widget_app.h"

namespace kv {
namespace {

QStringList Texts(const QMenu& menu) {
    QStringList texts;
    // Separators read as "-" and any text after a tab is dropped, so the result compares directly
    // with the expected labels.
    for (const QAction* a : menu.actions()) texts << (a->isSeparator() ? "-" : a->text().section('\t', 0, 0));
    return texts;
}

TEST(PopupMenu, EditMenusKeepTheirFirstSixEntries) {
    QLineEdit line("text");
    QSpinBox spin;
    QPlainTextEdit memo("text");
    for (QWidget* edit : std::initializer_list<QWidget*>{&line, &spin, &memo}) {
        std::unique_ptr<QMenu> menu(CreateEditMenu(edit));
        ASSERT_NE(menu, nullptr);
        // The '&' marks are part of Qt's own menu labels.
        EXPECT_EQ(Texts(*menu), (QStringList{"&Undo", "&Redo", "-", "Cu&t", "&Copy", "&Paste"}))
            << edit->metaObject()->className();
    }
    QWidget plain;
    EXPECT_EQ(CreateEditMenu(&plain), nullptr);
}

TEST(PopupMenu, CutMenuOfEightKeepsSix) {
    QMenu menu;
    for (int i = 0; i < 8; ++i) menu.addAction(QString::number(i));
    CutMenu(&menu, kEditMenuEntries);
    EXPECT_EQ(Texts(menu), (QStringList{"0", "1", "2", "3", "4", "5"}));
}

TEST(PopupMenu, ItemsWithRightTextAndSeparators) {
    PopupMenu menu;
    QAction* plain = menu.AddItem("Plain");
    EXPECT_TRUE(menu.AddItem("-")->isSeparator());
    QAction* unit = menu.AddObjectWithRightText("Speed", {"Mbit/s", 0xFF808080});
    // 0xFF808080 written in decimal is 4286611584.
    EXPECT_EQ(unit->property(kTagStringProperty).toString(), "Mbit/s\n4286611584");
    EXPECT_EQ(PopupMenu::RightTextOf(unit), (TRightItem{"Mbit/s", 0xFF808080}));
    // An item that never got a right-hand text has none.
    EXPECT_EQ(PopupMenu::RightTextOf(plain), std::nullopt);
    PopupMenu::UpdateObjectWithRightText(plain, {"x", 0xFFFF0000});
    EXPECT_EQ(PopupMenu::RightTextOf(plain)->aColor, 0xFFFF0000u);
    // The menu makes room for the right-hand text.
    menu.show();
    PopupMenu bare;
    bare.AddItem("Plain");
    bare.AddItem("-");
    bare.AddItem("Speed");
    bare.show();
    // Both menus have the same labels, so the extra width comes from the reserved right-hand
    // column.
    EXPECT_GT(menu.sizeHint().width(), bare.sizeHint().width());
}

}  // namespace
}  // namespace kv
