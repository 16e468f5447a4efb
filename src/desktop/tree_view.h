// A tree or list view with whole-row selection and a fixed row height. An Escape that ends the editing of
// a cell stays in the view; any other Escape reaches the window (a dialog closes). The wheel can be kept
// for the focused view only. Main thread only.
#pragma once

#include <QTreeWidget>

namespace kv {

class TreeView : public QTreeWidget {
    Q_OBJECT
  public:
    explicit TreeView(QWidget* parent = nullptr);

    void SetRowHeight(int pixels);
    int RowHeight() const { return rowHeight_; }
    void SetWheelOnlyWhenFocused(bool on) { wheelOnlyWhenFocused_ = on; }

  protected:
    void wheelEvent(QWheelEvent* event) override;

  private:
    int rowHeight_ = 0;
    bool wheelOnlyWhenFocused_ = false;
};

}  // namespace kv
