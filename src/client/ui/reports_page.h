// The Reports page: a period (two date pickers or one of the six quick buttons), one host or all, HTML
// or CSV, and " Save As...": the query runs on the database's thread, the found records are counted on
// the status strip for at least 1501 ms, then the save dialog asks where the report goes and the report
// writers of the results library write it. Clicking the strip after a save opens the file.
//
// The period covers whole minutes: From at second 0.000 of its minute, To at second 59.999 of its own.
// The hold is a timer continuation, not a nested event loop. One query at a time: the button stays
// disabled until the query's result has been dealt with, or until another query (a task's report)
// replaced it, which also clears the strip.
//
// Main thread only. The controls and the database are borrowed and must outlive the page.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "client/results/db_entry.h"
#include "client/tasks/task_report.h"

class QAbstractButton;
class QComboBox;
class QDateTimeEdit;
class QRadioButton;
class QWidget;

namespace kv {

class SaveDialog;
class TDataBase;

struct ReportsPageControls {
    QDateTimeEdit* start = nullptr;             // dtpStart
    QDateTimeEdit* end = nullptr;               // dtpEnd
    QComboBox* hosts = nullptr;                 // cbHosts
    std::array<QAbstractButton*, 6> periods{};  // "6 hours" ... "30 days", in that order
    QRadioButton* html = nullptr;               // rbHTML (CSV otherwise)
    QAbstractButton* save = nullptr;            // btnSaveReport
    QAbstractButton* status = nullptr;          // pnlReportStatus: a flat button showing the status
};

// The hours of the quick buttons, in their order (their Tag values).
inline constexpr std::array<int, 6> kPeriodHours = {6, 12, 24, 72, 168, 720};

// The query's bounds as record time stamps (local date-times): From at second 0 of its minute, To at
// 59.999 of its own.
double ReportRangeFrom(const QDateTime& start);
double ReportRangeTo(const QDateTime& end);

class ReportsPage : public QObject {
    Q_OBJECT
  public:
    static constexpr int kHoldMs = 1501;
    static constexpr const char* kSearching = "Searching for records...";
    static constexpr const char* kNoRecords =
        "No records found for these search criteria. Change the date/time range or IP/hostname selection.";

    using SettingsFunction = std::function<TaskReportSettings()>;
    using DialogFunction = std::function<bool(SaveDialog& dialog)>;
    using OpenFunction = std::function<void(const QString& path)>;
    using ErrorFunction = std::function<void(const QString& text)>;
    using ClockFunction = std::function<QDateTime()>;

    ReportsPage(const ReportsPageControls& controls, TDataBase& database, SettingsFunction settings);
    ~ReportsPage() override;

    // For tests and the window: how the dialog runs, files open, errors show, and what now is.
    void SetDialog(DialogFunction dialog) { dialog_ = std::move(dialog); }
    void SetOpener(OpenFunction open) { open_ = std::move(open); }
    void SetErrorDialog(ErrorFunction error) { error_ = std::move(error); }
    void SetClock(ClockFunction clock) { clock_ = std::move(clock); }

    void SelectTimePeriod(int hours);
    void SaveReport();
    void ReportStatusClick();
    void RefreshHostList();
    void ShowReportStatus(const QString& text);

    // The status as set (the strip shows it as typed).
    const QString& StatusText() const { return statusText_; }
    SaveDialog& Dialog() { return *saveDialog_; }
    bool QueryRunning() const { return pending_ != nullptr; }

  signals:
    // The page's report is written (or failed, or was cancelled): the button is enabled again.
    void reportDone();

  public:
    // The page's open query (public only for the guard that watches it).
    struct Pending;

  private:
    void OnEntries(std::vector<TDBEntry> entries);
    void WriteReport(const std::vector<TDBEntry>& entries, const TaskReportSettings& settings);
    void Finish();

    ReportsPageControls c_;
    TDataBase& db_;
    SettingsFunction settings_;
    DialogFunction dialog_;
    OpenFunction open_;
    ErrorFunction error_;
    ClockFunction clock_;
    std::unique_ptr<SaveDialog> saveDialog_;
    std::shared_ptr<Pending> pending_;
    QString statusText_;
    bool terminating_ = false;
};

}  // namespace kv
