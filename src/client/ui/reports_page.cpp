/*
 * Runs the Reports page. The quick buttons set the two pickers, and Save As starts an asynchronous
 * range query on the database whose result flows through OnEntries, a held timer continuation,
 * WriteReport and Finish. pending_ marks the one open query; every callback holds only a weak
 * pointer to it and returns if that query is no longer the current one. A DropGuard shared with
 * the completion posts a reset when the database destroys the completion unrun, so the button is
 * enabled again. The host box is rebuilt on each host-list update, through a hook chained onto the
 * database's.
 */
#include "client/ui/reports_page.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QFileInfo>
#include <QMessageBox>
#include <QRadioButton>
#include <QTimer>

#include "client/results/database.h"
#include "client/results/reports.h"
#include "common/app_stop.h"
#include "common/date_time.h"
#include "common/process_helper.h"
#include "common/speed_units.h"
#include "desktop/file_dialogs.h"

namespace kv {

// The page's query while it is open. When the database drops the query (another one replaced it), the
// completion it held is destroyed without having run; its guard then tells the page.
struct ReportsPage::Pending {
    // Set just before the completion runs OnEntries, so that the guard's destructor can tell a
    // delivered query from a dropped one.
    bool delivered = false;
};

namespace {

// Shared by the completion lambda, so it is destroyed when the database lets go of that
// completion, whether or not the completion ran.
struct DropGuard {
    std::weak_ptr<ReportsPage::Pending> pending;
    std::function<void()> onDropped;  // main thread, only while the query is still the page's
    // The check is queued on the application object, so onDropped runs on the main thread from the
    // event loop, whatever thread destroys the guard.
    ~DropGuard() {
        QCoreApplication* app = QCoreApplication::instance();
        // With no application there is no loop to post to, and the drop is ignored.
        if (app == nullptr) return;
        QMetaObject::invokeMethod(
            app,
            [pending = pending, onDropped = std::move(onDropped)] {
                const auto p = pending.lock();
                // A missing Pending means the page has already finished or been replaced, and
                // delivered means the result arrived; in either case nothing is reset.
                if (p && !p->delivered) onDropped();
            },
            Qt::QueuedConnection);
    }
};

// Turns the date-time's calendar date and time of day into a record time stamp through
// WallToDateTime, taking the fields as local wall time.
double LocalStamp(const QDateTime& t) {
    const QDate d = t.date();
    const QTime tm = t.time();
    const auto days = std::chrono::local_days{std::chrono::year(d.year()) / d.month() / d.day()};
    return WallToDateTime(WallTime{days + std::chrono::milliseconds(tm.msecsSinceStartOfDay())});
}

}  // namespace

double ReportRangeFrom(const QDateTime& start) {
    const QTime t = start.time();
    // The seconds are cut; for example, 10:30:45.500 becomes 10:30:00.000.
    return LocalStamp(QDateTime(start.date(), QTime(t.hour(), t.minute(), 0, 0)));
}

double ReportRangeTo(const QDateTime& end) {
    const QTime t = end.time();
    // For example, 10:31:00.000 becomes 10:31:59.999, so the whole end minute is included.
    return LocalStamp(QDateTime(end.date(), QTime(t.hour(), t.minute(), 59, 999)));
}

ReportsPage::ReportsPage(const ReportsPageControls& controls, TDataBase& database, SettingsFunction settings)
    : c_(controls),
      db_(database),
      settings_(std::move(settings)),
      dialog_([this](SaveDialog& d) { return d.Execute(c_.save != nullptr ? c_.save->window() : nullptr); }),
      open_([](const QString& path) { TRuvoProcessHelper::ShellFolderOrFileOrURLNew(path.toStdString()); }),
      error_([this](const QString& text) {
          QMessageBox::critical(c_.save != nullptr ? c_.save->window() : nullptr, QString(), text,
                                QMessageBox::Ok);
      }),
      clock_([] { return QDateTime::currentDateTime(); }),
      saveDialog_(std::make_unique<SaveDialog>()) {
    for (QDateTimeEdit* picker : {c_.start, c_.end})
        if (picker != nullptr) picker->setCalendarPopup(true);
    for (std::size_t i = 0; i < c_.periods.size(); ++i)
        if (c_.periods[i] != nullptr)
            connect(c_.periods[i], &QAbstractButton::clicked, this,
                    [this, hours = kPeriodHours[i]] { SelectTimePeriod(hours); });
    if (c_.save != nullptr) connect(c_.save, &QAbstractButton::clicked, this, &ReportsPage::SaveReport);
    if (c_.status != nullptr)
        connect(c_.status, &QAbstractButton::clicked, this, &ReportsPage::ReportStatusClick);
    // The previous hook is kept and called first, so that earlier listeners still run.
    auto previous = std::move(db_.OnHostListUpdate);
    db_.OnHostListUpdate = [this, previous] {
        if (previous) previous();
        RefreshHostList();
    };
    RefreshHostList();
}

ReportsPage::~ReportsPage() {
    // Makes ShowReportStatus ignore calls that arrive while the page is being destroyed.
    terminating_ = true;
    // The chained hook captures this, so it is cleared before the page goes.
    db_.OnHostListUpdate = nullptr;
}

void ReportsPage::SelectTimePeriod(int hours) {
    const QDateTime now = clock_();
    if (c_.end != nullptr) c_.end->setDateTime(now);
    // For example, 6 hours with the clock at 10:30:20 sets start to 04:30:20 on the same day and
    // end to 10:30:20.
    if (c_.start != nullptr) c_.start->setDateTime(now.addSecs(-qint64(hours) * 3600));
}

void ReportsPage::RefreshHostList() {
    if (c_.hosts == nullptr) return;
    // Index 0 is "Include All". The current index is read before clear() changes it, and it is
    // kept only if that row still exists after the rebuild; for example, a remembered 3 with two
    // hosts (count 3) falls back to 0.
    const int remembered = c_.hosts->currentIndex();
    c_.hosts->clear();
    c_.hosts->addItem("Include All");
    for (const std::string& host : db_.GetHostList()) c_.hosts->addItem(QString::fromStdString(host));
    c_.hosts->setCurrentIndex(remembered >= 1 && remembered < c_.hosts->count() ? remembered : 0);
}

void ReportsPage::ShowReportStatus(const QString& text) {
    if (terminating_ || IsAppTerminating()) return;  // the window is going
    statusText_ = text;
    if (c_.status == nullptr) return;
    QString shown = text;
    // Only a copy is escaped, so statusText_ keeps the single "&" while the button shows "&&".
    c_.status->setText(shown.replace('&', "&&"));  // a button would take "&" for a shortcut mark
    c_.status->repaint();                          // shown now, before the work that follows
}

void ReportsPage::SaveReport() {
    // While a query is open, a second click does nothing.
    if (pending_) return;
    // The box index minus 1 gives the database's host index: "Include All" at 0 becomes -1, and a
    // missing box also gives -1.
    const int hostIndex = c_.hosts != nullptr ? c_.hosts->currentIndex() - 1 : -1;
    // Clearing the file name keeps ReportStatusClick from opening an earlier report while this one
    // runs.
    saveDialog_->SetFileName(QString());
    if (c_.save != nullptr) c_.save->setEnabled(false);
    // ShowReportStatus repaints at once, so this text shows before the query starts.
    ShowReportStatus(kSearching);
    const double from = ReportRangeFrom(c_.start != nullptr ? c_.start->dateTime() : clock_());
    const double to = ReportRangeTo(c_.end != nullptr ? c_.end->dateTime() : clock_());

    // A fresh Pending replaces any old one, so weak pointers held by older callbacks no longer
    // match pending_.
    pending_ = std::make_shared<Pending>();
    auto guard = std::make_shared<DropGuard>();
    guard->pending = pending_;
    // Runs only if the database drops the completion unrun: it clears the strip and enables the
    // button again.
    guard->onDropped = [this] {
        ShowReportStatus(QString());
        Finish();
    };
    db_.StartReadingEntriesInRange(
        hostIndex < -1 ? -1 : hostIndex,
        [this, guard, pending = std::weak_ptr<Pending>(pending_)](std::vector<TDBEntry> entries) {
            const auto p = pending.lock();
            // Returns when the page has finished or a newer query has replaced this one.
            if (!p || p != pending_) return;
            p->delivered = true;
            OnEntries(std::move(entries));
        },
        from, to);
}

void ReportsPage::OnEntries(std::vector<TDBEntry> entries) {
    // The settings are read when the records arrive and copied into the held continuation.
    const TaskReportSettings settings = settings_ ? settings_() : TaskReportSettings{};
    // With no records there is no dialog, and the query ends at once.
    if (entries.empty()) {
        ShowReportStatus(kNoRecords);
        return Finish();
    }
    ShowReportStatus(QString("Generating report for %1 records...")
                         .arg(QString::fromStdString(FormatThousands(std::int64_t(entries.size())))));
    // The count stays readable for a moment before the dialog covers the page.
    auto held = std::make_shared<std::vector<TDBEntry>>(std::move(entries));
    // The timer has this as its context object, so it does not fire after the page is destroyed.
    QTimer::singleShot(kHoldMs, this, [this, held, settings, pending = std::weak_ptr<Pending>(pending_)] {
        // Runs only if the same query is still open.
        if (pending.lock() != pending_ || !pending_) return;
        WriteReport(*held, settings);
        Finish();
    });
}

void ReportsPage::WriteReport(const std::vector<TDBEntry>& entries, const TaskReportSettings& s) {
    // With no HTML button, the report is HTML.
    const bool html = c_.html == nullptr || c_.html->isChecked();
    SaveDialog& d = *saveDialog_;
    d.DefaultExt = html ? "htm" : "csv";
    d.Filter = html ? "HTML files (*.htm)|*.htm" : "CSV Text Files (*.csv)|*.csv";
    // The settings' folder is the starting folder only until a first save sets InitialDir.
    if (d.InitialDir.isEmpty()) d.InitialDir = s.folder;
    // A cancel, or a missing dialog function, clears the strip; Finish still follows in the timer
    // continuation.
    if (!dialog_ || !dialog_(d)) return ShowReportStatus(QString());
    const QString file = d.FileName();
    // The next dialog opens in this file's folder.
    d.InitialDir = QFileInfo(file).absolutePath();

    const HostNameFn hostName = [this](int index) { return db_.GetHostNameByIndex(index); };
    const ReportLocale locale = ReportLocale::FromSystem();
    const QString failed = QString("Failed to save the report to %1").arg(file);
    const QString saved = QString("Report saved to %1. Click here to open.").arg(file);
    // The HTML writer reports success as 0 and its failure reaches only the strip; the CSV writer
    // returns an error text, which also goes to the error dialog.
    if (html) {
        ShowReportStatus(
            WriteHTMLReport(file.toStdString(), entries, HtmlOptionsFor(s), hostName, locale) == 0 ? saved
                                                                                                   : failed);
        return;
    }
    const std::string error =
        WriteCSVReport(file.toStdString(), entries, s.unitIndex, s.kind, s.zoneIndex, hostName, locale);
    if (error.empty()) return ShowReportStatus(saved);
    ShowReportStatus(failed);
    if (error_) error_(QString::fromStdString(error));
}

void ReportsPage::Finish() {
    // Dropping pending_ ends the query, so any callback or timer still holding its weak pointer
    // returns without acting.
    pending_.reset();
    if (c_.save != nullptr) c_.save->setEnabled(true);
    emit reportDone();
}

void ReportsPage::ReportStatusClick() {
    // Opens a file only when the status holds a "/" and a file name is set; kNoRecords has no "/",
    // and SaveReport clears the name until a dialog sets one.
    if (!statusText_.contains('/') || saveDialog_->FileName().isEmpty()) return;
    if (open_) open_(saveDialog_->FileName());
}

}  // namespace kv
