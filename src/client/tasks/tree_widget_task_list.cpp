/*
 * Shows task rows in a QTreeWidget: SetRows replaces every top-level item with one item per row,
 * and the other methods read or change one cell by top-level row index. An out-of-range row gives
 * an empty text or changes nothing.
 */
#include "client/tasks/tree_widget_task_list.h"

#include <QTreeWidget>

namespace kv {

TreeWidgetTaskList::TreeWidgetTaskList(QTreeWidget& tree) : FTree(tree) {}

void TreeWidgetTaskList::SetRows(const std::vector<QStringList>& rows) {
    // One repaint for the whole list.
    const bool updates = FTree.updatesEnabled();
    FTree.setUpdatesEnabled(false);
    FTree.clear();
    QList<QTreeWidgetItem*> items;
    // The items are made without a parent; addTopLevelItems then hands them to the tree, and
    // clear() above has already deleted the old ones.
    for (const auto& cells : rows) items << new QTreeWidgetItem(cells);
    FTree.addTopLevelItems(items);
    // Restores the earlier state rather than forcing updates on, so a caller that had turned them
    // off keeps them off.
    FTree.setUpdatesEnabled(updates);
}

int TreeWidgetTaskList::RowCount() const {
    return FTree.topLevelItemCount();
}

QString TreeWidgetTaskList::CellText(int row, int column) const {
    const QTreeWidgetItem* item = FTree.topLevelItem(row);
    return item != nullptr ? item->text(column) : QString();
}

void TreeWidgetTaskList::SetCellText(int row, int column, const QString& text) {
    if (QTreeWidgetItem* item = FTree.topLevelItem(row)) item->setText(column, text);
}

}  // namespace kv
