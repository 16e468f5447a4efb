// The Schedule page's "Add Task" editor: its ranges and defaults, the day buttons with "Current
// selection: ...", the start time in UTC beside the local one, and adding: the checks run in order
// (name, host, days) and the first that fails shows its balloon; then the scheduler's own answer (a
// name that exists, a schedule that overlaps) the same way. The editor keeps its values after an add.
// Main thread only; the controls are borrowed.
#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <functional>

#include "client/tasks/test_task.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTimeEdit;
class QWidget;

namespace kv {

class TTestScheduler;

struct TaskEditorControls {
    QLineEdit* name = nullptr;               // edTaskName
    QLineEdit* host = nullptr;               // edIPorHost
    QSpinBox* port = nullptr;                // spPortTask
    QTimeEdit* start = nullptr;              // tpStartTime
    QLabel* startUtc = nullptr;              // lbUTCTime2
    QSpinBox* duration = nullptr;            // spTaskDuration
    QComboBox* proto = nullptr;              // cbProtoTask
    QComboBox* qos = nullptr;                // cbQoSTask
    QCheckBox* limitRate = nullptr;          // chkLimRateTask
    QSpinBox* rate = nullptr;                // spnLimRateTask
    std::array<QAbstractButton*, 7> days{};  // spDay1 .. spDay7, Monday first
    QComboBox* report = nullptr;             // cbReportType
    QLabel* daysSelection = nullptr;         // lbDaysSelection
    QWidget* week = nullptr;                 // edWeek: where the days balloon points
    QAbstractButton* add = nullptr;          // btnAdd
};

class TaskEditor : public QObject {
    Q_OBJECT
  public:
    static constexpr int kBalloonWidth = 200;
    static constexpr int kOverlapBalloonWidth = 370;
    static constexpr int kLimRateDelayMs = 100;

    using SchedulerFunction = std::function<TTestScheduler&()>;
    using ErrorFunction = std::function<void(const QString& text)>;

    // Sets the controls' ranges and items and keeps the values they hold (restored settings, say).
    // scheduler: the program's one unless given.
    explicit TaskEditor(const TaskEditorControls& controls, SchedulerFunction scheduler = {});
    // The editor's defaults: empty texts, port 32500, 08:00 for 2 minutes, every day, no rate limit
    // (100 when ticked), the first protocol, class and report choice.
    void ApplyDefaults();

    void SetErrorDialog(ErrorFunction error) { error_ = std::move(error); }

    // The task the editor holds now.
    TTestTask Task() const;
    // True when the task was added.
    bool AddTask();
    void DaysSelectionChanged();
    void LimRateTaskClick();
    void StartTimeChanged();

  signals:
    void taskAdded(const QString& name);

  private:
    bool Refuse(QWidget* at, const QString& text, int width = kBalloonWidth);

    TaskEditorControls c_;
    SchedulerFunction scheduler_;
    ErrorFunction error_;
};

}  // namespace kv
