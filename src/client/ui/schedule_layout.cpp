// Section 2, Schedule: the task list with its two icons and the task editor under it.
#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "client/ui/page_controls.h"
#include "client/ui/page_widgets.h"
#include "common/protocol_constants.h"
#include "desktop/combo_box.h"
#include "desktop/spin_box.h"
#include "desktop/time_edit.h"
#include "desktop/tree_view.h"

namespace kv {
namespace {

// One task-list column. Its designed width is set when the list is built. FitTaskColumns later
// replaces it, using the caption and the longest sample to set the column's floor.
struct Column {
    const char* caption;
    int width;            // as designed; the name and host columns share what the others leave
    const char* longest;  // the widest cell the column shows, beside its caption
};
// The order must match the header labels. Indices 0 and 1 are the shared name and host columns;
// their empty samples leave the caption alone to set their floor. The four leading spaces in the
// samples match the prefix put before each caption.
constexpr std::array<Column, 8> kTaskColumns = {{{"Name", 140, ""},
                                                 {"IP Address or Hostname", 180, ""},
                                                 {"Start Time", 90, "    23:59"},
                                                 {"Duration", 80, "    1440"},
                                                 {"Settings", 90, "    TCP+UDP/BE/20000"},
                                                 {"Days", 110, "    Mo,Tu,We,Th,Fr,Sa"},
                                                 {"Running", 80, "    Yes"},
                                                 {"Report", 100, "    HTML"}}};
constexpr int kCellPadding = 6;            // the cell's and the header's own margins
constexpr std::size_t kSharedColumns = 2;  // name and host
// These are Monday-first labels. Index 6 is Sunday, the one button ArrangeDayButtons moves.
constexpr std::array<const char*, 7> kDayTexts = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};

// Fits the task list's columns whenever its viewport changes width (a resize, a page that is shown).
class ColumnFitter : public QObject {
  public:
    // Parenting to the list ties the fitter's lifetime to it. The filter sits on the viewport
    // because FitTaskColumns divides the viewport's width, not the list's.
    explicit ColumnFitter(TreeView* list) : QObject(list), list_(list) {
        list->viewport()->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Returning false lets the resize still reach the viewport; the fitting is only an extra
        // step taken on each resize.
        if (watched == list_->viewport() && event->type() == QEvent::Resize) FitTaskColumns(list_);
        return false;
    }

  private:
    TreeView* list_;
};

void BuildTaskList(QGroupBox* group, ScheduleControls& c) {
    auto* row = new QHBoxLayout(group);
    c.lvTasks = new TreeView(group);
    c.lvTasks->setObjectName("lvTasks");
    c.lvTasks->setRootIsDecorated(false);
    c.lvTasks->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Labels and widths are set with painting off, so the list is drawn once with its final
    // columns.
    c.lvTasks->setUpdatesEnabled(false);
    QStringList headers;
    // Every caption gets four leading spaces. FitTaskColumns measures the same padded text, so the
    // two must stay in step.
    for (const Column& col : kTaskColumns) headers << QStringLiteral("    ") + col.caption;
    c.lvTasks->setHeaderLabels(headers);
    for (int i = 0; i < static_cast<int>(kTaskColumns.size()); ++i)
        c.lvTasks->setColumnWidth(i, kTaskColumns[static_cast<std::size_t>(i)].width);
    c.lvTasks->header()->setStretchLastSection(true);
    // The list owns the fitter as its QObject child; no pointer to it is kept anywhere else.
    new ColumnFitter(c.lvTasks);
    c.lvTasks->setUpdatesEnabled(true);
    row->addWidget(c.lvTasks, 1);
    auto* icons = new QVBoxLayout;
    c.rtDeleteTask = MakeIconTool(group, "rtDeleteTask", OwnIcon::Delete, "Delete selected task");
    // Starts disabled because no task is selected yet.
    c.rtDeleteTask->setEnabled(false);
    c.rtOpenReports = MakeIconTool(group, "rtOpenReports", OwnIcon::Folder, "Open reports folder");
    icons->addWidget(c.rtDeleteTask);
    icons->addWidget(c.rtOpenReports);
    icons->addStretch(1);
    row->addLayout(icons);
}

void BuildDays(QGroupBox* group, QGridLayout* grid, int gridRow, ScheduleControls& c) {
    grid->addWidget(MakeLabel(group, "Days of the week"), gridRow, 0);
    auto* days = new QHBoxLayout;
    days->setSpacing(2);
    for (std::size_t i = 0; i < kDayTexts.size(); ++i) {
        auto* day = new QToolButton(group);
        // The object names spDay1 to spDay7 follow kDayTexts, from Monday to Sunday.
        day->setObjectName(QStringLiteral("spDay%1").arg(i + 1));
        day->setText(kDayTexts[i]);
        day->setCheckable(true);
        day->setChecked(true);
        day->setFixedWidth(34);
        // c.spDay[6] is Sunday; ArrangeDayButtons finds its row through this pointer.
        c.spDay[i] = day;
        days->addWidget(day);
    }
    c.lbDaysSelection = MakeLabel(group, "Current selection: Every day", "lbDaysSelection");
    days->addSpacing(12);
    days->addWidget(c.lbDaysSelection);
    days->addStretch(1);
    // The day row spans all four editor columns, one grid row below its label.
    grid->addLayout(days, gridRow + 1, 0, 1, 4);
}

// Searches depth-first from layout for the box layout that directly holds widget. It returns null
// when layout is null or no nested box contains the widget. A grid is never returned itself, but
// its nested layouts are searched, which is how the day row inside the editor grid is found.
QBoxLayout* LayoutHolding(QLayout* layout, QWidget* widget) {
    if (layout == nullptr) return nullptr;
    if (auto* box = qobject_cast<QBoxLayout*>(layout); box != nullptr && box->indexOf(widget) >= 0)
        return box;
    for (int i = 0; i < layout->count(); ++i)
        if (QBoxLayout* found = LayoutHolding(layout->itemAt(i)->layout(), widget)) return found;
    return nullptr;
}

void BuildTaskEditor(QGroupBox* group, ScheduleControls& c) {
    auto* grid = new QGridLayout(group);
    grid->setHorizontalSpacing(16);
    grid->addWidget(MakeLabel(group, "Task name"), 0, 0);
    c.edTaskName = MakeEdit(group, "edTaskName", 100);
    grid->addWidget(c.edTaskName, 1, 0);
    grid->addWidget(MakeLabel(group, "Start time"), 0, 1);
    c.tpStartTime = new TimeEdit(QTime(8, 0), group);
    c.tpStartTime->setObjectName("tpStartTime");
    grid->addWidget(c.tpStartTime, 1, 1);
    c.lbUTCTime1 = MakeLabel(group, "Start time (UTC)", "lbUTCTime1");
    grid->addWidget(c.lbUTCTime1, 0, 2);
    c.lbUTCTime2 = MakeLabel(group, QString(), "lbUTCTime2");
    grid->addWidget(c.lbUTCTime2, 1, 2);
    grid->addWidget(MakeLabel(group, "Duration, minutes"), 0, 3);
    c.spTaskDuration = MakeSpin(group, "spTaskDuration", 1, 1440, 2);
    grid->addWidget(c.spTaskDuration, 1, 3);

    grid->addWidget(MakeLabel(group, "Server IP address or hostname"), 2, 0);
    c.edIPorHost = MakeEdit(group, "edIPorHost", 256);
    grid->addWidget(c.edIPorHost, 3, 0);
    grid->addWidget(MakeLabel(group, "Server port"), 2, 1);
    c.spPortTask = MakeSpin(group, "spPortTask", 1, 65500, kDefaultPort);
    grid->addWidget(c.spPortTask, 3, 1);
    grid->addWidget(MakeLabel(group, "Protocols"), 2, 2);
    c.cbProtoTask = MakeCombo(group, "cbProtoTask", ProtoTexts());
    grid->addWidget(c.cbProtoTask, 3, 2);
    grid->addWidget(MakeLabel(group, "QoS traffic type"), 2, 3);
    c.cbQoSTask = MakeCombo(group, "cbQoSTask", QoSTexts());
    grid->addWidget(c.cbQoSTask, 3, 3);

    auto* rate = new QHBoxLayout;
    c.chkLimRateTask = MakeCheck(group, "chkLimRateTask", "Limit rate, Mbit/s", false);
    c.spnLimRateTask = MakeSpin(group, "spnLimRateTask", 1, 20000, 100);
    rate->addWidget(c.chkLimRateTask);
    rate->addWidget(c.spnLimRateTask);
    rate->addStretch(1);
    // Row 4, column 0 stays empty because the rate check box carries its own caption.
    grid->addLayout(rate, 5, 0);
    grid->addWidget(MakeLabel(group, "Save report when done"), 4, 1);
    c.cbReportType = MakeCombo(group, "cbReportType", {"No", "HTML", "Text(CSV)"});
    grid->addWidget(c.cbReportType, 5, 1);

    BuildDays(group, grid, 6, c);
    c.btnAdd = MakeButton(group, "btnAdd", "Add New Task");
    grid->addWidget(c.btnAdd, 7, 3, Qt::AlignRight);
    // Only column 0 stretches, so any extra width goes to the task name and host fields.
    grid->setColumnStretch(0, 1);
}

}  // namespace

// Derives every column's width from the header font: the larger of its padded caption and its
// longest sample, plus kCellPadding. Columns 2 to 7 keep that width. The viewport width they leave
// over is then split between host and name.
void FitTaskColumns(TreeView* list) {
    const QFontMetrics metrics(list->header()->font());
    int fixed = 0;
    std::array<int, kTaskColumns.size()> widths{};
    for (std::size_t i = 0; i < kTaskColumns.size(); ++i) {
        const Column& col = kTaskColumns[i];
        const int caption = metrics.horizontalAdvance(QStringLiteral("    ") + col.caption);
        widths[i] = std::max(caption, metrics.horizontalAdvance(QLatin1String(col.longest))) + kCellPadding;
        // fixed sums only the columns from index 2 on; name and host are sized from what remains.
        if (i >= kSharedColumns) fixed += widths[i];
    }
    // The host column takes its designed share of the room left, the name column the rest, neither less
    // than its caption; only a window too narrow for that scrolls sideways.
    const int room = list->viewport()->width() - fixed;
    // For example, designed = 140 + 180 = 320. With room 640, host gets max(floor, 640*180/320 =
    // 360) and name gets max(floor, 640-360 = 280). With negative room both keep their caption
    // floors.
    const int designed = kTaskColumns[0].width + kTaskColumns[1].width;
    widths[1] = std::max(widths[1], room * kTaskColumns[1].width / designed);
    widths[0] = std::max(widths[0], room - widths[1]);
    // The last one too: stretched, it never goes below the width it was given.
    list->header()->setMinimumSectionSize(std::min(list->header()->minimumSectionSize(), widths.back()));
    for (std::size_t i = 0; i < kTaskColumns.size(); ++i)
        list->setColumnWidth(static_cast<int>(i), widths[i]);
}

// Moves the Sunday button to the front of the day row (before Monday) or to its end (after
// Saturday). Nothing happens if its row can't be found, and repeating a call with the same flag
// leaves the order unchanged.
void ArrangeDayButtons(ScheduleControls& c, bool sundayFirst) {
    QToolButton* sunday = c.spDay[6];
    QBoxLayout* days = LayoutHolding(sunday->parentWidget()->layout(), sunday);
    if (days == nullptr) return;
    days->removeWidget(sunday);
    // Sunday is removed first, so Monday's and Saturday's indexes are read without it. Saturday's
    // index + 1 then places Sunday right after Saturday.
    days->insertWidget(sundayFirst ? days->indexOf(c.spDay[0]) : days->indexOf(c.spDay[5]) + 1, sunday);
}

// Stacks the task-list group above the editor group; only the list group takes extra height.
void BuildSchedulePage(QWidget* page, ScheduleControls& c) {
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    c.gbTasks = MakeGroup(page, "gbTasks", "Scheduled Tasks");
    BuildTaskList(c.gbTasks, c);
    column->addWidget(c.gbTasks, 1);
    c.gbTaskControl = MakeGroup(page, "gbTaskControl", "Add Task");
    BuildTaskEditor(c.gbTaskControl, c);
    column->addWidget(c.gbTaskControl);
}

}  // namespace kv
