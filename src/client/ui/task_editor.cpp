/*
 * Binds a set of borrowed Schedule-page controls to the task scheduler. The constructor sets
 * ranges, item lists and signal links while keeping whatever values the controls already hold, and
 * ApplyDefaults then sets the editor's starting values. Task reads the controls into a TTestTask.
 * AddTask validates that task, passes it to the scheduler that scheduler_ returns, and reports
 * refusals through balloons or, for exceptions, through error_. A null control is skipped at every
 * step, and a missing day button counts as a selected day.
 */
#include "client/ui/task_editor.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QTimeEdit>
#include <QTimer>
#include <exception>

#include "client/results/time_zones.h"
#include "client/tasks/test_scheduler.h"
#include "desktop/balloon.h"

namespace kv {

namespace {

const QStringList kProtocols = {"TCP and UDP", "TCP Only", "UDP Only"};
const QStringList kClasses = {"Best Effort", "Background", "Excellent Effort", "AudioVideo",
                              "Voice",       "Control",    "User-defined"};
const QStringList kReports = {"No", "HTML", "Text(CSV)"};
const char* const kDayNames[] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};

// Fills only an empty box, so items restored before binding, and their current index, survive.
void Items(QComboBox* box, const QStringList& items) {
    if (box != nullptr && box->count() == 0) box->addItems(items);
}

void First(QComboBox* box) {
    if (box != nullptr) box->setCurrentIndex(0);
}

void Range(QSpinBox* box, int min, int max) {
    if (box != nullptr) box->setRange(min, max);
}

void Value(QSpinBox* box, int value) {
    if (box != nullptr) box->setValue(value);
}

}  // namespace

TaskEditor::TaskEditor(const TaskEditorControls& controls, SchedulerFunction scheduler)
    : c_(controls), scheduler_(std::move(scheduler)), error_([this](const QString& text) {
          // The default error sink shows a modal box parented to the Add button's window, or to no
          // window when there is no Add button.
          QMessageBox::critical(c_.add != nullptr ? c_.add->window() : nullptr, QString(), text,
                                QMessageBox::Ok);
      }) {
    // Without a given function, each add uses TScheduleController::Current(), looked up when the
    // add runs rather than at construction.
    if (!scheduler_) scheduler_ = []() -> TTestScheduler& { return TScheduleController::Current(); };
    if (c_.name != nullptr) c_.name->setMaxLength(100);
    if (c_.host != nullptr) c_.host->setMaxLength(256);
    Range(c_.port, 1, 65500);
    Range(c_.duration, 1, 1440);
    Range(c_.rate, 1, 20000);
    Items(c_.proto, kProtocols);
    Items(c_.qos, kClasses);
    Items(c_.report, kReports);
    if (c_.start != nullptr) {
        c_.start->setDisplayFormat("HH:mm");
        connect(c_.start, &QTimeEdit::timeChanged, this, &TaskEditor::StartTimeChanged);
    }
    // Day buttons become checkable and get a caption only when they have none; each toggle
    // refreshes the selection label.
    for (int i = 0; i < 7; ++i) {
        QAbstractButton* day = c_.days[i];
        if (day == nullptr) continue;
        if (day->text().isEmpty()) day->setText(kDayNames[i]);
        day->setCheckable(true);
        connect(day, &QAbstractButton::toggled, this, &TaskEditor::DaysSelectionChanged);
    }
    if (c_.limitRate != nullptr)
        connect(c_.limitRate, &QCheckBox::clicked, this, &TaskEditor::LimRateTaskClick);
    // The rate box follows the check box at once here; later clicks update it through
    // LimRateTaskClick after a delay.
    if (c_.rate != nullptr && c_.limitRate != nullptr) c_.rate->setEnabled(c_.limitRate->isChecked());
    if (c_.add != nullptr) connect(c_.add, &QAbstractButton::clicked, this, &TaskEditor::AddTask);
    DaysSelectionChanged();
    StartTimeChanged();
}

void TaskEditor::ApplyDefaults() {
    if (c_.name != nullptr) c_.name->clear();
    if (c_.host != nullptr) c_.host->clear();
    Value(c_.port, kDefaultPort);
    Value(c_.duration, 2);
    Value(c_.rate, 100);
    First(c_.proto);
    First(c_.qos);
    First(c_.report);
    if (c_.start != nullptr) c_.start->setTime(QTime(8, 0));
    for (QAbstractButton* day : c_.days)
        if (day != nullptr) day->setChecked(true);
    if (c_.limitRate != nullptr) c_.limitRate->setChecked(false);
    if (c_.rate != nullptr) c_.rate->setEnabled(false);
    // Called explicitly because the setters emit no change signal when a value is already the
    // default, for example a start time that is already 08:00.
    DaysSelectionChanged();
    StartTimeChanged();
}

TTestTask TaskEditor::Task() const {
    TTestTask t;
    // Trimmed, so a name or host made only of spaces reads as empty and fails the checks in
    // AddTask.
    if (c_.name != nullptr) t.aName = c_.name->text().trimmed();
    if (c_.host != nullptr) t.aHost = c_.host->text().trimmed();
    if (c_.port != nullptr) t.aPort = c_.port->value();
    if (c_.start != nullptr) t.aStart = MakeTimeOfDay(c_.start->time().hour(), c_.start->time().minute());
    if (c_.duration != nullptr) t.aDuration = c_.duration->value();
    if (c_.proto != nullptr) t.aProtoIndex = c_.proto->currentIndex();
    if (c_.qos != nullptr) t.aQoSIndex = c_.qos->currentIndex();
    if (c_.limitRate != nullptr) t.aDoLimitRate = c_.limitRate->isChecked();
    if (c_.rate != nullptr) t.aRateLimit = c_.rate->value();
    for (int i = 0; i < 7; ++i) t.aDaysOfWeek[i] = c_.days[i] == nullptr || c_.days[i]->isChecked();
    // currentIndex is -1 on an empty box, and clamping it to 0 keeps the cast on the enum's first
    // value.
    if (c_.report != nullptr)
        t.aMakeReport = static_cast<TReportType>(std::max(0, c_.report->currentIndex()));
    return t;
}

bool TaskEditor::Refuse(QWidget* at, const QString& text, int width) {
    Balloon::ShowPopOver(at, text, false, width);
    return false;
}

bool TaskEditor::AddTask() {
    const TTestTask task = Task();
    if (task.aName.isEmpty()) return Refuse(c_.name, "You need to type a unique name for the task.");
    if (task.aHost.isEmpty())
        return Refuse(c_.host, "You need to specify a hostname or IP address to connect to.");
    if (DaysSelectedCount(task.aDaysOfWeek) == 0)
        return Refuse(c_.week != nullptr ? c_.week : c_.days[0],
                      "You need to select at least one day in a week.");
    QString conflict;
    TTestScheduler::AddResult result = TTestScheduler::Added;
    // Any std::exception from the scheduler goes to error_, when one is set, and no balloon is
    // shown; result starts as Added only so that it is initialised.
    try {
        result = scheduler_().AddTask(task, conflict);
    } catch (const std::exception& e) {
        if (error_) error_(QString::fromUtf8(e.what()));
        return false;
    }
    // The scheduler's refusals point at the name field; conflict holds the other task's name for
    // the overlap text, which uses the wider balloon.
    if (result == TTestScheduler::NameExists)
        return Refuse(c_.name, "Sorry, this task name already exists. Please choose a unique name.");
    if (result == TTestScheduler::Overlaps)
        return Refuse(
            c_.name,
            QString("Sorry, this task schedule overlaps an existing task,\n\"%1\". Please adjust start "
                    "time, duration, or days of the week.")
                .arg(conflict),
            kOverlapBalloonWidth);
    emit taskAdded(task.aName);
    return true;
}

void TaskEditor::DaysSelectionChanged() {
    if (c_.daysSelection == nullptr) return;
    TTaskDays days{};
    for (int i = 0; i < 7; ++i) days[i] = c_.days[i] == nullptr || c_.days[i]->isChecked();
    c_.daysSelection->setText("Current selection: " + DaysToString(days));
}

void TaskEditor::LimRateTaskClick() {
    // The timer is parented to the editor, so it is dropped if the editor is destroyed first; each
    // click schedules its own re-read, and the last one reflects the final state.
    QTimer::singleShot(kLimRateDelayMs, this, [this] {
        if (c_.rate != nullptr && c_.limitRate != nullptr) c_.rate->setEnabled(c_.limitRate->isChecked());
    });
}

void TaskEditor::StartTimeChanged() {
    if (c_.start != nullptr && c_.startUtc != nullptr)
        c_.startUtc->setText(QString::fromStdString(LocalTimeOfDayToUTCText(c_.start->time())));
}

}  // namespace kv
