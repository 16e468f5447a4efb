/*
 * Checks that a first Escape only closes a cell editor while a second one rejects the dialog. Also
 * checks that a set row height shows in the item's rectangle and that making one cell current
 * selects its whole row.
 */
#include "desktop/tree_view.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include "support/qt_widget_app.h"

namespace kv {
namespace {

TEST(TreeView, EscapeEndsTheCellEditFirstAndClosesTheDialogSecond) {
    QDialog dialog;
    auto* tree = new TreeView(&dialog);
    (new QVBoxLayout(&dialog))->addWidget(tree);
    tree->setColumnCount(1);
    auto* row = new QTreeWidgetItem(tree, {"cell"});
    row->setFlags(row->flags() | Qt::ItemIsEditable);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(test::RunEventsUntil([&] { return dialog.isActiveWindow(); }));

    tree->editItem(row, 0);
    QLineEdit* editor = nullptr;
    // The editor appears in the viewport only after events run, so the test polls until it exists
    // and is visible.
    ASSERT_TRUE(test::RunEventsUntil([&] {
        editor = tree->viewport()->findChild<QLineEdit*>();
        return editor != nullptr && editor->isVisible();
    }));
    editor->setFocus();
    // The QPointer turns null if the editor is deleted, so the wait succeeds whether the editor is
    // destroyed or only hidden.
    const QPointer<QLineEdit> open(editor);
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_TRUE(test::RunEventsUntil([&] { return open.isNull() || !open->isVisible(); }));
    // The dialog still showing proves the first Escape stopped at the editor.
    EXPECT_TRUE(dialog.isVisible());

    QTest::keyClick(tree, Qt::Key_Escape);
    EXPECT_TRUE(test::RunEventsUntil([&] { return !dialog.isVisible(); }));
    // A Rejected result shows that the second Escape reached the dialog's reject path.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(TreeView, FixedRowHeightAndWholeRowSelection) {
    TreeView tree;
    tree.setColumnCount(2);
    auto* row = new QTreeWidgetItem(&tree, {"a", "b"});
    tree.SetRowHeight(25);
    tree.show();
    EXPECT_EQ(tree.visualItemRect(row).height(), 25);
    tree.setCurrentItem(row, 0);
    // isRowSelected is true only when every column of the row is selected, so making cell (row, 0)
    // current must have selected both columns.
    EXPECT_TRUE(tree.selectionModel()->isRowSelected(0, QModelIndex()));
}

}  // namespace
}  // namespace kv
