// The controllers of the window's results and pages, bound to its controls: the chart and the results
// text of the Dashboard with its chart buttons, the reports folder of the Settings page, the Reports
// page, the Schedule page's list and editor, and the host of scheduled runs over the connect controls.
//
// Main thread only. Window, engine and database are borrowed and must outlive this object; make it
// after the settings went into the controls (it takes the controls' state as it finds it).
#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "client/tasks/task_report.h"

class QLabel;

namespace kv {

class ChartActions;
class ClientWindow;
class ReportsPage;
class ResultsChart;
class ResultsTextView;
class SchedulePage;
class TClientEventHandler;
class TDataBase;
class TaskEditor;
class TaskListControl;
class TaskRunHost;
class WindowTaskHost;

class WindowPages : public QObject {
    Q_OBJECT
  public:
    static constexpr int kTimeZoneBoxDelayMs = 100;

    WindowPages(ClientWindow& window, TClientEventHandler& engine, TDataBase& database);
    ~WindowPages() override;

    ResultsChart& Chart() const { return *chart_; }
    ResultsTextView& Results() const { return *results_; }
    ChartActions& Actions() const { return *actions_; }
    ReportsPage& Reports() const { return *reports_; }
    SchedulePage& Schedule() const { return *schedule_; }
    TaskEditor& Editor() const { return *editor_; }

    // For the scheduler (ScheduledTasks::Wiring): the window's run host and its task list.
    TaskRunHost* RunHost() const;
    TaskListControl* TaskList() const;

    // The reports folder (task reports and chart images) and the report save dialog's folder.
    QString ReportsFolder() const;
    void SetReportsFolder(const QString& folder);
    QString SaveDialogFolder() const;
    void SetSaveDialogFolder(const QString& folder);

    // The report settings of the Settings page now.
    TaskReportSettings ReportSettings() const;

    // The settings page's "Zero-based Y-axis" as its handler reports it.
    void SetZeroBased(bool zeroBased);
    void UnitsChanged();
    void RefreshCurrentData();
    // The time-zone box is usable exactly while "Specify time zone:" is chosen (100 ms after a change).
    void TimeZoneSettingsChanged();

  private:
    void BindDashboard();
    void BindSettings();

    ClientWindow& window_;
    TClientEventHandler& engine_;
    TDataBase& database_;
    ResultsChart* chart_ = nullptr;  // owned by its host widget
    QLabel* stResults_ = nullptr;
    ResultsTextView* results_ = nullptr;
    ChartActions* actions_ = nullptr;
    std::unique_ptr<ReportsPage> reports_;
    std::unique_ptr<SchedulePage> schedule_;
    std::unique_ptr<TaskEditor> editor_;
    std::unique_ptr<WindowTaskHost> runHost_;
};

}  // namespace kv
