/*
 * Extends QTreeWidget with whole-row selection, a row height forced through an item delegate, and
 * an option to ignore wheel turns while the view is unfocused.
 */
#include "desktop/tree_view.h"

#include <QStyledItemDelegate>
#include <QWheelEvent>

namespace kv {
namespace {

class RowHeightDelegate : public QStyledItemDelegate {
  public:
    RowHeightDelegate(const TreeView* view, QObject* parent) : QStyledItemDelegate(parent), view_(view) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // A height of zero or less keeps the size the style computes.
        if (view_->RowHeight() > 0) size.setHeight(view_->RowHeight());
        return size;
    }

  private:
    const TreeView* view_;
};

}  // namespace

TreeView::TreeView(QWidget* parent) : QTreeWidget(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setItemDelegate(new RowHeightDelegate(this, this));
}

void TreeView::SetRowHeight(int pixels) {
    rowHeight_ = pixels;
    // Uniform row heights apply only when a height is set; doItemsLayout lays out the existing
    // rows again with the new height.
    setUniformRowHeights(pixels > 0);
    doItemsLayout();
}

void TreeView::wheelEvent(QWheelEvent* event) {
    if (wheelOnlyWhenFocused_ && !hasFocus()) {
        // The ignored turn goes on to the parent, such as a surrounding scroll area.
        event->ignore();
        return;
    }
    QTreeWidget::wheelEvent(event);
}

}  // namespace kv
