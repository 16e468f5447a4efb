/*
 * Maps the task list interface onto a QTreeWidget's top-level items. SetRows rebuilds every item
 * from the cell lists, and the other methods read or write one cell by row index. A row out of
 * range is ignored on write and reads as an empty string.
 */
#include "client/ui/tree_widget_task_list.h"

#include <QTreeWidget>

namespace kv {

TreeWidgetTaskList::TreeWidgetTaskList(QTreeWidget& tree) : tree_(tree) {}

void TreeWidgetTaskList::SetRows(const std::vector<QStringList>& rows) {
    // One repaint for the whole list.
    const bool updates = tree_.updatesEnabled();
    tree_.setUpdatesEnabled(false);
    tree_.clear();
    QList<QTreeWidgetItem*> items;
    for (const auto& cells : rows) items << new QTreeWidgetItem(cells);
    tree_.addTopLevelItems(items);
    // The earlier state is restored rather than forced on, so a caller that had updates off keeps
    // them off.
    tree_.setUpdatesEnabled(updates);
}

int TreeWidgetTaskList::RowCount() const {
    return tree_.topLevelItemCount();
}

QString TreeWidgetTaskList::CellText(int row, int column) const {
    const QTreeWidgetItem* item = tree_.topLevelItem(row);
    return item != nullptr ? item->text(column) : QString();
}

void TreeWidgetTaskList::SetCellText(int row, int column, const QString& text) {
    if (QTreeWidgetItem* item = tree_.topLevelItem(row)) item->setText(column, text);
}

}  // namespace kv
