/*
 * Checks what TDataBase::AddNewChunk leaves in db.bin and dbindex.bin, and how ReadEntriesInRange
 * and the host lookups read it back. A cycle becomes one record whose bytes are compared with a
 * fixed one, with clock and zone pinned through Options. A host key is normalized, and a new one
 * is added to the list file and reported through OnHostListUpdate. Further cases cover an empty
 * cycle and an outage, two instances or processes sharing one host list, and failed writes.
 */
#include "client/results/database.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "client/results/host_list.h"
#include "client/results/results_test_support.h"

namespace kv {
namespace {

using test::ReadFile;
using test::TempDir;

// Every stored field gets its own value so that the fixed record shows where each one lands.
TThroughputData Cycle(double tcpUp) {
    TThroughputData d;
    d.TCP_Upstream = tcpUp;
    d.TCP_Upstream_Ave = 1000;  // averages are never stored
    d.TCP_Downstream = 812.25;
    d.UDP_Upstream = 50.5;
    d.UDP_Downstream = 49.75;
    d.UDP_Upstream_Loss = 0.01;
    d.UDP_Downstream_Loss = 0.5;
    d.RoundTrip = 1.5;
    d.JitterDataUp = {0.25f, 0.5f, 0.75f, 1.0f};
    d.JitterDataDown = {2, 3, 4, 5};
    return d;
}

TDataBase::Options FixedClock() {
    TDataBase::Options o;
    o.nowMs = [] { return std::int64_t{1709294400250}; };  // 2024-03-01 12:00:00.250 UTC
    o.localZone = "Asia/Kolkata";                          // 17:30:00.250 there
    return o;
}

// Every stored entry in the wide stamp window; `block` goes through as the read block size.
std::vector<TDBEntry> ReadAll(const TDataBase& db, std::size_t block = 108'000'000) {
    return ReadEntriesInRange(db.DBPath(), db.LockPath(), -1, -1e9, 1e9, block);
}

TEST(DataBase, StoresOneRecordFieldByField) {
    TempDir dir;
    TDataBase db(dir.str(), FixedClock());
    ASSERT_TRUE(db.AddNewChunk(Cycle(94.5), kProtoTCPOnly, 4, "Example.net"));
    const char* golden =
        "6c00000000000000c7665b551725e64001010400000000000000000000a05740000000000062894000000000004049"
        "400000000000e048400ad7233c0000003f0000c03f0000803e0000003f0000403f0000803f0000004000004040000080"
        "400000a040721106001025e640";
    // Compared byte for byte with the fixed record; FixedClock keeps the stamps in it the same on
    // every run.
    EXPECT_EQ(test::ToHex(ReadFile(db.DBPath())), golden);
    EXPECT_EQ(ReadFile(db.IndexPath()),
              "\xEF\xBB\xBF"
              "example.net\n");

    // Decoding the fixed bytes and encoding them again must give the same bytes back.
    TDBEntry e = TDBEntry::decodePartial(
        ConstByteSpan(reinterpret_cast<const std::uint8_t*>(test::FromHex(golden).data()), TDBEntry::kSize));
    std::array<std::uint8_t, TDBEntry::kSize> again{};
    e.encode(again);
    EXPECT_EQ(test::ToHex(std::string(again.begin(), again.end())), golden);
}

// A default-built cycle is refused before anything is touched: neither file is created, the host
// is not added and no list update fires; only the error is reported.
TEST(DataBase, CycleThatMeasuredNothingStoresNothingAndSaysSo) {
    TempDir dir;
    TDataBase db(dir.str());
    int updates = 0;
    std::vector<std::string> errors;
    db.OnHostListUpdate = [&] { ++updates; };
    db.OnError = [&](const std::string& text) { errors.push_back(text); };
    EXPECT_FALSE(db.AddNewChunk(TThroughputData{}, 0, 0, "host"));
    EXPECT_FALSE(std::filesystem::exists(db.DBPath()));
    EXPECT_FALSE(std::filesystem::exists(db.IndexPath()));
    EXPECT_EQ(updates, 0);
    EXPECT_EQ(db.GetHostIndex("host"), -1);
    EXPECT_EQ(errors, std::vector<std::string>{kNothingMeasuredText});
}

// Every speed 0, yet the cycle tells of an outage: it stays in the history, as measured.
TEST(DataBase, OutageWithoutSpeedsIsStored) {
    // Each case has every speed at zero but a round trip or a loss, which is enough for the cycle
    // to be stored and read back.
    struct Case {
        const char* name;
        double roundTrip, lossUp, lossDown;
    } cases[] = {{"round trip only", 12.5, 0, 0},
                 {"UDP blocked both ways", 0, 1, 1},
                 {"UDP download lost", 0, 0, 1},
                 {"TCP only, transfers stalled", 3.25, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TDataBase db(dir.str());
        std::vector<std::string> errors;
        db.OnError = [&](const std::string& text) { errors.push_back(text); };
        TThroughputData d;
        d.RoundTrip = c.roundTrip;
        d.UDP_Upstream_Loss = c.lossUp;
        d.UDP_Downstream_Loss = c.lossDown;
        ASSERT_TRUE(db.AddNewChunk(d, kProtoUDPOnly, 0, "host"));
        EXPECT_TRUE(errors.empty());
        // Read whole, and a piece at a time (the filter then sees the record's bytes before decoding).
        ASSERT_EQ(ReadAll(db, 61).size(), 1u);
        const auto entries = ReadAll(db);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].TPData.TCP_Upstream, 0);
        EXPECT_EQ(entries[0].TPData.UDP_Downstream, 0);
        // Stored values come back as float, so they are compared at float precision; the losses
        // come back under UDP_Loss_Up and UDP_Loss_Down.
        EXPECT_FLOAT_EQ(entries[0].TPData.RoundTrip, static_cast<float>(c.roundTrip));
        EXPECT_FLOAT_EQ(entries[0].TPData.UDP_Loss_Up, static_cast<float>(c.lossUp));
        EXPECT_FLOAT_EQ(entries[0].TPData.UDP_Loss_Down, static_cast<float>(c.lossDown));
    }
}

// Stored keys are lower-cased with blanks and control characters dropped, so the first three names
// are one host and "Other\nHost" becomes "otherhost"; only the two new hosts raise an update.
TEST(DataBase, HostKeysIgnoreCaseBlanksAndControlCharacters) {
    TempDir dir;
    TDataBase db(dir.str());
    int updates = 0;
    db.OnHostListUpdate = [&] { ++updates; };
    ASSERT_TRUE(db.AddNewChunk(Cycle(1), 0, 0, "Server.Example "));
    ASSERT_TRUE(db.AddNewChunk(Cycle(2), 0, 0, "server.example"));
    ASSERT_TRUE(db.AddNewChunk(Cycle(3), 0, 0,
                               " SERVER.\x01"
                               "EXAMPLE\t"));
    ASSERT_TRUE(db.AddNewChunk(Cycle(4), 0, 0, "Other\nHost"));
    EXPECT_EQ(updates, 2);
    EXPECT_EQ(ReadFile(db.IndexPath()),
              "\xEF\xBB\xBF"
              "server.example\notherhost\n");

    auto entries = ReadAll(db);
    ASSERT_EQ(entries.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(entries[i].HostIndex, 0);
    EXPECT_EQ(entries[3].HostIndex, 1);

    // Lookup ignores case; an index outside the list, here 2 or -1, gives an empty name.
    EXPECT_EQ(db.GetHostIndex("SERVER.example"), 0);
    EXPECT_EQ(db.GetHostIndex("server.example "), -1);  // lookups trim nothing
    EXPECT_EQ(db.GetHostNameByIndex(1), "otherhost");
    EXPECT_EQ(db.GetHostNameByIndex(2), "");
    EXPECT_EQ(db.GetHostNameByIndex(-1), "");
}

// Two instances on one folder: each takes in the host the other added, so "b" has index 1 in both.
TEST(DataBase, TakesInHostsOfAnotherProcessAndReloadsAtStart) {
    TempDir dir;
    TDataBase mine(dir.str());
    TDataBase theirs(dir.str());
    ASSERT_TRUE(mine.AddNewChunk(Cycle(1), 0, 0, "a"));
    ASSERT_TRUE(theirs.AddNewChunk(Cycle(2), 0, 0, "b"));  // theirs reloads and sees "a" first
    ASSERT_TRUE(mine.AddNewChunk(Cycle(3), 0, 0, "b"));    // mine finds "b" by reloading
    EXPECT_EQ(ReadFile(mine.IndexPath()),
              "\xEF\xBB\xBF"
              "a\nb\n");
    auto entries = ReadAll(mine);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].HostIndex, 1);
    EXPECT_EQ(entries[2].HostIndex, 1);

    TDataBase later(dir.str());
    EXPECT_EQ(later.GetHostList(), (std::vector<std::string>{"a", "b"}));
}

// When the host list exists but cannot be read, the append fails before db.bin is created and the
// host is not taken in.
TEST(DataBase, UnreadableHostListIsNeverOverwritten) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("dbindex.bin"));  // exists but cannot be read as a file
    TDataBase db(dir.str());
    EXPECT_FALSE(db.AddNewChunk(Cycle(1), 0, 0, "a"));
    EXPECT_EQ(db.GetHostIndex("a"), -1);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("dbindex.bin")));
    EXPECT_FALSE(std::filesystem::exists(db.DBPath()));
}

TEST(DataBase, FailedAppendIsReported) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("db.bin"));
    TDataBase db(dir.str());
    std::vector<std::string> errors;
    db.OnError = [&](const std::string& text) { errors.push_back(text); };
    EXPECT_FALSE(db.AddNewChunk(Cycle(1), 0, 0, "a"));
    EXPECT_EQ(errors, std::vector<std::string>{"Database write error: " + db.DBPath() + ": Is a directory"});
}

TEST(DataBase, LockFileLivesBesideTheData) {
    TempDir dir;
    // The trailing slash leaves no doubled slash in the paths built from the folder.
    TDataBase db(dir.str() + "/");
    EXPECT_EQ(db.LockPath(), dir.str() + "/KorvaDBreadWrite.lock");
    EXPECT_EQ(db.DBPath(), dir.str() + "/db.bin");
    // A planted link is not followed: the append fails instead of writing through it.
    std::filesystem::create_symlink(dir.file("elsewhere"), db.LockPath());
    EXPECT_FALSE(db.AddNewChunk(Cycle(1), 0, 0, "a"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere")));
}

// Two processes append under their own hosts at once: nothing may be lost or attributed wrongly.
TEST(DataBase, TwoProcessesAppendConcurrently) {
    TempDir dir;
    constexpr int kPerProcess = 200, kHosts = 10;
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        children[p] = ::fork();
        ASSERT_GE(children[p], 0);
        // Each child appends 200 cycles over ten hosts named by its letter and leaves through
        // _exit, which runs no atexit handlers; the instance lives in an inner block so its
        // destructor runs first.
        if (children[p] == 0) {
            int failures = 0;
            {
                TDataBase db(dir.str());
                for (int i = 0; i < kPerProcess; ++i) {
                    std::string host =
                        std::string(1, static_cast<char>('a' + p)) + std::to_string(i % kHosts);
                    // The stored value encodes the writer as p * 1000 + i + 1, so process 1's
                    // cycle 13 stores 1014.
                    if (!db.AddNewChunk(Cycle(p * 1000 + i + 1), 0, 0, host)) ++failures;
                }
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    TDataBase db(dir.str());
    auto hosts = db.GetHostList();
    EXPECT_EQ(hosts.size(), 2u * kHosts);
    auto entries = ReadAll(db);
    ASSERT_EQ(entries.size(), 2u * kPerProcess);
    std::map<int, int> seen;  // value -> count
    for (const auto& e : entries) {
        // Undoes the encoding: 1014 - 1 = 1013 gives p = 1 and i = 13, so that record must name
        // host "b3".
        int value = static_cast<int>(e.TPData.TCP_Upstream) - 1;
        int p = value / 1000, i = value % 1000;
        ++seen[value];
        std::string expected = std::string(1, static_cast<char>('a' + p)) + std::to_string(i % kHosts);
        EXPECT_EQ(db.GetHostNameByIndex(e.HostIndex), expected) << value;
    }
    // 400 distinct values in 400 entries: no cycle lost or stored twice.
    EXPECT_EQ(seen.size(), 2u * kPerProcess);
}

}  // namespace
}  // namespace kv
