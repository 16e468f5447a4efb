// Section 1, Reports: the period of the report, its hosts and format, and the status strip.
#include <QButtonGroup>
#include <QDateTimeEdit>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "client/ui/page_controls.h"
#include "client/ui/page_widgets.h"
#include "desktop/combo_box.h"

namespace kv {
namespace {

// A quick-period button: its object name, its caption and the hours it selects.
struct Period {
    const char* name;
    const char* text;
    int hours;
};
// The order is the order of the buttons on the page, and the hours match kPeriodHours in
// reports_page.h entry by entry (6 up to 720, which is 30 × 24).
constexpr std::array<Period, 6> kPeriods = {{{"sp6H", "6 hours", 6},
                                             {"sp12H", "12 hours", 12},
                                             {"sp1D", "1 day", 24},
                                             {"sp3D", "3 days", 72},
                                             {"sp7D", "7 days", 168},
                                             {"sp30D", "30 days", 720}}};

// The picker shows minutes but no seconds and has a calendar popup; the caller supplies the object
// name.
QDateTimeEdit* MakeDatePicker(QWidget* parent, const char* name) {
    auto* picker = new QDateTimeEdit(parent);
    picker->setObjectName(name);
    picker->setDisplayFormat("yyyy-MM-dd HH:mm");
    picker->setCalendarPopup(true);
    return picker;
}

}  // namespace

// Builds the Reports section into page and stores each control in c for the caller to wire up.
// Each widget is given the group box or the strip as its parent, so the page owns them all.
void BuildReportsPage(QWidget* page, ReportsControls& c) {
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    c.gbReportPeriod = MakeGroup(page, "gbReportPeriod", "Generate Report");
    // Grid rows: row 0 has the labels, row 1 the start and end pickers and the host box, row 2 the
    // quick-period caption, row 3 the buttons, row 4 the format and save button, and row 5 the
    // status strip. Rows from 2 on span all three columns.
    auto* grid = new QGridLayout(c.gbReportPeriod);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(6);
    c.lbStart = MakeLabel(c.gbReportPeriod, "Start date/time", "lbStart");
    c.lbEnd = MakeLabel(c.gbReportPeriod, "End date/time", "lbEnd");
    c.dtpStart = MakeDatePicker(c.gbReportPeriod, "dtpStart");
    c.dtpEnd = MakeDatePicker(c.gbReportPeriod, "dtpEnd");
    grid->addWidget(c.lbStart, 0, 0);
    grid->addWidget(c.lbEnd, 0, 1);
    grid->addWidget(c.dtpStart, 1, 0);
    grid->addWidget(c.dtpEnd, 1, 1);
    grid->addWidget(MakeLabel(c.gbReportPeriod, "IP addresses / hostnames"), 0, 2);
    // Created with no items.
    c.cbHosts = MakeCombo(c.gbReportPeriod, "cbHosts", {});
    c.cbHosts->setMinimumWidth(220);
    grid->addWidget(c.cbHosts, 1, 2);

    grid->addWidget(MakeLabel(c.gbReportPeriod, "Or select last:"), 2, 0, 1, 3);
    auto* periods = new QHBoxLayout;
    for (std::size_t i = 0; i < kPeriods.size(); ++i) {
        auto* button = new QToolButton(c.gbReportPeriod);
        button->setObjectName(kPeriods[i].name);
        button->setText(kPeriods[i].text);
        // The hours travel along as the "Tag" property, in the same order as kPeriodHours.
        button->setProperty("Tag", kPeriods[i].hours);
        button->setMinimumWidth(80);
        // Index i of periodButtons holds the i-th entry of kPeriods, so code that reads the
        // buttons by position gets the periods in table order.
        c.periodButtons[i] = button;
        periods->addWidget(button);
    }
    periods->addStretch(1);
    grid->addLayout(periods, 3, 0, 1, 3);

    auto* format = new QHBoxLayout;
    // The button group makes HTML and CSV exclusive, and HTML starts checked.
    auto* formats = new QButtonGroup(c.gbReportPeriod);
    c.rbHTML = MakeRadio(c.gbReportPeriod, "rbHTML", "HTML", true);
    c.rbCSV = MakeRadio(c.gbReportPeriod, "rbCSV", "Text (CSV)", false);
    formats->addButton(c.rbHTML);
    formats->addButton(c.rbCSV);
    format->addWidget(c.rbHTML);
    format->addWidget(c.rbCSV);
    format->addStretch(1);
    c.btnSaveReport = MakeButton(c.gbReportPeriod, "btnSaveReport", " Save As...");
    format->addWidget(c.btnSaveReport);
    grid->addLayout(format, 4, 0, 1, 3);

    c.rtReportStatus = new QFrame(c.gbReportPeriod);
    c.rtReportStatus->setObjectName("rtReportStatus");
    c.rtReportStatus->setFrameShape(QFrame::StyledPanel);
    auto* strip = new QHBoxLayout(c.rtReportStatus);
    strip->setContentsMargins(8, 4, 8, 4);
    // The status is a flat button with left-aligned text so that a click on it can be handled; its
    // text starts empty.
    c.pnlReportStatus = MakeButton(c.rtReportStatus, "pnlReportStatus", QString());
    c.pnlReportStatus->setFlat(true);
    c.pnlReportStatus->setStyleSheet("QPushButton#pnlReportStatus { text-align: left; border: none; }");
    strip->addWidget(c.pnlReportStatus, 1);
    grid->addWidget(c.rtReportStatus, 5, 0, 1, 3);
    // Only the host column takes extra width.
    grid->setColumnStretch(2, 1);

    column->addWidget(c.gbReportPeriod);
    // The stretch keeps the group at the top of the page.
    column->addStretch(1);
}

}  // namespace kv
