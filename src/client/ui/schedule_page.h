// The Schedule page's task list: the scheduler's rows in the tree, the delete and open-folder icons,
// the Delete key, a double click opening the task's latest report and the row tooltip naming it (plain
// text: a task name or path is shown as typed). Main thread only; the controls are borrowed.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QAbstractButton;
class QTreeWidget;

namespace kv {

class TTestScheduler;
class TreeWidgetTaskList;
class TaskListControl;

struct TaskListControls {
    QTreeWidget* list = nullptr;             // lvTasks
    QAbstractButton* deleteTask = nullptr;   // rtDeleteTask
    QAbstractButton* openReports = nullptr;  // rtOpenReports
};

class SchedulePage : public QObject {
    Q_OBJECT
  public:
    static constexpr int kIconsMinListHeight = 86;  // the icons show on a list taller than 85

    using SchedulerFunction = std::function<TTestScheduler&()>;
    using FolderFunction = std::function<QString()>;
    using OpenFunction = std::function<void(const QString& path)>;
    using ErrorFunction = std::function<void(const QString& text)>;

    // scheduler: the program's one (TScheduleController::Current) unless given; folder: the reports folder.
    SchedulePage(const TaskListControls& controls, FolderFunction folder, SchedulerFunction scheduler = {});
    ~SchedulePage() override;

    void SetOpener(OpenFunction open) { open_ = std::move(open); }
    void SetErrorDialog(ErrorFunction error) { error_ = std::move(error); }

    // The rows for the scheduler (TTestScheduler::SetUIControl / ScheduledTasks::Wiring::list).
    TaskListControl* List() const;

    void DeleteTask();
    void TaskDoubleClicked(const QString& name);
    QString TaskGetInfoTip(const QString& name) const;
    void OpenTaskReportsFolder();
    // The delete icon follows the selection (and is off after an add or delete).
    void UpdateDeleteButton();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    TTestScheduler& Scheduler() const;

    TaskListControls c_;
    FolderFunction folder_;
    SchedulerFunction scheduler_;
    OpenFunction open_;
    ErrorFunction error_;
    std::unique_ptr<TreeWidgetTaskList> rows_;
    QObject* viewport_ = nullptr;  // the list's, compared with and never called
};

}  // namespace kv
