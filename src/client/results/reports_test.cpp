/*
 * Tests the report writers on fixed records and a pinned locale, comparing HTML and CSV output
 * with testdata files. It also checks time-kind conversion, column captions, zone display texts
 * and the zone clock against the one-instant conversion. Further cases cover whole-or-nothing file
 * writing, row order in reports big enough to be formatted on several threads, and a write that
 * fails part way.
 */
#include "client/results/reports.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "client/results/date_time.h"
#include "client/results/results_test_support.h"
#include "client/results/time_zones.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

using test::TempDir;

// Fixed separators, the C locale, a fixed pattern and a fixed zone, so the output does not depend
// on the machine's system locale.
ReportLocale PinnedLocale() {
    ReportLocale r;
    r.numbers = {".", ",", {}};
    r.locale = QLocale::c();
    r.dateTimeFormat = "dd/MM/yyyy HH:mm:ss";
    r.localZone = QTimeZone("America/New_York");
    return r;
}

// Treats the given fields as a UTC wall reading, so the double reads back exactly as written.
double At(int y, int mo, int d, int h, int mi, int s) {
    return ToDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC));
}

TDBEntry Entry(int host, double local, double utc) {
    TDBEntry e;
    e.HostIndex = host;
    e.TimeStamp = local;
    e.TimeStampUTC = utc;
    return e;
}

// Four cycles in New York in March (UTC-5): a full one, a TCP-only one from a host whose name needs
// escaping, one whose UDP download failed, and one from a host index the list lacks, a day later.
std::vector<TDBEntry> Entries() {
    // tcpOnly comes ten seconds after the 11:00 boundary, so splitting by hour starts a new table
    // between these first two records.
    TDBEntry full = Entry(0, At(2024, 3, 1, 10, 59, 30), At(2024, 3, 1, 15, 59, 30));
    full.TPData = {942.7, 1234.56, 95.25, 94.0, 0.0123f, 0.0f, 12.345f, {0.5f, 1, 2, 3}, {0.25f, 1, 2, 3}};
    TDBEntry tcpOnly = Entry(1, At(2024, 3, 1, 11, 0, 10), At(2024, 3, 1, 16, 0, 10));
    tcpOnly.ProtoIndex = kProtoTCPOnly;
    tcpOnly.TPData.TCP_Upstream = 10;
    tcpOnly.TPData.TCP_Downstream = 20.05;
    tcpOnly.TPData.RoundTrip = 3.5f;
    // With a 0 UTC stamp, the report derives 16:30 UTC from the New York rules.
    TDBEntry udpFailed = Entry(0, At(2024, 3, 1, 11, 30, 0), 0);  // no UTC stamp: derived from local
    udpFailed.TPData.TCP_Upstream = 5;
    udpFailed.TPData.UDP_Upstream = 4;
    udpFailed.TPData.UDP_Loss_Down = 1.0f;
    udpFailed.TPData.JitterUp.Method_RFC3550 = 0.75f;
    TDBEntry unknownHost = Entry(7, At(2024, 3, 2, 11, 5, 0), At(2024, 3, 2, 16, 5, 0));
    unknownHost.TPData.UDP_Downstream = 1;
    return {full, tcpOnly, udpFailed, unknownHost};
}

std::string HostName(int index) {
    // Index 1 holds characters that HTML must escape and CSV must quote. Every other index, such
    // as 7, gives "".
    const char* hosts[] = {"alpha.example", "<b>\"x\",&co</b>"};
    return index >= 0 && index < 2 ? hosts[index] : "";
}

// Compares with a file of testdata; KV_UPDATE_GOLDEN=1 rewrites the file instead.
void ExpectGolden(const std::string& name, const std::string& text) {
    // When the variable is set, the file is rewritten first, so the comparison always passes in
    // that run.
    if (std::getenv("KV_UPDATE_GOLDEN")) test::WriteFile(test::TestDataPath(name), text);
    EXPECT_EQ(text, test::ReadFile(test::TestDataPath(name))) << name;
}

TEST(Reports, HtmlSplitByHour) {
    HtmlReportOptions o;
    o.split = true;
    // The angle brackets check that the subtitle is escaped.
    o.subtitle = "Task name: <night>";
    o.kind = ttLocal;
    ExpectGolden("report_split.htm", BuildHTMLReport(Entries(), o, HostName, PinnedLocale()));
}

TEST(Reports, HtmlOneTableInAZoneDark) {
    HtmlReportOptions o;
    o.dark = true;
    o.unitIndex = 0;
    o.kind = ttTimzeZone;
    o.zoneIndex = FindTimeZoneIndex("Asia/Kolkata");
    ASSERT_GE(o.zoneIndex, 0);
    ExpectGolden("report_zone_dark.htm", BuildHTMLReport(Entries(), o, HostName, PinnedLocale()));
}

// The other two looks a reader sees: the light style in one table and the dark style split by hour.
TEST(Reports, HtmlEveryStyleAndSplit) {
    struct Case {
        const char* golden;
        bool dark, split;
    } cases[] = {{"report_one_light.htm", false, false}, {"report_split_dark.htm", true, true}};
    for (const auto& c : cases) {
        HtmlReportOptions o;
        o.dark = c.dark;
        o.split = c.split;
        o.kind = ttUTC;
        ExpectGolden(c.golden, BuildHTMLReport(Entries(), o, HostName, PinnedLocale()));
    }
}

TEST(Reports, CsvInUtcAndInAZone) {
    ExpectGolden("report_utc.csv", BuildCSVReport(Entries(), 1, ttUTC, 0, HostName, PinnedLocale()));
    int kolkata = FindTimeZoneIndex("Asia/Kolkata");
    std::string zoned = BuildCSVReport(Entries(), 2, ttTimzeZone, kolkata, HostName, PinnedLocale());
    EXPECT_EQ(zoned.substr(0, zoned.find(",TCP")), "\xEF\xBB\xBF#,Hostname,Time (Asia/Kolkata)");
    // 15:59:30 UTC plus 5:30 is 21:29:30 in Kolkata.
    EXPECT_NE(zoned.find("\n1,alpha.example,\"01/03/2024 21:29:30\",\"942,700\""), std::string::npos);
}

TEST(Reports, SplitComparesOnlyTheHour) {
    // 10:05 on two following days stays one table; 10:59 then 11:00 makes two.
    auto tables = [](std::vector<TDBEntry> entries) {
        // Gives every row a measured value.
        for (auto& e : entries) e.TPData.TCP_Upstream = 1;
        HtmlReportOptions o;
        o.split = true;
        std::string html = BuildHTMLReport(entries, o, HostName, PinnedLocale());
        int n = 0;
        for (std::size_t p = html.find("<table>"); p != std::string::npos; p = html.find("<table>", p + 1))
            ++n;
        return n;
    };
    // The same hour on two days is not a change of hour.
    EXPECT_EQ(tables({Entry(0, At(2024, 3, 1, 10, 5, 0), 0), Entry(0, At(2024, 3, 2, 10, 5, 0), 0)}), 1);
    EXPECT_EQ(tables({Entry(0, At(2024, 3, 1, 10, 59, 0), 0), Entry(0, At(2024, 3, 1, 11, 0, 0), 0)}), 2);
}

TEST(Reports, TimeKindsAndCaptions) {
    const QTimeZone ny("America/New_York");
    const int kolkata = FindTimeZoneIndex("Asia/Kolkata");
    const double local = At(2024, 7, 1, 8, 0, 0), utc = At(2024, 7, 1, 12, 0, 0);
    EXPECT_EQ(ConvertEntryTime(ttLocal, kolkata, local, utc, ny), local);
    EXPECT_EQ(ConvertEntryTime(ttUTC, kolkata, local, utc, ny), utc);
    // Derived from the local stamp: 08:00 plus 4 hours in New York summer time.
    EXPECT_EQ(ConvertEntryTime(ttUTC, kolkata, local, 0, ny), utc);  // summer time: UTC-4
    // 12:00 UTC plus 5:30 gives 17:30.
    EXPECT_EQ(ConvertEntryTime(ttTimzeZone, kolkata, local, utc, ny), At(2024, 7, 1, 17, 30, 0));

    EXPECT_EQ(GetTimeColumnCaption(ttLocal, 0), "Time (Local)");
    EXPECT_EQ(GetTimeColumnCaption(ttUTC, 0), "Time (UTC)");
    // The underscore of the zone id shows as a blank.
    EXPECT_EQ(GetTimeColumnCaption(ttTimzeZone, FindTimeZoneIndex("America/St_Johns")),
              "Time\n(America/St Johns)");
}

// Every 17 minutes and a few milliseconds of a year, across each daylight-saving change of these zones.
TEST(TimeZones, ZoneClockReadsAsEachInstantAlone) {
    for (const char* id : {"America/New_York", "Asia/Kolkata", "America/St_Johns", "Australia/Lord_Howe",
                           "Europe/London", "UTC"}) {
        SCOPED_TRACE(id);
        const int index = FindTimeZoneIndex(id);
        ASSERT_GE(index, 0);
        ZoneClock clock(index);
        const double start = At(2024, 1, 1, 0, 0, 0);
        // 366 × 24 × 60 / 17 gives 31,002 steps. The added step % 1000 milliseconds keep instants
        // off whole minutes.
        for (int step = 0; step < 366 * 24 * 60 / 17; ++step) {
            // A step in milliseconds divided by 86,400,000 gives the fraction of a day the double
            // counts in.
            const double utc = start + (step * 17 * 60'000.0 + step % 1000) / 86'400'000.0;
            ASSERT_EQ(clock.toZone(utc), UTCToTimeZone(index, utc)) << step;
        }
    }
    ZoneClock none(-1);
    // Index -1 leaves the time unchanged.
    EXPECT_EQ(none.toZone(45000.5), 45000.5);
}

TEST(TimeZones, DisplayTextsUseTheStandardOffset) {
    struct Case {
        const char* id;
        const char* text;
    } cases[] = {
        {"America/New_York", "America/New York (UTC-05:00)"},
        {"Asia/Kolkata", "Asia/Kolkata (UTC+05:30)"},
        {"America/St_Johns", "America/St Johns (UTC-03:30)"},
        {"UTC", "UTC (UTC+00:00)"},
    };
    auto names = GetTimeZoneNames();
    for (const auto& c : cases) {
        int index = FindTimeZoneIndex(c.id);
        ASSERT_GE(index, 0) << c.id;
        EXPECT_EQ(names[static_cast<std::size_t>(index)], c.text);
    }
    EXPECT_EQ(GetTimeZoneDisplayName(DefaultTimeZoneIndex()), "America/New York");
    EXPECT_EQ(GetTimeZoneDisplayName(-1), "");
    // -12,600 seconds is 3 hours 30 minutes west.
    EXPECT_EQ(FormatTimeZoneText("X", -(3 * 3600 + 30 * 60)), "X (UTC-03:30)");
}

TEST(Reports, WritesWholeFilesOrNone) {
    TempDir dir;
    const std::string html = dir.file("r.htm"), csv = dir.file("r.csv");
    EXPECT_EQ(WriteHTMLReport(html, Entries(), {}, HostName, PinnedLocale()), 0);
    EXPECT_EQ(WriteCSVReport(csv, Entries(), 1, ttLocal, 0, HostName, PinnedLocale()), "");
    EXPECT_EQ(test::ReadFile(html).substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(test::ReadFile(csv).substr(0, 3), "\xEF\xBB\xBF");
    int files = 0;
    for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(dir.str())) ++files;
    // Only the two reports remain in the directory, so the writer left no second file behind.
    EXPECT_EQ(files, 2);  // no temporary left behind

    // The directory does not exist, so both writers must report failure.
    EXPECT_EQ(WriteHTMLReport(dir.file("missing/r.htm"), Entries(), {}, HostName, PinnedLocale()), -1);
    EXPECT_NE(WriteCSVReport(dir.file("missing/r.csv"), Entries(), 1, ttLocal, 0, HostName, PinnedLocale()),
              "");
}

// A minute apart from midnight on, so that with Split on every 60 rows start a table, tables straddle
// the chunks that are formatted on several threads, and each row is told from the others.
std::vector<TDBEntry> ManyEntries(int count) {
    std::vector<TDBEntry> entries;
    const double start = At(2024, 3, 1, 0, 0, 0);
    for (int i = 0; i < count; ++i) {
        // i / 1440 of a day is i minutes. The host alternates between 0 and 1, so every other row
        // has a quoted host.
        TDBEntry e = Entry(i % 2, start + i / 1440.0, 0);
        e.TPData.TCP_Upstream = i;
        e.TPData.UDP_Downstream = i % 3;
        e.TPData.UDP_Loss_Down = (i % 5) / 10.0f;
        entries.push_back(e);
    }
    return entries;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Reports, ManyRowsComeOutInOrder) {
    // 20,000 rows is more than one 8,192-row chunk: (20,000 + 8,191) / 8,192 gives 3 chunks, so
    // the threaded path runs.
    const auto entries = ManyEntries(20'000);
    const auto csv = Lines(BuildCSVReport(entries, 1, ttLocal, 0, HostName, PinnedLocale()));
    // One line per record plus the header.
    ASSERT_EQ(csv.size(), entries.size() + 1);
    for (std::size_t i = 0; i < entries.size(); i += 97) {  // each row reads as it does on its own
        // A one-row report is formatted on the calling thread alone. Dropping its row number "1"
        // lets the threaded row be compared with it.
        auto alone = Lines(BuildCSVReport({entries[i]}, 1, ttLocal, 0, HostName, PinnedLocale()))[1];
        EXPECT_EQ(csv[i + 1], std::to_string(i + 1) + alone.substr(1)) << i;
    }

    HtmlReportOptions o;
    o.split = true;
    const std::string html = BuildHTMLReport(entries, o, HostName, PinnedLocale());
    std::vector<std::string> headings, numbers;
    // Collects each table heading and the first cell (the row number) of each data row.
    for (std::size_t p = html.find("<h2>"); p != std::string::npos; p = html.find("<h2>", p + 1))
        headings.push_back(html.substr(p + 4, html.find("</h2>", p) - p - 4));
    for (std::size_t p = html.find("<tr>\n<td>"); p != std::string::npos; p = html.find("<tr>\n<td>", p + 1))
        numbers.push_back(html.substr(p + 9, html.find("</td>", p) - p - 9));
    ASSERT_EQ(numbers.size(), entries.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], std::to_string(i + 1));
    // 20,000 minutes split into hours gives (20,000 + 59) / 60 = 334 tables; the last one ends at
    // row 19,999.
    ASSERT_EQ(headings.size(), (entries.size() + 59) / 60);
    auto timeText = [&](std::size_t i) {
        return FromDateTime(entries[i].TimeStamp).toString("dd/MM/yyyy HH:mm:ss").toStdString();
    };
    for (std::size_t t = 0; t < headings.size(); ++t)
        EXPECT_EQ(headings[t],
                  timeText(t * 60) + " - " + timeText(std::min(t * 60 + 59, entries.size() - 1)));
    // The document must close its last table and itself after the final chunk.
    EXPECT_EQ(html.substr(html.size() - 25), "</table>\n</body>\n</html>\n");

    TempDir dir;  // the file holds what the text holds
    ASSERT_EQ(WriteHTMLReport(dir.file("r.htm"), entries, o, HostName, PinnedLocale()), 0);
    EXPECT_TRUE(test::ReadFile(dir.file("r.htm")) == html);
}

// A report written in pieces that fails part way (here: the file size limit) leaves no file behind.
TEST(Reports, AFailedWriteLeavesNothing) {
    TempDir dir;
    const auto entries = ManyEntries(30'000);  // several MB in either form
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, exceeding the limit makes the write fail instead of ending the test
    // process.
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // 1 MB, less than either report of 30,000 rows.
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const int html = WriteHTMLReport(dir.file("r.htm"), entries, {}, HostName, PinnedLocale());
    const std::string csv =
        WriteCSVReport(dir.file("r.csv"), entries, 1, ttLocal, 0, HostName, PinnedLocale());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(html, -1);
    EXPECT_NE(csv.find("Cannot write"), std::string::npos) << csv;
    // Neither a partial report nor a temporary file remains.
    EXPECT_TRUE(std::filesystem::is_empty(dir.str()));
}

}  // namespace
}  // namespace kv
