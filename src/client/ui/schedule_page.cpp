/*
 * Drives the Schedule page's task list. The constructor configures the borrowed tree, wraps it in
 * a TreeWidgetTaskList for the scheduler, and connects selection, double click and the two icon
 * buttons. Task actions go through the scheduler function, report opening through a replaceable
 * opener, and failures through a replaceable error dialog. One event filter on the list and its
 * viewport handles the Delete key, hides the icons on short lists and shows per-row report
 * tooltips. Any of the three controls may be null, and the code skips whatever it lacks.
 */
#include "client/ui/schedule_page.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QStyle>
#include <QToolTip>
#include <QTreeWidget>
#include <exception>

#include "client/tasks/test_scheduler.h"
#include "client/tasks/test_task.h"
#include "client/ui/tree_widget_task_list.h"
#include "common/process_helper.h"
#include "desktop/own_icons.h"
#include "desktop/plain_text.h"

namespace kv {

namespace {

// Column 0 holds the task name, which every lookup by row reads.
const QStringList kColumns = {
    "Name", "IP Address or Hostname", "Start Time", "Duration", "Settings", "Days", "Running", "Report"};

// The program's own icon unless the button came with one (the window's are drawn in its look's colour).
void SetIcon(QAbstractButton* button, OwnIcon icon, const char* tip) {
    if (button == nullptr) return;
    if (button->icon().isNull())
        button->setIcon(MakeOwnIcon(icon, button->palette().color(QPalette::ButtonText)));
    button->setToolTip(tip);
}

}  // namespace

SchedulePage::SchedulePage(const TaskListControls& controls, FolderFunction folder,
                           SchedulerFunction scheduler)
    : c_(controls),
      folder_(std::move(folder)),
      scheduler_(std::move(scheduler)),
      open_([](const QString& path) { TRuvoProcessHelper::ShellFolderOrFileOrURLNew(path.toStdString()); }),
      error_([this](const QString& text) {
          // The dialog is parented to the list's window when there is a list, and has no parent
          // otherwise.
          QMessageBox::critical(c_.list != nullptr ? c_.list->window() : nullptr, QString(), text,
                                QMessageBox::Ok);
      }) {
    // The default looks up TScheduleController::Current() on every Scheduler() call instead of
    // keeping one reference.
    if (!scheduler_) scheduler_ = []() -> TTestScheduler& { return TScheduleController::Current(); };
    QTreeWidget* list = c_.list;
    if (list != nullptr) {
        list->setColumnCount(kTaskColumnCount);
        list->setHeaderLabels(kColumns);
        list->setRootIsDecorated(false);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setMouseTracking(true);
        // rows_ owns the wrapper that the scheduler reaches through List(); it stays null when
        // there is no list.
        rows_ = std::make_unique<TreeWidgetTaskList>(*list);
        connect(list, &QTreeWidget::itemSelectionChanged, this, &SchedulePage::UpdateDeleteButton);
        connect(list, &QTreeWidget::itemDoubleClicked, this,
                [this](QTreeWidgetItem* item) { TaskDoubleClicked(item->text(0)); });
        // The list itself gets the filter for key and resize events. The viewport gets it for
        // tooltip events, which arrive there.
        list->installEventFilter(this);
        viewport_ = list->viewport();
        viewport_->installEventFilter(this);
    }
    SetIcon(c_.deleteTask, OwnIcon::Delete, "Delete selected task");
    SetIcon(c_.openReports, OwnIcon::Folder, "Open reports folder");
    if (c_.deleteTask != nullptr) {
        c_.deleteTask->setEnabled(false);
        connect(c_.deleteTask, &QAbstractButton::clicked, this, &SchedulePage::DeleteTask);
    }
    if (c_.openReports != nullptr)
        connect(c_.openReports, &QAbstractButton::clicked, this, &SchedulePage::OpenTaskReportsFolder);
}

SchedulePage::~SchedulePage() = default;

TaskListControl* SchedulePage::List() const {
    return rows_.get();
}

TTestScheduler& SchedulePage::Scheduler() const {
    return scheduler_();
}

void SchedulePage::UpdateDeleteButton() {
    if (c_.deleteTask != nullptr)
        c_.deleteTask->setEnabled(c_.list != nullptr && !c_.list->selectedItems().isEmpty());
}

void SchedulePage::DeleteTask() {
    if (c_.list == nullptr || c_.list->selectedItems().isEmpty()) return;
    // Only the first selected row is used, and its name is trimmed before the scheduler looks it
    // up.
    const QString name = c_.list->selectedItems().first()->text(0).trimmed();
    // An exception from the scheduler is shown through error_ and not passed on; the delete icon
    // is switched off either way.
    try {
        Scheduler().DeleteTask(name);
    } catch (const std::exception& e) {
        if (error_) error_(QString::fromUtf8(e.what()));
    }
    if (c_.deleteTask != nullptr) c_.deleteTask->setEnabled(false);
}

void SchedulePage::TaskDoubleClicked(const QString& name) {
    // Nothing opens for a task with no saved report, which gives an empty path.
    const QString path = Scheduler().GetLastReportInfo(name);
    if (!path.isEmpty() && open_) open_(path);
}

QString SchedulePage::TaskGetInfoTip(const QString& name) const {
    const QString path = Scheduler().GetLastReportInfo(name);
    return path.isEmpty() ? QString()
                          : QString("Latest report saved as \"%1\".\nDouble-click to open.").arg(path);
}

void SchedulePage::OpenTaskReportsFolder() {
    if (open_ && folder_) open_(folder_());
}

bool SchedulePage::eventFilter(QObject* watched, QEvent* event) {
    // Without a list there is nothing to filter.
    if (c_.list == nullptr) return QObject::eventFilter(watched, event);
    // Delete only acts while the delete icon is enabled, that is, while a row is selected;
    // otherwise the key goes on to the list.
    if (watched == c_.list && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete && c_.deleteTask != nullptr &&
        c_.deleteTask->isEnabled()) {
        DeleteTask();
        return true;  // consumed
    }
    if (watched == c_.list && event->type() == QEvent::Resize) {
        // For example, at 85 px tall both icons hide, and at 86 they show.
        const bool icons = c_.list->height() >= kIconsMinListHeight;
        for (QAbstractButton* b : {c_.deleteTask, c_.openReports})
            if (b != nullptr) b->setVisible(icons);
    }
    // The viewport is known by the pointer taken when the filter went on: while the list is being
    // destroyed its children's last events still pass here, and the list is no tree any more.
    if (watched == viewport_ && event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QTreeWidgetItem* item = c_.list->itemAt(help->pos());
        const QString tip = item != nullptr ? TaskGetInfoTip(item->text(0)) : QString();
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), PlainToolTip(tip), c_.list->viewport());
        // The tooltip event is consumed whether or not a tip was shown, so the tree shows no
        // tooltip of its own.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace kv
