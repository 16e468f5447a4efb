// A results file damaged before or between runs: what no query can read is moved into a file beside
// it, the readable records after the damage are taken back, and the next cycle lands where a query
// finds it.
#include <gtest/gtest.h>

#include <filesystem>

#include "client/results/database.h"
#include "client/results/results_test_support.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

constexpr std::size_t kRec = TDBEntry::kSize;
constexpr int kRecords = 1000;
constexpr double kFirstStamp = 45352.5;  // 2024-03-01 12:00

TDataBase::Options FixedClock() {
    TDataBase::Options o;
    o.nowMs = [] { return std::int64_t{1709294400250}; };  // 2024-03-01 12:00:00.250 UTC
    o.localZone = "UTC";
    return o;
}

// Record i (from 0) of the fixture: host i % 2, one a minute, TCP upload i + 1 to tell it by.
std::string FixtureRecord(int i) {
    TDBEntry e;
    e.HostIndex = i % 2;
    e.TimeStamp = kFirstStamp + i / 1440.0;
    e.TimeStampUTC = e.TimeStamp;
    e.TPData.TCP_Upstream = i + 1;
    std::string bytes(kRec, '\0');
    e.encode(ByteSpan(reinterpret_cast<std::uint8_t*>(bytes.data()), kRec));
    return bytes;
}

std::string Fixture() {
    std::string bytes;
    for (int i = 0; i < kRecords; ++i) bytes += FixtureRecord(i);
    return bytes;
}

void PutLength(std::string& bytes, int record, std::int32_t length) {
    PutLE(ByteSpan(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()), record * kRec, length);
}

TThroughputData Cycle() {
    TThroughputData d;
    d.TCP_Upstream = 5000;
    return d;
}

std::vector<int> StoredIds(const TDataBase& db) {
    std::vector<int> ids;
    for (const auto& e : ReadEntriesInRange(db.DBPath(), db.LockPath(), -1, -1e9, 1e9, 108'000))
        ids.push_back(static_cast<int>(e.TPData.TCP_Upstream));
    return ids;
}

std::vector<fs::path> SideFiles(const TempDir& dir) {
    std::vector<fs::path> out;
    for (const auto& f : fs::directory_iterator(dir.str()))
        if (f.path().filename().string().starts_with("db.bin.damaged-")) out.push_back(f.path());
    return out;
}

struct DamageCase {
    const char* name;
    std::function<void(std::string&)> spoil;
    std::vector<int> lost;  // fixture records (from 0) set aside, whole or what is left of them
};

std::vector<DamageCase> DamageCases() {
    return {
        {"record 2's length zeroed", [](std::string& b) { PutLength(b, 1, 0); }, {1}},
        {"record 1's length zeroed", [](std::string& b) { PutLength(b, 0, 0); }, {0}},
        {"a length no reader takes in the middle of an aligned file",
         [](std::string& b) { PutLength(b, 500, -1); },
         {500}},
        {"a length that runs past the end", [](std::string& b) { PutLength(b, 700, 1'000'000); }, {700}},
        {"a record overwritten with other bytes",
         [](std::string& b) { b.replace(300 * kRec, kRec, std::string(kRec, '\xAB')); },
         {300}},
        // A stray 108 inside the damage is not taken for a record: the host index after it is nonsense.
        {"a stray record length inside the damage",
         [](std::string& b) {
             PutLength(b, 1, 0);
             PutLE(ByteSpan(reinterpret_cast<std::uint8_t*>(b.data()), b.size()), kRec + 4,
                   std::int32_t{108});
         },
         {1}},
        // Nor is a record whose time no results file can hold, or whose host the list lacks.
        {"the records after the damage unlike any stored",
         [](std::string& b) {
             PutLength(b, 1, 0);
             auto span = ByteSpan(reinterpret_cast<std::uint8_t*>(b.data()), b.size());
             PutLE(span, 2 * kRec + 8, 1e9);
             PutLE(span, 3 * kRec + 4, std::int32_t{2});
         },
         {1, 2, 3}},
        {"damage in the middle and a torn end",
         [](std::string& b) {
             PutLength(b, 10, 3);
             b.resize(b.size() - 50);
         },
         {10, kRecords - 1}},
    };
}

TEST(DataBaseRepair, DamagedRecordsAreSetAsideAndEveryOtherRecordKept) {
    for (const auto& c : DamageCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string damaged = Fixture();
        c.spoil(damaged);
        WriteFile(dir.file("db.bin"), damaged);
        const std::string index =
            "\xEF\xBB\xBF"
            "a\nb\n";
        WriteFile(dir.file("dbindex.bin"), index);
        std::vector<std::string> notices, errors;
        TDataBase db(dir.str(), FixedClock());
        db.OnNotice = [&](const std::string& t) { notices.push_back(t); };
        db.OnError = [&](const std::string& t) { errors.push_back(t); };
        ASSERT_TRUE(db.AddNewChunk(Cycle(), 0, 0, "a"));
        ASSERT_TRUE(db.AddNewChunk(Cycle(), 0, 0, "b"));

        std::vector<int> want;
        for (int i = 0; i < kRecords; ++i)
            if (std::find(c.lost.begin(), c.lost.end(), i) == c.lost.end()) want.push_back(i + 1);
        want.push_back(5000);
        want.push_back(5000);
        EXPECT_EQ(StoredIds(db), want);
        EXPECT_EQ(fs::file_size(db.DBPath()), want.size() * kRec);

        const auto sides = SideFiles(dir);
        ASSERT_EQ(sides.size(), 1u);
        std::string aside;  // of a torn end, what was left of its record
        for (int i : c.lost) aside += damaged.substr(i * kRec, kRec);
        EXPECT_EQ(ReadFile(sides[0].string()), aside);
        EXPECT_EQ(sides[0].filename(), "db.bin.damaged-20240301-120000");

        const std::size_t setAside = c.lost.size();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0], "Database repaired: " + std::to_string(setAside) + " damaged record" +
                                  (setAside == 1 ? "" : "s") + " (" + std::to_string(aside.size()) +
                                  " bytes) set aside in " + sides[0].string() + "; " +
                                  std::to_string(want.size() - 2) + " records kept");
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(ReadFile(db.IndexPath()), index);  // every record kept names a host it holds
    }
}

// The check at opening finds damage that the end of an aligned file does not show, before any cycle.
TEST(DataBaseRepair, CheckAtOpeningTakesBackRecordsNoQuerySaw) {
    TempDir dir;
    std::string damaged = Fixture();
    PutLength(damaged, 500, 0);
    WriteFile(dir.file("db.bin"), damaged);
    WriteFile(dir.file("dbindex.bin"),
              "\xEF\xBB\xBF"
              "a\nb\n");
    TDataBase db(dir.str(), FixedClock());
    int notices = 0;
    db.OnNotice = [&](const std::string&) { ++notices; };
    EXPECT_EQ(StoredIds(db).size(), 500u);  // as it was: the query stops at the damage
    db.CheckFile();
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(StoredIds(db).size(), 999u);
    db.CheckFile();
    ASSERT_TRUE(db.AddNewChunk(Cycle(), 0, 0, "a"));
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(StoredIds(db).size(), 1000u);
    EXPECT_EQ(SideFiles(dir).size(), 1u);
}

// Where the damage cannot be kept, nothing is cut and no record goes where no query reaches it.
TEST(DataBaseRepair, DamageThatCannotBeSetAsideStaysAndTheCycleIsReported) {
    TempDir dir;
    std::string damaged = Fixture();
    PutLength(damaged, 1, 0);
    WriteFile(dir.file("db.bin"), damaged);
    WriteFile(dir.file("dbindex.bin"),
              "\xEF\xBB\xBF"
              "a\nb\n");
    const std::string side = dir.file("db.bin.damaged-20240301-120000");
    fs::create_directory(side);
    for (int n = 2; n <= 100; ++n) fs::create_directory(side + "-" + std::to_string(n));
    TDataBase db(dir.str(), FixedClock());
    std::vector<std::string> notices, errors;
    db.OnNotice = [&](const std::string& t) { notices.push_back(t); };
    db.OnError = [&](const std::string& t) { errors.push_back(t); };
    EXPECT_FALSE(db.AddNewChunk(Cycle(), 0, 0, "a"));
    EXPECT_EQ(ReadFile(db.DBPath()), damaged);
    EXPECT_EQ(errors, std::vector<std::string>{"Database write error: " + db.DBPath() +
                                               ": damaged records could not be set aside"});
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].starts_with("Database damaged: 1 unreadable record in " + db.DBPath() +
                                       " could not be set aside (cannot create "))
        << notices[0];
    // Once there is room beside the file, the next cycle repairs and is stored.
    fs::remove(side);
    EXPECT_TRUE(db.AddNewChunk(Cycle(), 0, 0, "a"));
    EXPECT_EQ(StoredIds(db).size(), 1000u);
}

}  // namespace
}  // namespace kv
