/*
 * Creates and wires the window's page controllers from the window's own controls. BindDashboard
 * puts the chart and results label into their host widgets as Qt children and connects the
 * engine's signals to them. BindSettings then builds the chart actions on top of that chart. After
 * that the Reports page, the Schedule list, the task editor and the run host are created;
 * unique_ptrs own them. The Reports and Schedule pages get callbacks that read the Settings page
 * and the reports folder on demand, so they always see the current values rather than the values
 * at construction.
 */
#include "client/ui/window_pages.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>

#include "client/engine/client_engine.h"
#include "client/results/database.h"
#include "client/ui/chart_actions.h"
#include "client/ui/chart_view.h"
#include "client/ui/client_window.h"
#include "client/ui/reports_page.h"
#include "client/ui/results_text.h"
#include "client/ui/schedule_page.h"
#include "client/ui/task_editor.h"
#include "client/ui/task_run_host.h"
#include "desktop/appearance.h"
#include "desktop/combo_box.h"
#include "desktop/file_dialogs.h"
#include "desktop/spin_box.h"
#include "desktop/tree_view.h"

namespace kv {

namespace {

// Runs `action` whenever `widget` gets an event of `type` (a double click, a resize).
class EventAction : public QObject {
  public:
    // Parented to the widget, so the action is destroyed together with the widget it watches.
    EventAction(QWidget* widget, QEvent::Type type, std::function<void()> action)
        : QObject(widget), type_(type), action_(std::move(action)) {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == type_) action_();
        // The base filter does not consume, so the widget still handles the event after the action
        // has run.
        return QObject::eventFilter(watched, event);
    }

  private:
    QEvent::Type type_;
    std::function<void()> action_;
};

}  // namespace

WindowPages::WindowPages(ClientWindow& window, TClientEventHandler& engine, TDataBase& database)
    : QObject(&window), window_(window), engine_(engine), database_(database) {
    BindDashboard();
    BindSettings();

    const ReportsControls& r = window_.reports();
    // periods starts empty and is filled from the window's period buttons, one per index.
    ReportsPageControls rc{r.dtpStart, r.dtpEnd, r.cbHosts, {}, r.rbHTML, r.btnSaveReport, r.pnlReportStatus};
    for (std::size_t i = 0; i < rc.periods.size(); ++i) rc.periods[i] = r.periodButtons[i];
    // The callback reads the Settings page each time the Reports page asks, so a report uses the
    // settings of that moment.
    reports_ = std::make_unique<ReportsPage>(rc, database_, [this] { return ReportSettings(); });

    const ScheduleControls& s = window_.schedule();
    schedule_ = std::make_unique<SchedulePage>(TaskListControls{s.lvTasks, s.rtDeleteTask, s.rtOpenReports},
                                               [this] { return ReportsFolder(); });
    // The Delete key seen by the key filter reaches the schedule page through this signal.
    connect(&window_, &ClientWindow::deleteTaskRequested, schedule_.get(), &SchedulePage::DeleteTask);
    TaskEditorControls ec{s.edTaskName,     s.edIPorHost,  s.spPortTask, s.tpStartTime,    s.lbUTCTime2,
                          s.spTaskDuration, s.cbProtoTask, s.cbQoSTask,  s.chkLimRateTask, s.spnLimRateTask};
    for (std::size_t i = 0; i < ec.days.size(); ++i) ec.days[i] = s.spDay[i];
    ec.report = s.cbReportType;
    ec.daysSelection = s.lbDaysSelection;
    // week points to the same first day control as days[0].
    ec.week = s.spDay[0];
    ec.add = s.btnAdd;
    editor_ = std::make_unique<TaskEditor>(ec);
    connect(editor_.get(), &TaskEditor::taskAdded, schedule_.get(), &SchedulePage::UpdateDeleteButton);

    const DashboardControls& d = window_.dashboard();
    runHost_ =
        std::make_unique<WindowTaskHost>(ConnectControls{d.cbIP, d.spnPort, d.cbProto, d.cbQoS, d.chkLimRate,
                                                         d.spnLimRate, d.btnConnect, d.btnDisconnect},
                                         engine_);
}

WindowPages::~WindowPages() = default;

void WindowPages::BindDashboard() {
    const DashboardControls& d = window_.dashboard();
    // chartHost and resultsHost must already have layouts: layout() is used without a null check.
    chart_ = new ResultsChart(d.chartHost);
    chart_->setObjectName("chMain");
    d.chartHost->layout()->addWidget(chart_);
    stResults_ = new QLabel(d.resultsHost);
    stResults_->setObjectName("stResults");
    d.resultsHost->layout()->addWidget(stResults_);
    results_ = new ResultsTextView(*stResults_);
    // The chart uses the results label's font, so both show text alike.
    chart_->SetResultsFont(stResults_->font());
    // Each resize of the label redraws the results text for its new size.
    new EventAction(stResults_, QEvent::Resize, [this] { RefreshCurrentData(); });

    // These three calls take the controls' state as it is now, so the saved settings must be in
    // the controls before construction.
    chart_->SetUnit(d.cbUnits->currentIndex());
    chart_->SetMetric(d.cbChartType->currentIndex());
    chart_->SetView3D(d.ts3D->isChecked());
    connect(d.cbUnits, &ComboBox::changed, this, &WindowPages::UnitsChanged);
    connect(d.cbChartType, &ComboBox::changed, chart_, &ResultsChart::SetMetric);
    // The view follows the switch's state: a click can never leave the two apart.
    connect(d.ts3D, &QCheckBox::clicked, this,
            [this] { chart_->SetView3D(window_.dashboard().ts3D->isChecked()); });
    // Each dynamic restyle of the window passes the current dark mode and accent color on to the
    // chart.
    connect(&window_, &ClientWindow::dynamicStyleApplied, this, [this] {
        chart_->ApplyStyle(CurrentAppearance().CurrentDarkMode, CurrentAppearance().CurrentAccentColor);
    });

    connect(&engine_, &TClientEventHandler::cycleFinished, chart_, [this](const TThroughputData& record) {
        // protoIndex is read when each cycle finishes, not when the connection is made.
        chart_->AddCycle(record, engine_.options().protoIndex);
    });
    connect(&engine_, &TClientEventHandler::sessionStarted, chart_, &ResultsChart::ClearChartData);
    connect(&engine_, &TClientEventHandler::liveRecordChanged, this, [this] { RefreshCurrentData(); });
    // Fills the label once now, so it shows the live record before the engine's first change.
    RefreshCurrentData();
}

void WindowPages::BindSettings() {
    const DashboardControls& d = window_.dashboard();
    const SettingsControls& o = window_.settings();
    actions_ =
        new ChartActions(*chart_, d.sbSave, o.edDocFolder,
                         [this](StatusCode code, const QString& text) { engine_.ReportStatus(code, text); });
    // Starts from the folder box's text. SetFolder also writes the box and the save button's
    // tooltip, as the tests check.
    actions_->SetFolder(o.edDocFolder->text());
    connect(d.sbCopy, &QToolButton::clicked, actions_, &ChartActions::CopyChartClick);
    connect(d.sbSave, &QToolButton::clicked, actions_, [this] { actions_->SaveChartClick(); });
    connect(d.sbClear, &QToolButton::clicked, chart_, &ResultsChart::ClearChartData);
    connect(o.btSelectDocFolder, &QToolButton::clicked, actions_, &ChartActions::SelectFolderClick);
    // A double click on the folder box opens the same folder choice as the button.
    new EventAction(o.edDocFolder, QEvent::MouseButtonDblClick, [this] { actions_->SelectFolderClick(); });
    // The checkbox is read once here; later changes arrive through SetZeroBased.
    chart_->SetZeroBased(o.chkZeroBased->isChecked());
    for (QRadioButton* b : {o.rbTimeLocal, o.rbTimeUTC, o.rbTimeSpecific})
        connect(b, &QRadioButton::clicked, this, &WindowPages::TimeZoneSettingsChanged);
    // Applies the initial radio state, because no click has happened yet.
    TimeZoneSettingsChanged();
}

TaskRunHost* WindowPages::RunHost() const {
    return runHost_.get();
}

TaskListControl* WindowPages::TaskList() const {
    return schedule_->List();
}

QString WindowPages::ReportsFolder() const {
    return actions_->Folder();
}

void WindowPages::SetReportsFolder(const QString& folder) {
    actions_->SetFolder(folder);
}

QString WindowPages::SaveDialogFolder() const {
    return reports_->Dialog().InitialDir;
}

void WindowPages::SetSaveDialogFolder(const QString& folder) {
    reports_->Dialog().InitialDir = folder;
}

TaskReportSettings WindowPages::ReportSettings() const {
    const SettingsControls& o = window_.settings();
    TaskReportSettings s;
    s.folder = ReportsFolder();
    s.dark = o.chkReportDark->isChecked();
    s.split = o.chkSplitTables->isChecked();
    s.unitIndex = window_.dashboard().cbUnits->currentIndex();
    // UTC wins, then a specific zone, and otherwise local time. zoneIndex is copied whatever kind
    // is chosen.
    s.kind = o.rbTimeUTC->isChecked() ? ttUTC : o.rbTimeSpecific->isChecked() ? ttTimzeZone : ttLocal;
    s.zoneIndex = o.cbTimeZones->currentIndex();
    return s;
}

void WindowPages::SetZeroBased(bool zeroBased) {
    chart_->SetZeroBased(zeroBased);
}

void WindowPages::UnitsChanged() {
    chart_->SetUnit(window_.dashboard().cbUnits->currentIndex());
    RefreshCurrentData();
}

void WindowPages::RefreshCurrentData() {
    // Uses the unit chosen now and the engine's current live record, so a unit change redraws the
    // same record.
    results_->RefreshCurrentData(window_.dashboard().cbUnits->currentIndex(), engine_.liveRecord());
}

void WindowPages::TimeZoneSettingsChanged() {
    // The radio state is read when the timer fires, not when it is scheduled, so several quick
    // clicks settle on the last choice. With this object as context, a pending timer is dropped if
    // the pages are destroyed.
    QTimer::singleShot(kTimeZoneBoxDelayMs, this, [this] {
        const SettingsControls& o = window_.settings();
        o.cbTimeZones->setEnabled(o.rbTimeSpecific->isChecked());
    });
}

}  // namespace kv
