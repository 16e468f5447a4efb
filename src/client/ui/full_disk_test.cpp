// What a full disk does to each file the window replaces: the old file stays as it was, no temporary
// is left beside it, and the failure names the user's file and its cause.
#include <gtest/gtest.h>

#include <QVBoxLayout>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <map>

#include "client/results/database.h"
#include "client/results/reports.h"
#include "client/tasks/task_file.h"
#include "client/tasks/test_scheduler.h"
#include "client/ui/chart_actions.h"
#include "client/ui/chart_view.h"
#include "common/atomic_file.h"
#include "desktop/window_frame.h"
#include "support/qt_widget_app.h"
#include "support/small_disk.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Every file of the folder with its bytes, the filler aside.
std::map<std::string, std::string> Contents(const fs::path& folder) {
    // Keys are paths relative to the folder, so snapshots of the same disk taken before and after
    // a save compare directly.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        // The filler file that takes up the free space is skipped, as it exists only while the
        // disk is full.
        if (!e.is_regular_file() || e.path().filename() == ".filler") continue;
        std::string bytes;
        ReadWholeFile(e.path().string(), bytes);
        files[fs::relative(e.path(), folder).string()] = bytes;
    }
    return files;
}

// A five-minute task that runs every day at the given hour; distinct hours keep tasks from
// overlapping.
TTestTask Task(const QString& name, int hour) {
    TTestTask t;
    t.aName = name;
    t.aHost = QStringLiteral("127.0.0.1");
    t.aStart = MakeTimeOfDay(hour, 0);
    t.aDuration = 5;
    t.aDaysOfWeek = {true, true, true, true, true, true, true};
    return t;
}

// Sets the same TCP figure for upload and download, with a fixed round-trip value.
TThroughputData Measured(double tcp) {
    TThroughputData d;
    d.TCP_Upstream = tcp;
    d.TCP_Downstream = tcp;
    d.RoundTrip = 1.5;
    return d;
}

// One kind of file: `save` is called once with room (its result must be "") and once on the full disk,
// where it returns the failure as the user is told it; `told` is that text for the file and the cause.
struct FileKind {
    // Names the kind in the test's trace output.
    const char* name;
    // Receives the disk and the attempt number, 1 to 3, so each save can write different content.
    std::function<std::string(const test::SmallDisk&, int attempt)> save;
    std::function<std::string(const test::SmallDisk&, const std::string& cause)> told;
};

// For every kind: a save with room must succeed, a save on the full disk must fail without
// touching the old files, and a save after space is freed must succeed again.
TEST(FullDisk, EveryReplacedFileKeepsItsOldContentAndSaysWhy) {
    test::WidgetTestApp();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* chart = new ResultsChart(&window);
    layout->addWidget(chart);
    window.resize(400, 300);
    chart->AddCycle(Measured(100), kBothDirections);
    std::unique_ptr<TTestScheduler> scheduler;
    std::unique_ptr<TDataBase> database;
    const std::vector<TDBEntry> entries(3);
    const HostNameFn hostName = [](int) { return std::string("host"); };

    const FileKind kinds[] = {
        {"task list",
         [&](const test::SmallDisk& disk, int attempt) {
             // Created on the first save so its file sits on the current kind's disk; it is reset
             // before each kind.
             if (!scheduler) {
                 SchedulerOptions o;
                 o.path = QString::fromStdString(disk.file(kTaskFileName));
                 // The background checker is turned off so only this test changes the task list.
                 o.startChecker = false;
                 scheduler = std::make_unique<TTestScheduler>(std::move(o));
             }
             QString conflict;
             try {
                 // The name and the hour (2 × attempt) change with each attempt, so no attempt
                 // conflicts with an earlier task.
                 scheduler->AddTask(Task(QString("task %1").arg(attempt), 2 * attempt), conflict);
             } catch (const TaskFileError& e) {
                 // After the first task was saved, the failed second add still leaves two tasks in
                 // memory.
                 EXPECT_EQ(scheduler->TaskCount(), 2) << "the unsaved task is kept in memory";
                 return std::string(e.what());
             }
             return std::string();
         },
         [](const test::SmallDisk& disk, const std::string& cause) {
             return TaskListNotSavedText("Cannot write " + disk.file(kTaskFileName) + ": " + cause);
         }},
        {"window place",
         [&](const test::SmallDisk& disk, int attempt) {
             // Moving the window on each attempt changes the saved geometry, so a save on the full
             // disk would have to change the file.
             window.move(10 * attempt, 10 * attempt);
             return SaveWindowFrame(window, QString::fromStdString(disk.file("client_window.ini")), "w/g")
                 .toStdString();
         },
         [](const test::SmallDisk& disk, const std::string& cause) {
             return "Cannot write " + disk.file("client_window.ini") + ": " + cause;
         }},
        {"chart picture",
         [&](const test::SmallDisk& disk, int attempt) {
             std::string told;
             ChartActions actions(*chart, nullptr, nullptr,
                                  [&](StatusCode, const QString& text) { told = text.toStdString(); });
             // The seconds of the clock follow the attempt, so each attempt writes a new image
             // name, and the expected text uses the name of attempt 2.
             actions.SetClock([attempt] { return QDateTime(QDate(2026, 12, 14), QTime(2, 0, attempt)); });
             actions.SetFolder(QString::fromStdString(disk.file("reports")));
             actions.SaveChartClick();
             return told;
         },
         [](const test::SmallDisk& disk, const std::string& cause) {
             const std::string png =
                 disk.file("reports/" +
                           ChartImageFileName(QDateTime(QDate(2026, 12, 14), QTime(2, 0, 2))).toStdString());
             return "Failed to save the chart image to " + png + ": Cannot write " + png + ": " + cause;
         }},
        {"CSV report",
         [&](const test::SmallDisk& disk, int) {
             return WriteCSVReport(disk.file("full_disk_report.csv"), entries, 1, ttUTC, 0, hostName,
                                   ReportLocale{});
         },
         [](const test::SmallDisk& disk, const std::string& cause) {
             return "Cannot write " + disk.file("full_disk_report.csv") + ": " + cause;
         }},
        {"HTML report",
         [&](const test::SmallDisk& disk, int) {
             const int code = WriteHTMLReport(disk.file("report.htm"), entries, HtmlReportOptions{}, hostName,
                                              ReportLocale{});
             // Only a nonzero return code can be compared here, so both sides reduce a failure to
             // "failed".
             return code == 0 ? std::string() : std::string("failed");
         },
         [](const test::SmallDisk&, const std::string&) { return std::string("failed"); }},
        {"results database",
         [&](const test::SmallDisk& disk, int attempt) {
             if (!database) database = std::make_unique<TDataBase>(disk.path().string());
             std::string told;
             database->OnError = [&](const std::string& text) { told = text; };
             // The first fills db.bin's page, so that the next record needs a block of its own.
             const int records = attempt == 1 ? 4096 / TDBEntry::kSize : 1;
             for (int i = 0; i < records; ++i) database->AddNewChunk(Measured(100 * attempt), 0, 0, "host");
             return told;
         },
         [](const test::SmallDisk& disk, const std::string& cause) {
             return "Database write error: " + disk.file("db.bin") + ": " + cause;
         }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // Dropping the scheduler and the database makes the next kind open its files on its own
        // new disk.
        scheduler.reset();
        database.reset();
        test::SmallDisk disk;
        // The first save must succeed and leave at least one file, so the snapshot below has
        // something to protect.
        ASSERT_EQ(kind.save(disk, 1), "");
        const auto before = Contents(disk.path());
        ASSERT_FALSE(before.empty());
        disk.Fill();
        const std::string told = kind.save(disk, 2);
        // Space is freed before comparing, so the expected text uses the cause that the full disk
        // reported.
        disk.Free();
        EXPECT_EQ(told, kind.told(disk, disk.cause()));
        // Equal snapshots mean no old file changed and no temporary or partial file was left
        // behind.
        EXPECT_EQ(Contents(disk.path()), before) << "an old file changed, or a new one was left";
        EXPECT_EQ(kind.save(disk, 3), "") << "with room again the next save goes through";
    }
}

}  // namespace
}  // namespace kv
