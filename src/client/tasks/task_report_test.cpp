#include "client/tasks/task_report.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include "client/results/database.h"
#include "client/tasks/tasks_test_support.h"

namespace kv {
namespace {

using namespace std::chrono;

TEST(TaskReportPath, NameTrimmedAndMadeSafeThenTheTime) {
    const CivilTime t = MakeCivilTime(2026, 12, 14, 2, 0, 5);
    const QString dec = QLocale::system().monthName(12, QLocale::ShortFormat);
    EXPECT_EQ(TaskReportPath("/r", "Nightly", TReportType::rtHTML, t),
              "/r/Nightly 14-" + dec + "-2026 02-00-05.htm");
    EXPECT_EQ(TaskReportPath("/r/", " a/b\tc ", TReportType::rtCSV, t),
              "/r/a b c 14-" + dec + "-2026 02-00-05.csv");
    EXPECT_EQ(TaskReportPath("/r", "../up", TReportType::rtCSV, t),
              "/r/.. up 14-" + dec + "-2026 02-00-05.csv");
}

struct ReportHarness {
    QTemporaryDir dir;
    std::unique_ptr<TDataBase> db;
    QStringList statuses, written;
    QString folder;
    CivilTime now = LocalCivilNow() + minutes{1};

    ReportHarness() {
        testing::TestApp();
        QDir().mkpath(dir.filePath("data"));
        db = std::make_unique<TDataBase>(dir.filePath("data/").toStdString());
        folder = dir.filePath("reports/sub");
        TThroughputData r;
        r.TCP_Upstream = 90;
        r.TCP_Downstream = 95;
        r.RoundTrip = 0.4;
        EXPECT_TRUE(db->AddNewChunk(r, 1, 0, "127.0.0.1"));
    }
    TaskReportWriter Writer() {
        return TaskReportWriter(
            *db, [this] { return TaskReportSettings{folder}; }, [this](const QString& s) { statuses << s; },
            [this](const QString& name, const QString& path) { written << name << path; },
            [this] { return now; });
    }
    TTestTask Run(const QString& host, TReportType type) {
        TTestTask t = testing::MakeTask("Rep", 0, 0, 5);
        t.aHost = host;
        t.aMakeReport = type;
        t.aWasStartedAt = LocalCivilNow() - minutes{5};
        return t;
    }
    bool Settled(int timeoutMs = 5000) {
        return testing::ProcessEventsUntil([&] { return !statuses.isEmpty(); }, timeoutMs);
    }
};

TEST(TaskReportWriter, WritesTheRunsRecordsIntoANewFolder) {
    ReportHarness h;
    TaskReportWriter w = h.Writer();
    w.Write(h.Run("127.0.0.1", TReportType::rtCSV));
    ASSERT_TRUE(h.Settled());
    const QString path = TaskReportPath(h.folder, "Rep", TReportType::rtCSV, h.now);
    EXPECT_EQ(h.statuses, QStringList{"Saved report for task \"Rep\" to \"" + path + "\"."});
    EXPECT_EQ(h.written, (QStringList{"Rep", path}));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().startsWith("\xEF\xBB\xBF"));
}

TEST(TaskReportWriter, NothingForARunWithoutRecords) {
    ReportHarness h;
    TaskReportWriter w = h.Writer();
    TTestTask late = h.Run("127.0.0.1", TReportType::rtHTML);
    late.aWasStartedAt = LocalCivilNow() + minutes{2};  // after the stored cycle
    w.Write(late);
    w.Write(h.Run("127.0.0.1", TReportType::rtNone));
    EXPECT_FALSE(h.Settled(1500));
    EXPECT_TRUE(h.written.isEmpty());
    EXPECT_TRUE(QDir(h.folder).entryList(QDir::Files).isEmpty());
}

TEST(TaskReportWriter, UnwritableFolderIsReported) {
    ReportHarness h;
    QFile blocker(h.dir.filePath("reports"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the folder should be
    blocker.close();
    TaskReportWriter w = h.Writer();
    w.Write(h.Run("127.0.0.1", TReportType::rtHTML));
    ASSERT_TRUE(h.Settled());
    EXPECT_EQ(h.statuses, QStringList{"Failed to save report for task \"Rep\"."});
    EXPECT_TRUE(h.written.isEmpty());
}

}  // namespace
}  // namespace kv
