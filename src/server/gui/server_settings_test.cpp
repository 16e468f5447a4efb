/*
 * Tests the settings functions in two groups. A table feeds texts to ParseServerSettingsJson, and
 * each row gives whether an object results, the expected settings and the keys dropped. Fixture
 * tests work in a per-test folder under the temporary directory. They cover loading and its
 * reported problems, the size and file-type limits, atomic saving past links, a full disk and the
 * data-folder path.
 */
#include "server/gui/server_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/small_disk.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

struct ParseCase {
    const char* name;
    std::string text;
    // False rows expect std::nullopt, and then expected is not compared.
    bool gives;  // an object
    TServerProgSettings expected;
    // Empty by default, so rows without wrong-typed values omit it.
    std::vector<std::string> dropped = {};
};

// Builds expected settings in the order port, noSleep, maxClients.
TServerProgSettings Make(std::int32_t port, bool noSleep, std::int32_t maxClients) {
    TServerProgSettings s;
    s.FPort = port;
    s.FNoSleep = noSleep;
    s.FMaxClients = maxClients;
    return s;
}

TEST(ServerSettings, ParseTable) {
    const TServerProgSettings defaults;
    // Rows cover clamping at both ends of each range, rounding, wrong types beside good values,
    // unknown keys, the mark, and texts that are no object. Make uses 32500 and 5 where a row
    // leaves the defaults.
    const ParseCase cases[] = {
        {"empty object", "{}", true, defaults},
        {"port only", R"({"port":4000})", true, Make(4000, true, 5)},
        {"all keys", R"({"port":27100,"noSleep":false,"maxClients":10})", true, Make(27100, false, 10)},
        {"port above range", R"({"port":70000})", true, Make(65500, true, 5)},
        {"port below range", R"({"port":0,"maxClients":-3})", true, Make(1, true, 1)},
        {"clients above range", R"({"maxClients":51})", true, Make(32500, true, 50)},
        {"huge numbers", R"({"port":18446744073709551615,"maxClients":-9223372036854775808})", true,
         Make(65500, true, 1)},
        {"fraction rounds", R"({"port":4000.6,"maxClients":2.4})", true, Make(4001, true, 2)},
        {"wrong types keep defaults",
         R"({"port":"4000","noSleep":1,"maxClients":null})",
         true,
         defaults,
         {"port", "noSleep", "maxClients"}},
        {"wrong type beside good one",
         R"({"port":[1],"noSleep":false})",
         true,
         Make(32500, false, 5),
         {"port"}},
        {"unknown keys ignored", R"({"other":1,"port":5})", true, Make(5, true, 5)},
        {"byte-order mark", "\xEF\xBB\xBF{\"port\":1234}", true, Make(1234, true, 5)},
        {"empty text", "", false, defaults},
        {"blank text", "  \n", false, defaults},
        {"null", "null", false, defaults},
        {"array", "[1,2]", false, defaults},
        {"number", "32500", false, defaults},
        {"invalid JSON", "{port:", false, defaults},
        {"trailing garbage", R"({"port":1} x)", false, defaults},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> dropped;
        const auto parsed = ParseServerSettingsJson(c.text, &dropped);
        // ASSERT stops before *parsed is compared when presence differs.
        ASSERT_EQ(parsed.has_value(), c.gives);
        if (parsed) {
            EXPECT_EQ(*parsed, c.expected);
        }
        // Checked on every row, so the no-object rows must leave dropped empty.
        EXPECT_EQ(dropped, c.dropped);
    }
}

TEST(ServerSettings, JsonHasKeysInDeclarationOrder) {
    // The exact string checks key order and the absence of whitespace.
    EXPECT_EQ(ServerSettingsToJson(TServerProgSettings{}), R"({"port":32500,"noSleep":true,"maxClients":5})");
}

class ServerSettingsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // Naming the folder by pid and test name keeps concurrent runs and tests apart. remove_all
        // clears leftovers of an earlier run.
        dir_ = fs::temp_directory_path() / ("kv_settings_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / kServerSettingsFileName).string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Binary mode writes the bytes exactly, with no newline translation.
    void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
    std::string Read() {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path dir_;
    std::string path_;
};

TEST_F(ServerSettingsFile, MissingOrBrokenFileGivesDefaults) {
    // No file exists yet here.
    EXPECT_EQ(LoadServerSettingsFile(path_), TServerProgSettings{});
    Write("{\"port\":");
    EXPECT_EQ(LoadServerSettingsFile(path_), TServerProgSettings{});
    Write("null");
    EXPECT_EQ(LoadServerSettingsFile(path_), TServerProgSettings{});
    fs::remove(path_);
    // A folder in the file's place is refused, yet still gives the defaults.
    fs::create_directory(path_);  // a folder in the file's place cannot be read
    EXPECT_EQ(LoadServerSettingsFile(path_), TServerProgSettings{});
}

// Defaults that replace a file the user has are said, and so is each value dropped; a first start (no
// file, or nothing in it) says nothing.
TEST_F(ServerSettingsFile, AnUnusableFileOrValueIsSaidAndAFirstStartIsNot) {
    const std::string unusable = SettingsFileProblemText(path_);
    const struct {
        // nullptr stands for no file at all.
        const char* text;  // none: no file
        std::vector<std::string> said;
    } cases[] = {
        {nullptr, {}},
        {"", {}},
        {"\xEF\xBB\xBF null \n", {}},
        {"{\"port\":", {unusable}},
        {"[1,2]", {unusable}},
        {"port=80", {unusable}},
        {"{\"port\":2000}", {}},
        {"{\"port\":\"2000\",\"maxClients\":[3]}",
         {DroppedSettingText(path_, "port", "32500"), DroppedSettingText(path_, "maxClients", "5")}},
        {"{\"noSleep\":\"no\"}", {DroppedSettingText(path_, "noSleep", "true")}},
    };
    for (const auto& c : cases) {
        // Each case starts from no file, so an earlier case cannot leak into it.
        fs::remove(path_);
        if (c.text != nullptr) Write(c.text);
        std::vector<std::string> problems;
        LoadServerSettingsFile(path_, &problems);
        // The streamed text names the failing case.
        EXPECT_EQ(problems, c.said) << (c.text != nullptr ? c.text : "no file");
    }
    fs::remove(path_);
    fs::create_directory(path_);
    std::vector<std::string> problems;
    LoadServerSettingsFile(path_, &problems);
    // Unlike a missing file, a folder is reported.
    EXPECT_EQ(problems, std::vector<std::string>{unusable});
}

// Only a regular file of at most 64 KiB is read: a FIFO in its place hung the window before it showed,
// and a link to /dev/zero was read until memory ran out.
TEST_F(ServerSettingsFile, OnlyASmallRegularFileIsRead) {
    const std::string unusable = SettingsFileProblemText(path_);
    // Every load must still give the defaults, and only the reported problems differ.
    const auto load = [&] {
        std::vector<std::string> problems;
        const TServerProgSettings settings = LoadServerSettingsFile(path_, &problems);
        EXPECT_EQ(settings, TServerProgSettings{});
        return problems;
    };
    // A FIFO with no writer takes the file's place.
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    EXPECT_EQ(load(), std::vector<std::string>{unusable}) << "a FIFO";
    fs::remove(path_);
    // A link to an endless device; only the size cap can stop this read.
    fs::create_symlink("/dev/zero", path_);
    EXPECT_EQ(load(), std::vector<std::string>{unusable}) << "a link to /dev/zero";
    fs::remove(path_);
    // A valid object padded past the limit.
    Write("{\"port\":2000}" + std::string(kMaxServerSettingsBytes, ' '));
    // 13 bytes of JSON plus 65536 spaces is 65549 bytes, past the limit.
    EXPECT_EQ(load(), std::vector<std::string>{unusable}) << "too large";
    // At the limit it is still read.
    Write("{\"port\":2000}" + std::string(kMaxServerSettingsBytes - 13, ' '));
    std::vector<std::string> problems;
    // 13 + (65536 - 13) is exactly 65536 bytes, which is still read.
    EXPECT_EQ(LoadServerSettingsFile(path_, &problems).FPort, 2000);
    EXPECT_TRUE(problems.empty());
}

TEST_F(ServerSettingsFile, SaveWritesBomJsonAndReadsBack) {
    const TServerProgSettings stored = Make(40000, false, 12);
    SaveServerSettingsFile(path_, stored);
    EXPECT_EQ(Read(), "\xEF\xBB\xBF{\"port\":40000,\"noSleep\":false,\"maxClients\":12}");
    EXPECT_EQ(LoadServerSettingsFile(path_), stored);
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only the file itself is left: the temporary one was renamed over it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(ServerSettingsFile, SaveReplacesFileAndNeverWritesThroughALink) {
    const fs::path target = dir_ / "elsewhere.txt";
    std::ofstream(target) << "keep";
    // The settings path is a link to another file.
    fs::create_symlink(target, path_);
    SaveServerSettingsFile(path_, Make(2000, true, 3));
    // The rename replaces the link itself, so the target keeps its "keep".
    EXPECT_FALSE(fs::is_symlink(path_));
    EXPECT_EQ(LoadServerSettingsFile(path_), Make(2000, true, 3));
    std::ifstream in(target);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "keep");
}

TEST_F(ServerSettingsFile, SaveIntoMissingFolderThrowsAndLeavesNothing) {
    const std::string path = (dir_ / "missing" / kServerSettingsFileName).string();
    EXPECT_THROW(SaveServerSettingsFile(path, TServerProgSettings{}), std::runtime_error);
    // A save never creates the missing folder.
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(ServerSettingsFile, AFullDiskKeepsTheSavedFileAndNamesIt) {
    test::SmallDisk disk;
    const std::string path = disk.file(kServerSettingsFileName);
    // A first save succeeds before the disk is filled.
    SaveServerSettingsFile(path, Make(2000, true, 3));
    disk.Fill();
    try {
        SaveServerSettingsFile(path, Make(3000, false, 4));
        ADD_FAILURE() << "saved on a full disk";
    } catch (const std::runtime_error& e) {
        // The message has the form "Cannot write <path>: <cause>".
        EXPECT_EQ(std::string(e.what()), "Cannot write " + path + ": " + disk.cause());
    }
    disk.Free();
    // After a failed save the earlier file is still whole.
    EXPECT_EQ(LoadServerSettingsFile(path), Make(2000, true, 3));
    // One entry only: no temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(disk.path()), {}), 1);
}

TEST_F(ServerSettingsFile, PathIsInTheDataFolder) {
    // The variable is saved and restored after the call so later tests see the original
    // environment.
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    const std::string path = ServerSettingsPath();
    if (old)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(path, (dir_ / "Korvelant" / kServerSettingsFileName).string());
    // ServerSettingsPath created the folder as a side effect.
    EXPECT_TRUE(fs::is_directory(dir_ / "Korvelant"));
}

}  // namespace
}  // namespace kv
