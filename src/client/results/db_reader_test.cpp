/*
 * Runs ReadEntriesInRange on hex fixtures that hold odd record lengths, cut-off tails and bad
 * length fields, over block sizes that split records at every awkward point. It also tests
 * TDataBase's asynchronous query: results arrive on the thread that runs the events, and a
 * superseded, cancelled or orphaned query never delivers. Counting the process's threads shows
 * when a reader has finished and left its result queued.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "client/results/database.h"
#include "client/results/results_test_support.h"
#include "support/poll_until.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

using test::TempDir;

struct Read {
    std::string fixture;
    std::vector<double> tcpUp;  // identifies the records delivered, in order (UDP-only records: -UDP down)
};

// A record with no TCP upload is identified by its negated UDP download, so a UDP-only record with
// 7 shows as -7.
double Id(const TDBEntry& e) {
    return e.TPData.TCP_Upstream != 0 ? e.TPData.TCP_Upstream : -e.TPData.UDP_Downstream;
}

TEST(ReadEntries, OddLengthsAndBlockBoundaries) {
    const Read cases[] = {
        // 108, 60 and 120 bytes, an empty result (skipped), a record, and a cut-off tail (ignored).
        {"db_mixed.hex", {1, 2, 6, -7}},
        {"db_len0.hex", {1}},  // a length of 0 ends the reading
        {"db_len2.hex", {1}},  // and so does one below 4
    };
    // The sizes sit around the 60-, 108- and 120-byte records and the 4-byte length field, plus
    // one byte and one size far past the file. Every size must yield the same records, because
    // unparsed bytes carry over between blocks.
    const std::size_t blocks[] = {1, 3, 4, 5, 59, 60, 61, 107, 108, 109, 120, 4096, 108'000'000};
    for (const auto& c : cases) {
        TempDir dir;
        test::WriteFile(dir.file("db.bin"), test::ReadHexFixture(c.fixture));
        for (std::size_t block : blocks) {
            auto entries = ReadEntriesInRange(dir.file("db.bin"), dir.file("lock"), -1, 0, 1e6, block);
            std::vector<double> ids;
            ids.reserve(entries.size());
            for (const auto& e : entries) ids.push_back(Id(e));
            EXPECT_EQ(ids, c.tcpUp) << c.fixture << " block " << block;
        }
    }
}

TEST(ReadEntries, ShortAndLongRecordsKeepTheirOwnBytes) {
    TempDir dir;
    test::WriteFile(dir.file("db.bin"), test::ReadHexFixture("db_mixed.hex"));
    // 7 bytes is smaller than any record, so each record is put together across several reads.
    auto entries = ReadEntriesInRange(dir.file("db.bin"), dir.file("lock"), -1, 0, 1e6, 7);
    ASSERT_EQ(entries.size(), 4u);
    const TDBEntry& shortOne = entries[1];  // 60 bytes: up to the upload loss, zeros after
    EXPECT_EQ(shortOne.RecSize, 60);
    EXPECT_EQ(shortOne.HostIndex, 1);
    EXPECT_EQ(shortOne.TPData.UDP_Downstream, 5);
    EXPECT_EQ(shortOne.TPData.UDP_Loss_Up, 0.25f);
    // The UTC stamp lies at offset 100, past the 60 bytes, so the zero fill leaves it 0.
    EXPECT_EQ(shortOne.TimeStampUTC, 0);
    const TDBEntry& longOne = entries[2];  // 120 bytes: the first 108 are the record
    EXPECT_EQ(longOne.RecSize, 120);
    // Offset 100 falls within the 108 bytes that are decoded, and the 12 bytes after them are
    // skipped by advancing the full length.
    EXPECT_EQ(longOne.TimeStampUTC, 44999.75);
}

TEST(ReadEntries, RangeIsInclusiveAndHostFilters) {
    TempDir dir;
    test::WriteFile(dir.file("db.bin"), test::ReadHexFixture("db_mixed.hex"));
    struct Case {
        int host;
        double from, to;
        std::vector<double> ids;
    } cases[] = {
        {-1, 45000.5, 45001.0, {2, 6}},  // both ends included
        {-1, 45000.6, 45000.9, {}},     {0, 0, 1e6, {1, 6}}, {2, 0, 1e6, {-7}}, {5, 0, 1e6, {}},
    };
    // Host -1 means every host, and host 5 matches no record, which gives an empty result.
    for (const auto& c : cases) {
        std::vector<double> ids;
        for (const auto& e :
             ReadEntriesInRange(dir.file("db.bin"), dir.file("lock"), c.host, c.from, c.to, 50))
            ids.push_back(Id(e));
        EXPECT_EQ(ids, c.ids) << c.host << " " << c.from << " " << c.to;
    }
}

TEST(ReadEntries, MissingFileGivesNothing) {
    TempDir dir;
    // ENOENT ends the open at once with no retries, and the failed open returns an empty result.
    EXPECT_TRUE(ReadEntriesInRange(dir.file("db.bin"), dir.file("lock"), -1, 0, 1e6, 108).empty());
}

TEST(Query, DeliversOnTheOwnersThread) {
    TempDir dir;
    TDataBase db(dir.str());
    bool done = false;
    // With no db.bin the query still completes and delivers an empty vector.
    db.StartReadingEntriesInRange(
        -1, [&](const std::vector<TDBEntry>& e) { done = e.empty(); }, 0, 1e6);  // no db.bin yet
    ASSERT_TRUE(test::RunEventsUntil([&] { return done; }, 10s));

    test::WriteFile(db.DBPath(), test::ReadHexFixture("db_mixed.hex"));
    std::vector<TDBEntry> got;
    std::thread::id where;
    db.StartReadingEntriesInRange(
        0,
        [&](std::vector<TDBEntry> e) {
            got = std::move(e);
            where = std::this_thread::get_id();
        },
        0, 1e6);
    ASSERT_TRUE(test::RunEventsUntil([&] { return !got.empty(); }, 10s));
    EXPECT_EQ(got.size(), 2u);
    // RunEventsUntil runs this thread's events, and the matching thread id shows the result was
    // handed over here rather than on the reader thread.
    EXPECT_EQ(where, std::this_thread::get_id());
}

// The threads of this process.
std::size_t ThreadCount() {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// Starts a query and waits (bounded) for its reader thread to end: by then its result is queued, so what
// the test does next meets a delivery in the queue rather than a reader still at work.
void StartAndLetItQueue(TDataBase& db, TDataBase::EntriesCallback onComplete) {
    // This is counted before the query starts, so coming back to it means the query's reader
    // thread has ended.
    const std::size_t before = ThreadCount();
    db.StartReadingEntriesInRange(-1, std::move(onComplete), 0, 1e6);
    EXPECT_TRUE(test::PollUntil([&] { return ThreadCount() <= before; }, 10s, "the reader thread ended"));
}

TEST(Query, SupersededAndCancelledQueriesNeverDeliver) {
    TempDir dir;
    TDataBase db(dir.str());
    test::WriteFile(db.DBPath(), test::ReadHexFixture("db_mixed.hex"));
    int first = 0, second = 0, cancelled = 0;
    // No events run in between, so this result is still queued when the next query supersedes it.
    StartAndLetItQueue(db, [&](const std::vector<TDBEntry>&) { ++first; });
    db.StartReadingEntriesInRange(
        2, [&](const std::vector<TDBEntry>& e) { second += static_cast<int>(e.size()); }, 0, 1e6);
    ASSERT_TRUE(test::RunEventsUntil([&] { return second > 0; }, 10s));
    ASSERT_TRUE(test::RunPostedEvents());
    EXPECT_EQ(first, 0);
    // The fixture holds one record for host 2, the UDP-only -7.
    EXPECT_EQ(second, 1);

    StartAndLetItQueue(db, [&](const std::vector<TDBEntry>&) { ++cancelled; });
    // The result is already queued when the query is cancelled, and running the events afterwards
    // must still not reach the callback.
    db.CancelQuery();
    ASSERT_TRUE(test::RunPostedEvents());
    EXPECT_EQ(cancelled, 0);
}

TEST(Query, DestroyingTheDatabaseDropsThePendingResult) {
    TempDir dir;
    int delivered = 0;
    {
        TDataBase db(dir.str());
        test::WriteFile(db.DBPath(), test::ReadHexFixture("db_mixed.hex"));
        StartAndLetItQueue(db, [&](const std::vector<TDBEntry>&) { ++delivered; });
    }
    // The database was destroyed with its result queued, so running the events must not call the
    // callback.
    ASSERT_TRUE(test::RunPostedEvents());
    EXPECT_EQ(delivered, 0);
}

}  // namespace
}  // namespace kv
