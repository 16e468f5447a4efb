// The controls of the client window's five pages, by the names they carry (objectName). The window owns
// them; controllers of the chart, reports, schedule and update bind to them through these records. Every
// pointer is set once the window is built and stays valid for the window's life. Main thread only.
#pragma once

#include <array>

class QCheckBox;
class QDateTimeEdit;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimeEdit;
class QToolButton;
class QWidget;

namespace kv {

class ComboBox;
class LogView;
class LogoWidget;
class ReleaseNotesView;
class SpinBox;
class TreeView;

// Section 0.
struct DashboardControls {
    QGroupBox* pnlChart = nullptr;
    QWidget* chartHost = nullptr;  // empty, with a layout: the chart `chMain` goes here
    QWidget* pnlChartControl = nullptr;
    ComboBox* cbChartType = nullptr;  // "Throughput", "UDP Packet Loss", "Round-trip Time", "Jitter"
    ComboBox* cbUnits = nullptr;      // "Gigabit/sec" ... "Kilobytes/sec"
    QCheckBox* ts3D = nullptr;
    QToolButton* sbSave = nullptr;
    QToolButton* sbCopy = nullptr;
    QToolButton* sbClear = nullptr;
    QGroupBox* pnlConnect = nullptr;
    ComboBox* cbIP = nullptr;  // editable, ten rows
    SpinBox* spnPort = nullptr;
    QPushButton* btnConnect = nullptr;
    QPushButton* btnDisconnect = nullptr;
    ComboBox* cbQoS = nullptr;
    ComboBox* cbProto = nullptr;
    QCheckBox* chkLimRate = nullptr;
    SpinBox* spnLimRate = nullptr;
    LogView* memLog = nullptr;
    QGroupBox* pnlResults = nullptr;
    QWidget* resultsHost = nullptr;  // empty, with a layout: the results text `stResults` goes here
};

// Section 1.
struct ReportsControls {
    QGroupBox* gbReportPeriod = nullptr;
    QLabel* lbStart = nullptr;
    QDateTimeEdit* dtpStart = nullptr;
    QLabel* lbEnd = nullptr;
    QDateTimeEdit* dtpEnd = nullptr;
    ComboBox* cbHosts = nullptr;
    std::array<QToolButton*, 6> periodButtons{};  // "6 hours" ... "30 days"; property "Tag": hours
    QRadioButton* rbHTML = nullptr;
    QRadioButton* rbCSV = nullptr;
    QPushButton* btnSaveReport = nullptr;
    QFrame* rtReportStatus = nullptr;
    QPushButton* pnlReportStatus = nullptr;  // flat: the status text, clickable
};

// Section 2.
struct ScheduleControls {
    QGroupBox* gbTasks = nullptr;
    TreeView* lvTasks = nullptr;  // eight columns
    QToolButton* rtDeleteTask = nullptr;
    QToolButton* rtOpenReports = nullptr;
    QGroupBox* gbTaskControl = nullptr;
    QLineEdit* edTaskName = nullptr;
    QTimeEdit* tpStartTime = nullptr;
    QLabel* lbUTCTime1 = nullptr;  // "Start time (UTC)"
    QLabel* lbUTCTime2 = nullptr;  // the start time in UTC, "hh:mm"
    SpinBox* spTaskDuration = nullptr;
    QLineEdit* edIPorHost = nullptr;
    SpinBox* spPortTask = nullptr;
    ComboBox* cbProtoTask = nullptr;
    ComboBox* cbQoSTask = nullptr;
    QCheckBox* chkLimRateTask = nullptr;
    SpinBox* spnLimRateTask = nullptr;
    ComboBox* cbReportType = nullptr;
    std::array<QToolButton*, 7> spDay{};  // "Mo" ... "Su", checkable, all pressed
    QLabel* lbDaysSelection = nullptr;
    QPushButton* btnAdd = nullptr;
};

// Section 3.
struct SettingsControls {
    QGroupBox* gbTCP = nullptr;
    QRadioButton* rbTCPAuto = nullptr;
    QRadioButton* rbTCPCustom = nullptr;
    SpinBox* spTCPChunk = nullptr;
    ComboBox* cbTCPUnits = nullptr;
    QRadioButton* rbUDPAuto = nullptr;
    QRadioButton* rbUDPCustom = nullptr;
    SpinBox* spUDPPacketSize = nullptr;
    QGroupBox* gbOther = nullptr;
    QCheckBox* chkAutoReconn = nullptr;
    QCheckBox* chkNoSleep = nullptr;
    QCheckBox* chkCheckForUpdates = nullptr;  // property "Tag": day number of the last automatic check
    QCheckBox* chkZeroBased = nullptr;
    QLineEdit* edDocFolder = nullptr;
    QToolButton* btSelectDocFolder = nullptr;
    ComboBox* cbUserDefinedDSCP = nullptr;
    QGroupBox* gbHTMLReports = nullptr;
    QCheckBox* chkSplitTables = nullptr;
    QCheckBox* chkReportDark = nullptr;
    QGroupBox* gbTimeZones = nullptr;
    QRadioButton* rbTimeLocal = nullptr;
    QRadioButton* rbTimeUTC = nullptr;
    QRadioButton* rbTimeSpecific = nullptr;
    ComboBox* cbTimeZones = nullptr;
};

// Section 4.
struct AboutControls {
    QGroupBox* gbAbout = nullptr;
    LogoWidget* svgLogo = nullptr;
    QLabel* lbVer = nullptr;
    QLabel* lbWebsite = nullptr;
    QLabel* lbBlog = nullptr;  // property "Tag": 1
    QWidget* laAbout = nullptr;
    QGroupBox* gbUpdates = nullptr;
    QPushButton* btUpdates = nullptr;
    QProgressBar* aiUpdates = nullptr;  // busy indicator
    QLabel* lbUpdatesResult = nullptr;
    ReleaseNotesView* releaseNotes = nullptr;  // lies where "lbBrowserPlaceholder" is
    QLabel* badge = nullptr;                   // "svgOne" on the About section of the side bar
};

// Builders of the pages: each lays its controls out on `page` and fills the record.
void BuildDashboardPage(QWidget* page, DashboardControls& c);
void BuildReportsPage(QWidget* page, ReportsControls& c);
void BuildSchedulePage(QWidget* page, ScheduleControls& c);
// Shows the Sunday button first (`sundayFirst`) or last, where the locale's week starts. The buttons keep
// their days: spDay[6] is Sunday either way.
void ArrangeDayButtons(ScheduleControls& c, bool sundayFirst);
// The task list's columns as wide as their captions and widest cells, the name and host columns sharing
// the rest of the list's width; run when the list's font or width changes.
void FitTaskColumns(TreeView* list);
void BuildSettingsPage(QWidget* page, SettingsControls& c);
void BuildAboutPage(QWidget* page, AboutControls& c);

}  // namespace kv
