/*
 * Exercises the settings code against real files in temporary folders: the exact saved bytes and
 * file mode, round trips, which texts give none or throw, per-field refusal reasons, damaged files
 * and their .broken copies, save failure on a full disk, the data-folder path and the host history
 * rules. Whole settings are compared through SettingsToJson, so a field added to the key table is
 * covered without changing these comparisons. Each test makes its own TempDir, so no files carry
 * over between cases.
 */
#include "client/app/client_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Compared byte for byte by DefaultsFileGoldenBytes, so it must change whenever a field, its key,
// its position or its default changes; shedStartTime is 1/3 as the serializer prints it.
const char kDefaultsJson[] =
    R"({"port":32500,"qoSIndex":0,"lastIP":"","folder":"","folderReport":"","recentIPs":[],)"
    R"("chartIndex":0,"protoIndex":0,"unitIndex":1,"tCPUnitsIndex":0,"uDPacketSize":1300,)"
    R"("tCPChunkSize":10,"chart3D":true,"tCPAuto":true,"uDPAuto":true,"reportKind":0,)"
    R"("hourBoundary":true,"reportDark":false,"reconn":true,"noSleep":true,"checkForUpdates":true,)"
    R"("zeroBased":true,"lastCheck":0,"userDefinedDSCP":31,"limitRate":false,"limitMbps":100,)"
    R"("timeInReports":0,"selTimeZone":"","shedIP":"","shedStartTime":0.3333333333333333,)"
    R"("shedTaskDuration":2,"shedReportType":0,"shedPort":32500,"shedRateLim":false,)"
    R"("shedRateLimNum":100,"shedProto":0,"shedQos":0})";

using test::TempDir;

// A missing file gives an empty string, because the stream yields nothing.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes the bytes untouched, so tests can plant a mark, invalid UTF-8 or truncated JSON.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// The file must be the mark plus kDefaultsJson exactly, carry permission bits 0600, and be alone
// in its folder, so the atomic write's temporary file was renamed and not left behind.
TEST(ClientSettings, DefaultsFileGoldenBytes) {
    TempDir dir;
    const std::string path = dir.file(kClientSettingsFileName);
    SaveClientSettingsFile(path, TClientProgSettings{});
    EXPECT_EQ(ReadFile(path), std::string("\xEF\xBB\xBF") + kDefaultsJson);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing but the file itself is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.str()), fs::directory_iterator()), 1);
}

// Sets a non-ASCII host, a list, a false flag, a fractional double and the last field, saves twice
// so that the second save replaces an existing file, and requires the reloaded settings to
// serialize identically.
TEST(ClientSettings, RoundTripKeepsEveryField) {
    TClientProgSettings s;
    s.FPort = 5001;
    s.FLastIP = "h\xC3\xA9st";
    s.FRecentIPs = {"a", "b"};
    s.FTCPAuto = false;
    s.FShedStartTime = 0.75;
    s.FShedQos = 6;
    TempDir dir;
    const std::string path = dir.file("c.txt");
    SaveClientSettingsFile(path, s);
    SaveClientSettingsFile(path, s);  // replacing works too
    const TClientProgSettings back = LoadClientSettingsFile(path);
    EXPECT_EQ(SettingsToJson(back), SettingsToJson(s));
}

// One text for the parameterized test: when throws is set, SettingsFormatError is expected;
// otherwise none says whether an empty optional is expected.
struct ParseCase {
    const char* name;
    std::string text;
    bool throws;
    bool none;
};

// gtest prints a failing case by its name through this, instead of dumping its bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseSettingsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseSettingsTest, BlankNullAndNonObjects) {
    const ParseCase& c = GetParam();
    if (c.throws) {
        EXPECT_THROW(ParseSettingsJson(c.text), SettingsFormatError);
        return;
    }
    const auto s = ParseSettingsJson(c.text);
    EXPECT_EQ(!s.has_value(), c.none);
}

// Blank forms (empty, whitespace, a lone mark, null) give none, objects give defaults, and
// non-objects or malformed and truncated text throw; the lambda names each instance after its
// case.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseSettingsTest,
    ::testing::Values(ParseCase{"Empty", "", false, true}, ParseCase{"Blanks", " \r\n\t", false, true},
                      ParseCase{"BomOnly", "\xEF\xBB\xBF", false, true},
                      ParseCase{"Null", "null", false, true}, ParseCase{"EmptyObject", "{}", false, false},
                      ParseCase{"BomObject", "\xEF\xBB\xBF{}", false, false},
                      ParseCase{"Array", "[]", true, false}, ParseCase{"Number", "5000", true, false},
                      ParseCase{"String", "\"x\"", true, false},
                      ParseCase{"NotJson", "port=5000", true, false},
                      ParseCase{"Truncated", "{\"port\":", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The dropped list is compared in full, so its order is checked too: it follows the key table, not
// the file, and chart3D comes after unitIndex although the text has it first. The unknown nested
// member adds no entry.
TEST(ClientSettings, MembersOfTheWrongTypeKeepTheirDefaults) {
    std::vector<std::string> dropped;
    const auto s = ParseSettingsJson(
        R"({"port":"5000","qoSIndex":2.5,"lastIP":7,"recentIPs":["a",1],"chart3D":1,"unitIndex":4294967296,)"
        R"("tCPAuto":false,"limitMbps":250,"shedStartTime":1,"unknown":{"x":1},"reconn":null})",
        dropped);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->FPort, 32500);
    EXPECT_EQ(s->FQoSIndex, 0);
    EXPECT_EQ(s->FLastIP, "");
    EXPECT_EQ(s->FRecentIPs, std::vector<std::string>{"a"});  // a list loses only its bad entries
    EXPECT_TRUE(s->FChart3D);
    EXPECT_EQ(s->FUnitIndex, 1);
    EXPECT_TRUE(s->FReconn);
    // The members that fit are taken.
    EXPECT_FALSE(s->FTCPAuto);
    EXPECT_EQ(s->FLimitMbps, 250);
    // An integer 1 is taken by the double field.
    EXPECT_DOUBLE_EQ(s->FShedStartTime, 1.0);
    // Each value not taken is named, with why; unknown members are no one's loss.
    EXPECT_EQ(dropped, (std::vector<std::string>{"port (not a whole number)", "qoSIndex (not a whole number)",
                                                 "lastIP (not a text)", "recentIPs[1] (not a text)",
                                                 "unitIndex (out of range)", "chart3D (not true or false)",
                                                 "reconn (not true or false)"}));
}

// A damaged file: what can be read is used, the original is kept beside it, and the user is told. The
// window saves over the file when it closes; what the user had must survive that save.
TEST(ClientSettings, DamagedFileKeepsWhatCanBeReadAndTheOriginalAside) {
    // Each case plants an older .broken file first, so the test sees whether reading replaced it
    // (damage found) or left it alone (good file).
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char* name;
        std::string text;
        std::function<void(TClientProgSettings&)> want;  // from the defaults
        const char* says;                                // "" : nothing to say
        bool moved;                                      // the file itself went aside
    } cases[] = {
        {"bad UTF-8 in a host",
         bom + "{\"port\":5001,\"lastIP\":\"h\xFFst\",\"recentIPs\":[\"a.example\",\"b\xC3(\",\"c.example\"],"
               "\"reconn\":false,\"folder\":\"/home/u/Dok\xFCmente\"}",
         [](TClientProgSettings& s) {
             s.FPort = 5001;
             s.FRecentIPs = {"a.example", "c.example"};
             s.FReconn = false;
         },
         "lastIP (not valid UTF-8), folder (not valid UTF-8), recentIPs[1] (not valid UTF-8) dropped, "
         "defaults used for them; the file was kept as ",
         false},
        {"a wrong type in one field", bom + R"({"port":"5000","reconn":false,"limitMbps":250})",
         [](TClientProgSettings& s) {
             s.FReconn = false;
             s.FLimitMbps = 250;
         },
         "port (not a whole number) dropped, defaults used for it; the file was kept as ", false},
        {"a member name that is not UTF-8", "{\"po\xE9rt\":1,\"reconn\":false}",
         [](TClientProgSettings& s) { s.FReconn = false; },
         "a member whose name is not valid UTF-8 dropped, defaults used for it; the file was kept as ",
         false},
        {"not JSON", "port=5000\n\xFF", [](TClientProgSettings&) {},
         "unreadable (not a JSON object); kept as ", true},
        {"JSON that is not an object", "[5000]", [](TClientProgSettings&) {},
         "unreadable (not a JSON object); kept as ", true},
        {"a good file", bom + R"({"port":5002,"lastIP":"h\u00e9st.example"})",
         [](TClientProgSettings& s) {
             s.FPort = 5002;
             s.FLastIP = "h\xC3\xA9st.example";
         },
         "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file(kClientSettingsFileName), aside = path + ".broken";
        // The older copy must end up holding the bad text for the damaged cases and stay untouched
        // for the good one.
        WriteFile(aside, "an older copy");
        WriteFile(path, c.text);
        const SettingsRead read = ReadClientSettingsFile(path);
        TClientProgSettings want;
        c.want(want);
        EXPECT_EQ(SettingsToJson(read.settings), SettingsToJson(want));
        // An empty says marks the good file: no notice, and the older copy is untouched.
        if (*c.says == 0) {
            EXPECT_TRUE(read.notices.empty());
            EXPECT_EQ(ReadFile(aside), "an older copy");
            continue;
        }
        ASSERT_EQ(read.notices.size(), 1u);
        EXPECT_NE(read.notices[0].find(path), std::string::npos) << read.notices[0];
        // The expected phrase must be followed directly by the .broken path, which checks both the
        // wording and where the file went.
        EXPECT_NE(read.notices[0].find(std::string(c.says) + aside), std::string::npos) << read.notices[0];
        EXPECT_EQ(ReadFile(aside), c.text);
        // Moved cases leave no file at the original path; copied ones keep it.
        EXPECT_EQ(fs::exists(path), !c.moved);
        // The window's save at close writes what it shows; the original stays aside.
        SaveClientSettingsFile(path, read.settings);
        EXPECT_EQ(SettingsToJson(LoadClientSettingsFile(path)), SettingsToJson(want));
        EXPECT_EQ(ReadFile(aside), c.text);
        // After the save the file parses cleanly, so a second read raises no notice and leaves the
        // kept copy alone.
        EXPECT_TRUE(ReadClientSettingsFile(path).notices.empty());
    }
}

// Missing, blank, null, non-object and truncated files all give the defaults through
// LoadClientSettingsFile without an exception, while a valid member is still applied.
TEST(ClientSettings, LoadFallsBackToDefaults) {
    TempDir dir;
    const std::string path = dir.file(kClientSettingsFileName);
    const std::string defaults = SettingsToJson(TClientProgSettings{});
    EXPECT_EQ(SettingsToJson(LoadClientSettingsFile(path)), defaults);  // missing
    for (const char* text : {"", "null", "[]", "not json", "\xEF\xBB\xBF{\"port\""}) {
        WriteFile(path, text);
        EXPECT_EQ(SettingsToJson(LoadClientSettingsFile(path)), defaults) << text;
    }
    WriteFile(path, "\xEF\xBB\xBF{\"port\":5000}");
    TClientProgSettings want;
    want.FPort = 5000;
    EXPECT_EQ(SettingsToJson(LoadClientSettingsFile(path)), SettingsToJson(want));
    // A folder given as the path must also end in the defaults without an exception.
    EXPECT_EQ(SettingsToJson(LoadClientSettingsFile(dir.str())), defaults);  // a folder, not a file
}

TEST(ClientSettings, SaveFailureLeavesTheOldFile) {
    TempDir dir;
    // A missing parent folder makes the save throw outright.
    EXPECT_THROW(SaveClientSettingsFile(dir.file("missing/client_opt.txt"), {}), std::runtime_error);
    // A full disk: the file saved before stays, and the error names it with the cause.
    test::SmallDisk disk;
    const std::string path = disk.file("client_opt.txt");
    TClientProgSettings first;
    first.FPort = 5000;
    SaveClientSettingsFile(path, first);
    // Once the disk is full, the next atomic write must fail with exactly "Cannot write <path>:
    // <cause>".
    disk.Fill();
    try {
        SaveClientSettingsFile(path, TClientProgSettings{});
        ADD_FAILURE() << "saved on a full disk";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write " + path + ": " + disk.cause());
    }
    disk.Free();
    EXPECT_EQ(LoadClientSettingsFile(path).FPort, 5000);
    // After space is freed, the first save's port is still read back, and no temporary file is
    // left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(disk.path()), {}), 1);
}

// Points XDG_DATA_HOME at a temporary folder so the data-folder functions write there, and
// restores the old value before any check runs, so the environment is back as it was whatever the
// outcome.
TEST(ClientSettings, DataFolderFile) {
    TempDir dir;
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", dir.str().c_str(), 1);
    TClientProgSettings s;
    s.FPort = 4444;
    SaveClientSettings(s);
    // The file must appear in the product's subfolder under the data home.
    const bool written = fs::exists(dir.file("Korvelant/client_opt.txt"));
    const int port = LoadClientSettings().FPort;
    if (old)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    EXPECT_TRUE(written);
    EXPECT_EQ(port, 4444);
}

TEST(RememberHost, HistoryRules) {
    auto isPublic = [](const std::string& h) { return h == "public.example"; };
    std::vector<std::string> list;
    // With the default of 10 rows, eleven hosts leave h10 first and h1 last, h0 having been
    // trimmed.
    for (int i = 0; i < 11; ++i) RememberHost(list, "h" + std::to_string(i), isPublic);
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front(), "h10");
    EXPECT_EQ(list.back(), "h1");
    RememberHost(list, "H5", isPublic);  // known, other case: moves to the top as typed, once
    EXPECT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front(), "H5");
    EXPECT_EQ(std::count(list.begin(), list.end(), "h5"), 0);
    EXPECT_EQ(list[1], "h10");
    const auto before = list;
    // A public host and an empty host must both leave the list exactly as it was.
    RememberHost(list, "public.example", isPublic);
    RememberHost(list, "", isPublic);
    EXPECT_EQ(list, before);
    std::vector<std::string> longList;  // a file may hold more than the box shows
    longList.reserve(12);
    for (int i = 0; i < 12; ++i) longList.push_back("x" + std::to_string(i));
    // With a null predicate every host is private; x11 moves from the end to the top, and the
    // twelve entries are cut to 10.
    RememberHost(longList, "x11", nullptr);
    EXPECT_EQ(longList.size(), 10u);
    EXPECT_EQ(longList.front(), "x11");
    std::vector<std::string> twice(3, "x");  // and the same host twice: one entry is left, on top
    // All three matches of "x" are removed before "X" is inserted, leaving one entry.
    RememberHost(twice, "X", nullptr);
    EXPECT_EQ(twice, std::vector<std::string>{"X"});
}

}  // namespace
}  // namespace kv
