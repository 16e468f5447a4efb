#include "client/tasks/task_report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimeZone>

#include "client/results/database.h"
#include "client/tasks/tasks_test_support.h"

namespace kv {
namespace {

using namespace std::chrono;

// Uses the system locale, so the month abbreviation is read from it rather than written out. The
// cases cover a trailing slash on the folder, trimming with the tab turned into a blank, and "../"
// losing its slash.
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
    // The writer's clock is pinned here, and the expected paths below are rebuilt from this same
    // value.
    CivilTime now = LocalCivilNow() + minutes{1};

    ReportHarness() {
        test::TestApp();
        QDir().mkpath(dir.filePath("data"));
        db = std::make_unique<TDataBase>(dir.filePath("data/").toStdString());
        // This subfolder does not exist yet, so each writer test also exercises the mkpath in
        // Write.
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
        // Started five minutes back, so the queried range runs from five minutes before
        // construction to one minute after it.
        t.aWasStartedAt = LocalCivilNow() - minutes{5};
        return t;
    }
    // Each write that reaches WriteTaskReport adds one status line, so the first status means the
    // asynchronous write has finished. A run with no records adds none, and this returns false
    // after the timeout.
    bool Settled(int timeoutMs = 5000) {
        return test::RunEventsUntil([&] { return !statuses.isEmpty(); },
                                    std::chrono::milliseconds(timeoutMs));
    }
};

TEST(TaskReportWriter, WritesTheRunsRecordsIntoANewFolder) {
    ReportHarness h;
    TaskReportWriter w = h.Writer();
    w.Write(h.Run("127.0.0.1", TReportType::rtCSV));
    ASSERT_TRUE(h.Settled());
    // Rebuilt from the harness clock, the same value the writer used for its path.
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
    // Its start lies after the writer's clock reading, so the queried range holds no records.
    w.Write(late);
    // rtNone returns before any query, so it adds no status either.
    w.Write(h.Run("127.0.0.1", TReportType::rtNone));
    // 1.5 s without a status shows that neither write reported anything. The folder exists, since
    // Write creates it before querying, but it holds no file.
    EXPECT_FALSE(h.Settled(1500));
    EXPECT_TRUE(h.written.isEmpty());
    EXPECT_TRUE(QDir(h.folder).entryList(QDir::Files).isEmpty());
}

TEST(TaskReportWriter, UnwritableFolderIsReported) {
    ReportHarness h;
    // A plain file named "reports" makes creating "reports/sub" fail, so the report cannot be
    // written.
    QFile blocker(h.dir.filePath("reports"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the folder should be
    blocker.close();
    TaskReportWriter w = h.Writer();
    w.Write(h.Run("127.0.0.1", TReportType::rtHTML));
    ASSERT_TRUE(h.Settled());
    EXPECT_EQ(h.statuses, QStringList{"Failed to save report for task \"Rep\"."});
    EXPECT_TRUE(h.written.isEmpty());
}

// Fixed separators and formats, so the report texts do not follow the machine's locale.
ReportLocale PinnedLocale() {
    ReportLocale r;
    r.numbers = {".", ",", {}};
    r.locale = QLocale::c();
    r.dateTimeFormat = "dd/MM/yyyy HH:mm:ss";
    r.localZone = QTimeZone("America/New_York");
    return r;
}

std::vector<TDBEntry> OneEntry() {
    TDBEntry e;
    e.TimeStamp = 45352.5;
    e.TimeStampUTC = 45352.7;
    e.TPData.TCP_Upstream = 942.7;
    e.TPData.TCP_Downstream = 1234.56;
    return {e};
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string HostName(int index) {
    // Only index 0 has a name; every other index gets an empty one.
    return index == 0 ? "server.example" : "";
}

TEST(TaskReport, FileNamesAreSafeAndFit) {
    // QLocale::c() in the calls below fixes the month abbreviation as Dec, unlike the
    // system-locale test above.
    const QDateTime now(QDate(2026, 12, 14), QTime(2, 0, 5));
    struct Case {
        std::string task;
        std::string expected;
    } cases[] = {
        {"Nightly", "/r/Nightly 14-Dec-2026 02-00-05.htm"},
        {" ../a/b\tc\x01 ", "/r/.. a b c 14-Dec-2026 02-00-05.htm"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildTaskReportFileName("/r", c.task, now, TReportType::rtHTML, QLocale::c()), c.expected);

    std::string longName;
    // 200 two-byte characters. The 25-byte suffix leaves 230 bytes for the name, which falls on a
    // character boundary, so 115 characters remain and the file name is exactly 255 bytes.
    for (int i = 0; i < 200; ++i) longName += "\u00e9";  // 400 bytes
    std::string path = BuildTaskReportFileName("/r/", longName, now, TReportType::rtCSV, QLocale::c());
    // Drops the "/r/" prefix, leaving the bare file name.
    std::string file = path.substr(3);
    EXPECT_LE(file.size(), 255u);
    EXPECT_TRUE(file.ends_with(" 14-Dec-2026 02-00-05.csv"));
    // The round trip through QString keeps the bytes unchanged only if no character was split.
    EXPECT_TRUE(QString::fromStdString(file).toStdString() == file);  // still whole characters
    EXPECT_EQ(file.substr(0, 2), "\u00e9");
}

TEST(TaskReport, UnknownHostHasNoRecords) {
    test::TestApp();
    QTemporaryDir dir;
    TDataBase db(dir.path().toStdString());
    TThroughputData d;
    d.TCP_Upstream = 5;
    ASSERT_TRUE(db.AddNewChunk(d, 0, 0, "known"));
    int calls = 0;
    // Starts at 99 so that an empty call can be told apart from no call.
    std::size_t count = 99;
    // The range is wide on both ends, so the host alone decides the result.
    StartTaskReportQuery(db, "unknown", -1e9, 1e9, [&](const std::vector<TDBEntry>& e) {
        ++calls;
        count = e.size();
    });
    ASSERT_TRUE(test::RunEventsUntil([&] { return calls == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(count, 0u);
    // The known host returns its one record, which shows the empty result above came from the host
    // and not from the range.
    StartTaskReportQuery(db, "known", -1e9, 1e9, [&](const std::vector<TDBEntry>& e) {
        ++calls;
        count = e.size();
    });
    ASSERT_TRUE(test::RunEventsUntil([&] { return calls == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(count, 1u);
}

TEST(TaskReport, StatusTexts) {
    QTemporaryDir temp;
    const auto file = [&](const char* name) { return temp.filePath(name).toStdString(); };
    // Default options and the pinned locale. The HTML branch adds the task-name subtitle checked
    // below.
    auto ok = WriteTaskReport(file("t.htm"), OneEntry(), "Nightly", TReportType::rtHTML, {}, HostName,
                              PinnedLocale());
    EXPECT_TRUE(ok.saved);
    EXPECT_EQ(ok.statusText, "Saved report for task \"Nightly\" to \"" + file("t.htm") + "\".");
    EXPECT_NE(ReadText(file("t.htm")).find("<h2>Task name: Nightly</h2>"), std::string::npos);
    // The subfolder "no" does not exist and WriteTaskReport creates none, so the CSV write fails
    // and its status line names no path.
    auto bad = WriteTaskReport(file("no/t.csv"), OneEntry(), "Nightly", TReportType::rtCSV, {}, HostName,
                               PinnedLocale());
    EXPECT_FALSE(bad.saved);
    EXPECT_EQ(bad.statusText, "Failed to save report for task \"Nightly\".");
}

}  // namespace
}  // namespace kv
