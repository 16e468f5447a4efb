// The task list rows shown in a QTreeWidget (the window's task list): one top-level item per task.
//
// Main thread only; needs a QApplication. The widget is borrowed and must outlive this object.
#pragma once

#include "client/tasks/test_scheduler.h"

class QTreeWidget;

namespace kv {

class TreeWidgetTaskList : public TaskListControl {
  public:
    explicit TreeWidgetTaskList(QTreeWidget& tree);

    void SetRows(const std::vector<QStringList>& rows) override;
    int RowCount() const override;
    QString CellText(int row, int column) const override;
    void SetCellText(int row, int column, const QString& text) override;

  private:
    QTreeWidget& tree_;
};

}  // namespace kv
