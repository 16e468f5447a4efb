// The results files when something else has been at them: a torn last record moved aside, a lock held
// elsewhere, links planted in place of the files, a folder that cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "client/results/database.h"
#include "client/results/db_tail.h"
#include "client/results/lock_file.h"
#include "client/results/results_test_support.h"
#include "common/unique_fd.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Builds a cycle told apart by its TCP upload, the value read back as TPData.TCP_Upstream; the UDP
// download is the same in every one.
TThroughputData Cycle(double tcpUp) {
    TThroughputData d;
    d.TCP_Upstream = tcpUp;
    d.UDP_Downstream = 10;
    return d;
}

// Reads every stored entry: the stamp window from -1e9 to 1e9 takes in any time these tests write,
// and 108'000 goes through as the block size.
std::vector<TDBEntry> ReadAll(const TDataBase& db) {
    return ReadEntriesInRange(db.DBPath(), db.LockPath(), -1, -1e9, 1e9, 108'000);
}

// A record of `len` bytes whose length field says `declared`.
std::string Record(std::int32_t declared, std::size_t len) {
    std::string r(len, '\x11');
    // Writes `declared` into the first four bytes, low byte first, or into fewer when len is under
    // four; every other byte stays 0x11.
    for (std::size_t i = 0; i < 4 && i < len; ++i) r[i] = static_cast<char>((declared >> (8 * i)) & 0xFF);
    return r;
}

// EndOfWholeRecords follows the length fields from offset 0 and returns where the last record it
// can take ends. In the last case 108 + 60 = 168, and the next record declares 156 but has only 48
// bytes, so the end is 168 although the 216-byte file is two 108s long; a length of zero or one
// past the file also stops the walk.
TEST(DataBaseTail, EndOfWholeRecords) {
    const std::string whole = Record(108, 108);
    struct Case {
        const char* name;
        std::string bytes;
        off_t end;
    } cases[] = {
        {"empty", "", 0},
        {"three records", whole + whole + whole, 324},
        {"torn last record", whole + whole + whole.substr(0, 50), 216},
        {"two bytes of a length", whole + std::string("\x6c\x00", 2), 108},
        {"short and long records", Record(60, 60) + Record(120, 120) + whole, 288},
        {"long record cut off", Record(120, 120) + Record(120, 100), 120},
        {"length zero", whole + Record(0, 108), 108},
        {"length beyond any record", whole + Record(200'000'000, 108), 108},
        {"a multiple of 108 that is not whole records", whole + Record(60, 60) + Record(156, 48), 168},
    };
    for (const auto& c : cases) {
        TempDir dir;
        WriteFile(dir.file("db.bin"), c.bytes);
        const UniqueFd fd(::open(dir.file("db.bin").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        EXPECT_EQ(EndOfWholeRecords(fd.get(), static_cast<off_t>(c.bytes.size())), c.end) << c.name;
    }
}

TEST(DataBaseTail, TornTailIsMovedAsideOnceAndNoLaterCycleIsLost) {
    struct Case {
        const char* name;
        std::string tail;
    } cases[] = {
        {"half a record", Record(108, 50)},
        {"three bytes", std::string("\x6c\x00\x00", 3)},
        {"a length no reader takes", Record(0, 108)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> notices, errors;
        {
            // Three cycles are stored and this instance is gone before the tail is added, so the
            // damage is there before the next instance writes anything.
            TDataBase db(dir.str());
            for (int i = 1; i <= 3; ++i) ASSERT_TRUE(db.AddNewChunk(Cycle(i), 0, 0, "host"));
        }
        WriteFile(dir.file("db.bin"), ReadFile(dir.file("db.bin")) + c.tail);  // as a crash leaves it
        TDataBase db(dir.str());
        db.OnNotice = [&](const std::string& t) { notices.push_back(t); };
        db.OnError = [&](const std::string& t) { errors.push_back(t); };
        ASSERT_TRUE(db.AddNewChunk(Cycle(4), 0, 0, "host"));
        ASSERT_TRUE(db.AddNewChunk(Cycle(5), 0, 0, "host"));
        // Two appends yet one side file: the second append finds only whole records and moves
        // nothing.
        std::vector<fs::path> sides;
        for (const auto& f : fs::directory_iterator(dir.str()))
            if (f.path().filename().string().starts_with("db.bin.damaged-")) sides.push_back(f.path());
        ASSERT_EQ(sides.size(), 1u);
        EXPECT_EQ(ReadFile(sides[0].string()), c.tail);
        ASSERT_EQ(notices.size(), 1u);
        // Even a three-byte tail counts as one damaged record, and only the three whole records
        // before it are counted as kept.
        EXPECT_EQ(notices[0], "Database repaired: 1 damaged record (" + std::to_string(c.tail.size()) +
                                  " bytes) set aside in " + sides[0].string() + "; 3 records kept");
        EXPECT_TRUE(errors.empty());
        // The tail is cut away before cycles 4 and 5 are appended, so the file is five records
        // long and reads back in order 1 to 5.
        EXPECT_EQ(fs::file_size(db.DBPath()), 5u * TDBEntry::kSize);
        const auto entries = ReadAll(db);
        ASSERT_EQ(entries.size(), 5u);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(entries[i].TPData.TCP_Upstream, i + 1);
    }
}

// Sixty- and 120-byte records chain to the end of the file, so nothing counts as torn: no notice
// is raised and the new record goes after the 180 bytes already there.
TEST(DataBaseTail, RecordsOfOtherLengthsAreLeftAlone) {
    TempDir dir;
    WriteFile(dir.file("db.bin"), Record(60, 60) + Record(120, 120));
    TDataBase db(dir.str());
    int notices = 0;
    db.OnNotice = [&](const std::string&) { ++notices; };
    ASSERT_TRUE(db.AddNewChunk(Cycle(1), 0, 0, "host"));
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(fs::file_size(db.DBPath()), 60u + 120u + TDBEntry::kSize);
}

// Each way the files can be out of reach: the cycle is not stored, and says so, and nothing outside the
// folder is written.
TEST(DataBaseLock, EveryCycleNotStoredIsReported) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> spoil;
        const char* failedFile;   // named in the error
        std::string cause;        // after it; "LOCK" stands for the lock file's path
        std::string folder = "";  // below the temporary folder; "" is the folder itself
    } cases[] = {
        {"lock file a link",
         [](const TempDir& d) { fs::create_symlink(d.file("target"), d.file("KorvaDBreadWrite.lock")); },
         "dbindex.bin", "cannot lock LOCK (Too many levels of symbolic links)"},
        {"db.bin a link", [](const TempDir& d) { fs::create_symlink(d.file("target"), d.file("db.bin")); },
         "db.bin", "Too many levels of symbolic links"},
        {"dbindex.bin a link",
         [](const TempDir& d) {
             WriteFile(d.file("target"), "\xEF\xBB\xBFhost\n");
             fs::create_symlink(d.file("target"), d.file("dbindex.bin"));
         },
         "dbindex.bin", "Too many levels of symbolic links"},
        {"a file where the folder should be", [](const TempDir& d) { WriteFile(d.file("sub"), "x"); },
         "dbindex.bin", "cannot lock LOCK (Not a directory)", "sub"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.spoil(dir);
        // Contents of the target before any append, compared at the end to show that nothing was
        // written outside the folder.
        const std::string target = ReadFile(dir.file("target"));
        // In the last case the folder is "sub", a plain file, so the lock file's path runs through
        // something that is not a directory.
        TDataBase db(c.folder.empty() ? dir.str() : dir.file(c.folder));
        std::vector<std::string> errors;
        db.OnError = [&](const std::string& t) { errors.push_back(t); };
        // Both appends fail and each adds its own error, not only the first.
        for (int i = 1; i <= 2; ++i) EXPECT_FALSE(db.AddNewChunk(Cycle(i), 0, 0, "host"));
        ASSERT_EQ(errors.size(), 2u);
        std::string cause = c.cause;
        if (const auto at = cause.find("LOCK"); at != std::string::npos) cause.replace(at, 4, db.LockPath());
        EXPECT_EQ(errors[0], "Database write error: " + (c.folder.empty() ? dir.str() : dir.file(c.folder)) +
                                 "/" + c.failedFile + ": " + cause);
        EXPECT_EQ(ReadFile(dir.file("target")), target);
    }
}

TEST(DataBaseLock, LockHeldElsewhereLosesTheCycleWithAMessage) {
    TempDir dir;
    TDataBase db(dir.str());
    ASSERT_TRUE(db.AddNewChunk(Cycle(1), 0, 0, "host"));
    std::vector<std::string> errors;
    db.OnError = [&](const std::string& t) { errors.push_back(t); };
    {
        // Another holder takes the lock exclusively until the block ends, so the append below is
        // refused.
        auto other = LockFile::Acquire(db.LockPath(), LockFile::Mode::Exclusive, 1, 0);
        ASSERT_TRUE(other);
        EXPECT_FALSE(db.AddNewChunk(Cycle(2), 0, 0, "host"));
        // A query still reads what the file holds.
        EXPECT_EQ(ReadAll(db).size(), 1u);
    }
    // The refused cycle is reported once, naming db.bin and the lock file; once the lock is
    // released the next cycle is stored, making two records.
    EXPECT_EQ(errors, std::vector<std::string>{"Database write error: " + db.DBPath() +
                                               ": another program holds the lock " + db.LockPath()});
    EXPECT_TRUE(db.AddNewChunk(Cycle(3), 0, 0, "host"));
    EXPECT_EQ(ReadAll(db).size(), 2u);
}

TEST(DataBaseLock, QueryReadsThroughAnUnusableLockButNeverThroughALinkedFile) {
    TempDir dir;
    TDataBase db(dir.str());
    ASSERT_TRUE(db.AddNewChunk(Cycle(1), 0, 0, "host"));
    fs::create_symlink(dir.file("nowhere"), dir.file("other.lock"));
    // A lock path that is a link to nothing does not stop the read, which still returns the one
    // record.
    EXPECT_EQ(ReadEntriesInRange(db.DBPath(), dir.file("other.lock"), -1, -1e9, 1e9, 108).size(), 1u);
    fs::rename(db.DBPath(), dir.file("real.bin"));
    // db.bin is now a link to the real file, and the read returns nothing rather than following
    // it.
    fs::create_symlink(dir.file("real.bin"), db.DBPath());
    EXPECT_TRUE(ReadAll(db).empty());
}

}  // namespace
}  // namespace kv
