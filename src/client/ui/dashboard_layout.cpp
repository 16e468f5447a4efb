// Section 0, the Dashboard: the chart beside its controls and the results, the connect panel with the
// log under them.
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "client/ui/page_controls.h"
#include "client/ui/page_widgets.h"
#include "common/protocol_constants.h"
#include "desktop/combo_box.h"
#include "desktop/log_view.h"
#include "desktop/spin_box.h"

namespace kv {
namespace {

// Fixed width of the chart control column, so the chart takes all the remaining width of the top
// row.
constexpr int kChartControlWidth = 220;
constexpr int kResultsWidth = 430;  // a results line in the monospaced font

// Creates a named, empty host with a zero-margin vertical layout, so a widget added to it later
// fills the host exactly.
QWidget* MakeHost(QWidget* parent, const char* name) {
    auto* host = new QWidget(parent);
    host->setObjectName(name);
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    return host;
}

// Lays out the metric and unit selectors in one column, with the 3D toggle and the three icon
// actions on the last row.
void BuildChartControls(QWidget* panel, DashboardControls& c) {
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(MakeLabel(panel, "Metric"), 0, 0);
    c.cbChartType =
        MakeCombo(panel, "cbChartType", {"Throughput", "UDP Packet Loss", "Round-trip Time", "Jitter"});
    grid->addWidget(c.cbChartType, 1, 0);
    grid->addWidget(MakeLabel(panel, "Units"), 2, 0);
    c.cbUnits = MakeCombo(
        panel, "cbUnits",
        {"Gigabit/sec", "Megabits/sec", "Kilobits/sec", "Gigabyte/sec", "Megabytes/sec", "Kilobytes/sec"}, 1);
    grid->addWidget(c.cbUnits, 3, 0);
    auto* row = new QHBoxLayout;
    c.ts3D = MakeCheck(panel, "ts3D", "3D", true);
    row->addWidget(c.ts3D);
    // The stretch pushes the actions label and its buttons to the right of the row, away from the
    // 3D box.
    row->addStretch(1);
    row->addWidget(MakeLabel(panel, "Actions"));
    c.sbSave = MakeIconTool(panel, "sbSave", OwnIcon::Save, "Save chart image");
    c.sbCopy = MakeIconTool(panel, "sbCopy", OwnIcon::Copy, "Copy chart to clipboard");
    c.sbClear = MakeIconTool(panel, "sbClear", OwnIcon::Clear, "Clear chart");
    for (QToolButton* b : {c.sbSave, c.sbCopy, c.sbClear}) row->addWidget(b);
    grid->addLayout(row, 4, 0);
}

// A four-column grid: the address field spans columns 0–1, then the port and rate fields, with the
// buttons in column 3 and the log spanning every column in row 4.
void BuildConnectPanel(QGroupBox* panel, DashboardControls& c) {
    auto* grid = new QGridLayout(panel);
    grid->setHorizontalSpacing(10);
    grid->addWidget(MakeLabel(panel, "Server IP address or hostname"), 0, 0, 1, 2);
    c.cbIP = MakeCombo(panel, "cbIP", {});
    c.cbIP->setEditable(true);
    // NoInsert keeps typed addresses out of the list, so the drop-down holds only the history that
    // is loaded into it.
    c.cbIP->setInsertPolicy(QComboBox::NoInsert);
    // The history is in the drop-down; completing inline would change what the user typed.
    c.cbIP->setCompleter(nullptr);
    c.cbIP->setMaxVisibleItems(10);
    grid->addWidget(c.cbIP, 1, 0, 1, 2);
    grid->addWidget(MakeLabel(panel, "Server port"), 0, 2);
    // The port is limited to 1–65500 and starts at the protocol's default port.
    c.spnPort = MakeSpin(panel, "spnPort", 1, 65500, kDefaultPort);
    grid->addWidget(c.spnPort, 1, 2);
    c.btnConnect = MakeButton(panel, "btnConnect", "Connect");
    grid->addWidget(c.btnConnect, 1, 3);

    grid->addWidget(MakeLabel(panel, "QoS traffic type"), 2, 0);
    c.cbQoS = MakeCombo(panel, "cbQoS", QoSTexts());
    grid->addWidget(c.cbQoS, 3, 0);
    grid->addWidget(MakeLabel(panel, "Protocols"), 2, 1);
    c.cbProto = MakeCombo(panel, "cbProto", ProtoTexts());
    grid->addWidget(c.cbProto, 3, 1);
    c.btnDisconnect = MakeButton(panel, "btnDisconnect", "Disconnect");
    // Starts disabled, since there is no connection to close when the window opens.
    c.btnDisconnect->setEnabled(false);
    grid->addWidget(c.btnDisconnect, 3, 3);
    c.chkLimRate = MakeCheck(panel, "chkLimRate", "Limit rate, Mbit/s", false);
    grid->addWidget(c.chkLimRate, 2, 2, 1, 2);  // over the free cell above "Disconnect": its text fits
    c.spnLimRate = MakeSpin(panel, "spnLimRate", 1, 20000, 100);
    grid->addWidget(c.spnLimRate, 3, 2);

    // The log lies where the placeholder "lblLogPlaceholder" is: the bottom of the panel.
    c.memLog = new LogView(panel);
    c.memLog->setObjectName("memLog");
    // The minimum of 96 pixels keeps a few log lines visible when the page is short.
    c.memLog->setMinimumHeight(96);
    grid->addWidget(c.memLog, 4, 0, 1, 4);
    // Only the log row stretches, so extra height goes to the log; columns 0, 1 and 2 share extra
    // width 3:2:2, and the button column keeps its natural width.
    grid->setRowStretch(4, 1);
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(2, 2);
}

}  // namespace

// Builds the Dashboard page into page and stores every created control in c for the rest of the
// window to use.
void BuildDashboardPage(QWidget* page, DashboardControls& c) {
    // The chart beside its controls above; the connect panel with the log beside the results below.
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout;
    c.pnlChart = MakeGroup(page, "pnlChart", QString());
    auto* chartLayout = new QVBoxLayout(c.pnlChart);
    // The chart host is left empty here; whatever chart is placed in it fills the chart panel.
    c.chartHost = MakeHost(c.pnlChart, "chartHost");
    chartLayout->addWidget(c.chartHost);
    // Stretch factor 1 gives the chart all spare width in the top row.
    top->addWidget(c.pnlChart, 1);
    c.pnlChartControl = new QWidget(page);
    c.pnlChartControl->setObjectName("pnlChartControl");
    c.pnlChartControl->setFixedWidth(kChartControlWidth);
    BuildChartControls(c.pnlChartControl, c);
    auto* controls = new QVBoxLayout;
    controls->addWidget(c.pnlChartControl);
    // The stretch holds the fixed-width controls at the top while the chart grows taller.
    controls->addStretch(1);
    top->addLayout(controls);
    // Spare height is split between the top and bottom rows at 3:2.
    column->addLayout(top, 3);

    auto* bottom = new QHBoxLayout;
    c.pnlConnect = MakeGroup(page, "pnlConnect", QString());
    BuildConnectPanel(c.pnlConnect, c);
    bottom->addWidget(c.pnlConnect, 1);
    c.pnlResults = MakeGroup(page, "pnlResults", QString());
    // The results panel has a fixed width and the connect panel takes the rest of the bottom row.
    c.pnlResults->setFixedWidth(kResultsWidth);
    auto* resultsLayout = new QVBoxLayout(c.pnlResults);
    c.resultsHost = MakeHost(c.pnlResults, "resultsHost");
    resultsLayout->addWidget(c.resultsHost);
    bottom->addWidget(c.pnlResults);
    column->addLayout(bottom, 2);
}

}  // namespace kv
