/*
 * Tests the Reports page against a real database in a temporary folder. It covers the quick
 * periods, the minute-wide bounds, and saved HTML and CSV files compared with the report builders'
 * own output. It also covers the no-records, cancel and write-failure paths, a query replaced by
 * another one, and the host box following host-list updates. The Page fixture owns the widgets the
 * page borrows, fixes the page's clock and the database's now, and replaces the dialog, opener and
 * error dialog with recorders. RunReport starts a save and pumps events until the query is over.
 */
#include "client/ui/reports_page.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <memory>

#include "client/results/database.h"
#include "client/results/reports.h"
#include "common/date_time.h"
#include "desktop/file_dialogs.h"
#include "support/qt_widget_app.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// One fixed day for the records, the pickers and the page clock.
const QDate kDay(2026, 12, 14);

// Milliseconds since the epoch for a time of day on kDay read as UTC, used as the database's now
// when a record is stored.
std::int64_t UtcMs(QTime t) {
    return QDateTime(kDay, t, Qt::UTC).toMSecsSinceEpoch();
}

// The speed comes from the record's minute in Store, so records differ by value.
TThroughputData Cycle(double speed) {
    TThroughputData r;
    r.TCP_Upstream = speed;
    r.TCP_Downstream = speed;
    r.RoundTrip = 1.25;
    return r;
}

struct Page {
    Page() : dir("kv-reports") {
        test::WidgetTestApp();
        TDataBase::Options o;
        o.localZone = "UTC";  // records stamped with the wall clock the pickers are set to
        // The database takes its now from the fixture, so Store decides each record's time stamp.
        o.nowMs = [this] { return now; };
        db = std::make_unique<TDataBase>(dir.str(), o);
        ReportsPageControls c;
        c.start = &start;
        c.end = &end;
        c.hosts = &hosts;
        // Six period buttons owned by the fixture, in the page's order.
        for (std::size_t i = 0; i < c.periods.size(); ++i) {
            periods[i] = std::make_unique<QPushButton>();
            c.periods[i] = periods[i].get();
        }
        c.html = &html;
        c.save = &save;
        c.status = &status;
        // Exclusive only among siblings, as on the page.
        html.setParent(&formats);
        csv.setParent(&formats);
        html.setChecked(true);
        // The settings set the starting folder to the temporary folder and ask for unit index 1,
        // which the expected reports repeat.
        page = std::make_unique<ReportsPage>(c, *db, [this] {
            TaskReportSettings s;
            s.folder = QString::fromStdString(dir.str());
            s.unitIndex = 1;
            return s;
        });
        // A fixed now of 10:30:20.123 on kDay, which makes the period buttons' results exact.
        page->SetClock([] { return QDateTime(kDay, QTime(10, 30, 20, 123)); });
        // Records each dialog's filter and extension; an empty answer acts as a cancel, otherwise
        // the answer becomes the chosen file.
        page->SetDialog([this](SaveDialog& d) {
            filters << d.Filter + " " + d.DefaultExt;
            if (answer.isEmpty()) return false;
            d.SetFileName(answer);
            return true;
        });
        page->SetErrorDialog([this](const QString& text) { errors << text; });
        page->SetOpener([this](const QString& path) { opened << path; });
    }
    void Store(QTime at, const std::string& host = "server.example") {
        // The record's time stamp comes from now, which is set just before the add.
        now = UtcMs(at);
        ASSERT_TRUE(db->AddNewChunk(Cycle(at.minute() + 1), 0, 0, host));
    }
    bool RunReport() {
        page->SaveReport();
        EXPECT_FALSE(save.isEnabled());
        // The button must be off during the query and on again once QueryRunning is false; the
        // wait is bounded at 30 seconds.
        return test::RunEventsUntil([this] { return !page->QueryRunning(); }, 30s) && save.isEnabled();
    }
    QString Path(const char* name) const { return QString::fromStdString(dir.str()) + "/" + name; }

    test::TempDir dir;
    std::int64_t now = 0;
    std::unique_ptr<TDataBase> db;
    QDateTimeEdit start, end;
    QComboBox hosts;
    std::array<std::unique_ptr<QPushButton>, 6> periods;
    QWidget formats;
    QRadioButton html, csv;
    QPushButton save;
    QPushButton status;
    std::unique_ptr<ReportsPage> page;
    QString answer;
    QStringList filters, errors, opened;
};

// Returns an empty string when the file cannot be opened, so a missing file fails the comparison.
std::string ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

TEST(ReportsPage, PeriodButtonsEndNowAndStartTheirHoursBefore) {
    Page p;
    const QDateTime now(kDay, QTime(10, 30, 20, 123));
    for (std::size_t i = 0; i < kPeriodHours.size(); ++i) {
        // Clicks each button in turn and checks the pickers against the fixed clock.
        p.periods[i]->click();
        EXPECT_EQ(p.end.dateTime(), now) << kPeriodHours[i];
        EXPECT_EQ(p.start.dateTime(), now.addSecs(-qint64(kPeriodHours[i]) * 3600)) << kPeriodHours[i];
    }
    EXPECT_EQ(kPeriodHours, (std::array<int, 6>{6, 12, 24, 72, 168, 720}));
    EXPECT_TRUE(p.start.calendarPopup());
}

TEST(ReportsPage, PeriodCoversWholeMinutes) {
    // A start of 10:30:45.500 begins at 10:30:00.000, and an end of 10:31:00.000 reaches
    // 10:31:59.999.
    const double from = ReportRangeFrom(QDateTime(kDay, QTime(10, 30, 45, 500)));
    const double to = ReportRangeTo(QDateTime(kDay, QTime(10, 31, 0, 0)));
    const auto wall = [](QTime t) {
        return WallToDateTime(std::chrono::local_days{std::chrono::year(2026) / 12 / 14} +
                              std::chrono::milliseconds(t.msecsSinceStartOfDay()));
    };
    EXPECT_EQ(from, wall(QTime(10, 30, 0, 0)));
    EXPECT_EQ(to, wall(QTime(10, 31, 59, 999)));
}

TEST(ReportsPage, SaveWritesWhatTheReportWritersWriteForThePeriod) {
    Page p;
    // Two records sit on the edges of the period and two lie just outside it: 10:29:59.999 and
    // 10:32:00.000.
    for (QTime t : {QTime(10, 29, 59, 999), QTime(10, 30, 0, 0), QTime(10, 31, 59, 900), QTime(10, 32, 0, 0)})
        p.Store(t);
    // Picker times inside their minutes; the bounds become 10:30:00.000 and 10:31:59.999.
    p.start.setDateTime(QDateTime(kDay, QTime(10, 30, 40)));
    p.end.setDateTime(QDateTime(kDay, QTime(10, 31, 5)));

    const double from = ReportRangeFrom(p.start.dateTime()), to = ReportRangeTo(p.end.dateTime());
    // Reads the records straight from the database files with the page's bounds, so the expected
    // files do not depend on the page's own query.
    const auto expected = ReadEntriesInRange(p.db->DBPath(), p.db->LockPath(), -1, from, to, 108'000);
    ASSERT_EQ(expected.size(), 2u);  // 10:30:00.000 and 10:31:59.900, not the two outside
    const HostNameFn hostName = [&](int i) { return p.db->GetHostNameByIndex(i); };

    struct Case {
        bool html;
        const char* file;
        const char* filter;
    };
    // The "&" in the HTML file name checks that the strip escapes it while StatusText keeps it.
    for (const Case& c : {Case{true, "r&1.htm", "HTML files (*.htm)|*.htm htm"},
                          Case{false, "r.csv", "CSV Text Files (*.csv)|*.csv csv"}}) {
        SCOPED_TRACE(c.file);
        p.html.setChecked(c.html);
        p.csv.setChecked(!c.html);
        p.answer = p.Path(c.file);
        p.filters.clear();
        // Both cases run on one page, so the second run also checks that InitialDir stays the
        // folder of the previous file, the temporary folder.
        ASSERT_TRUE(p.RunReport());
        EXPECT_EQ(p.filters, QStringList{c.filter});
        EXPECT_EQ(p.page->StatusText(), "Report saved to " + p.answer + ". Click here to open.");
        EXPECT_EQ(p.status.text(), QString(p.page->StatusText()).replace('&', "&&"));  // shown as typed
        HtmlReportOptions o;
        o.unitIndex = 1;
        const std::string want =
            c.html ? BuildHTMLReport(expected, o, hostName, ReportLocale::FromSystem())
                   : BuildCSVReport(expected, 1, ttLocal, 0, hostName, ReportLocale::FromSystem());
        EXPECT_EQ(ReadAll(p.answer), want);
        EXPECT_EQ(p.page->Dialog().InitialDir, QString::fromStdString(p.dir.str()));
    }
    // After the second case, a click on the strip opens the last file saved, the CSV.
    p.status.click();
    EXPECT_EQ(p.opened, QStringList{p.answer});
}

TEST(ReportsPage, NothingFoundCancelledOrUnwritable) {
    Page p;
    p.Store(QTime(10, 30, 0));
    // The only record is at 10:30, before this hour, so no records are found.
    p.start.setDateTime(QDateTime(kDay, QTime(11, 0)));
    p.end.setDateTime(QDateTime(kDay, QTime(12, 0)));
    ASSERT_TRUE(p.RunReport());
    EXPECT_EQ(p.page->StatusText(), ReportsPage::kNoRecords);
    EXPECT_TRUE(p.filters.isEmpty());  // no dialog
    // kNoRecords has no "/", so the click opens nothing.
    p.status.click();
    EXPECT_TRUE(p.opened.isEmpty());

    // The period now includes the record, so the dialog runs and the empty answer cancels it.
    p.start.setDateTime(QDateTime(kDay, QTime(10, 0)));
    p.answer.clear();  // the user cancels
    ASSERT_TRUE(p.RunReport());
    EXPECT_EQ(p.page->StatusText(), "");

    for (bool html : {true, false}) {
        p.html.setChecked(html);
        p.csv.setChecked(!html);
        // A folder that does not exist makes both writers fail.
        p.answer = p.Path("missing/folder/r.txt");
        p.errors.clear();
        ASSERT_TRUE(p.RunReport());
        EXPECT_EQ(p.page->StatusText(), "Failed to save the report to " + p.answer);
        EXPECT_EQ(p.errors.size(), html ? 0 : 1);  // the CSV failure also in a dialog
    }
}

TEST(ReportsPage, QueryReplacedByATaskReportEnablesTheButtonAgain) {
    Page p;
    p.Store(QTime(10, 30, 0));
    p.start.setDateTime(QDateTime(kDay, QTime(10, 0)));
    p.end.setDateTime(QDateTime(kDay, QTime(11, 0)));
    p.answer = p.Path("never.htm");
    // Started without running events, so the task's query can replace it before it delivers.
    p.page->SaveReport();
    bool taskDone = false;
    // A second query on the same database drops the page's completion unrun, and the page's guard
    // must notice that.
    p.db->StartReadingEntriesInRange(
        -1, [&](std::vector<TDBEntry>) { taskDone = true; }, 0, 1);
    // The button coming back on means the drop's reset reached the page.
    EXPECT_TRUE(test::RunEventsUntil([&] { return p.save.isEnabled() && taskDone; }, 30s));
    EXPECT_FALSE(p.page->QueryRunning());
    EXPECT_EQ(p.page->StatusText(), "");
    // No dialog ran for the dropped query.
    EXPECT_TRUE(p.filters.isEmpty());
}

TEST(ReportsPage, HostsBoxGrowsWithTheHostListAlsoFromAnotherProcess) {
    Page p;
    p.Store(QTime(10, 0), "first.example");
    // The box holds "Include All" plus the one host.
    ASSERT_EQ(p.hosts.count(), 2);
    EXPECT_EQ(p.hosts.itemText(0), "Include All");
    // The first host is chosen, to check that the choice survives rebuilds.
    p.hosts.setCurrentIndex(1);

    TDataBase other(p.dir.str());  // another client process on the same files
    ASSERT_TRUE(other.AddNewChunk(Cycle(5), 0, 0, "second.example"));
    // After the page's own database adds a host, the box also lists the host that the other
    // database added.
    p.Store(QTime(10, 1), "third.example");
    ASSERT_EQ(p.hosts.count(), 4);
    EXPECT_EQ(p.hosts.itemText(2), "second.example");
    EXPECT_EQ(p.hosts.itemText(3), "third.example");
    EXPECT_EQ(p.hosts.currentIndex(), 1);  // the choice stays
}

}  // namespace
}  // namespace kv
