// Both programs answer -h/--help and -V/--version, refuse an unknown switch in console mode, and say what
// to run instead when a window is asked for where there is no display: all without a display variable
// set, without creating a window, and without the toolkit's abort.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "support/server_peer.h"

namespace kv::test {
namespace {

// Each line gets a trailing newline, so an empty vector gives an empty string. The result serves
// both as a failure message and as one text to search.
std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Every test here runs the programs as on a machine reached over SSH: no display of any kind.
class ProgramSwitches : public ::testing::Test {
  protected:
    // Removes the display variables from this test process's own environment before every test. A
    // test that wants a platform passes QT_QPA_PLATFORM through Env's extra map instead.
    void SetUp() override {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
    }
    // `extra` is taken by value and HOME and XDG_DATA_HOME are written last, so a caller's map can
    // add variables but cannot point either of these away from the temporary home.
    std::map<std::string, std::string> Env(std::map<std::string, std::string> extra = {}) const {
        extra["HOME"] = home_.str();
        extra["XDG_DATA_HOME"] = (home_.path() / ".local/share").string();
        return extra;
    }
    // The program's standard output alone (its errors go to /dev/null), with its exit code.
    struct Output {
        std::optional<int> code;
        std::vector<std::string> lines;
    };
    Output StandardOutput(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& extra = {}) const {
        // The shell gets the program path as $0 and the test's arguments as "$@". It execs the
        // program, so the exit code is the program's own, and stderr is discarded so Lines holds
        // only standard output.
        std::vector<std::string> shArgs{"-c", "exec \"$0\" \"$@\" 2>/dev/null", BinDir() + "/" + program};
        shArgs.insert(shArgs.end(), args.begin(), args.end());
        ChildProcess child("/bin/sh", shArgs, Env(extra));
        Output out;
        out.code = child.Wait(20s);
        out.lines = child.Lines();
        return out;
    }
    TempDir home_{"kvswitch"};
};

// The words of a manual page's OPTIONS section, as the .TP entries name them ("-c", "maxcli", "port").
std::set<std::string> ManualOptions(const std::string& page) {
    // A missing page reads as no lines and yields an empty set, which the caller's size assertion
    // then rejects.
    std::ifstream in(std::string(KV_SOURCE_DIR) + "/packaging/man/" + page);
    std::set<std::string> words;
    bool inOptions = false, afterTp = false;
    // Takes the first word after a macro such as .B or .BI, with an optional quote and any escaped
    // dashes. For example `.B \-c` captures "\-c" and `.B maxcli<N>` captures "maxcli".
    const std::regex entry(R"(^\.[A-Z]+ +"?((\\-)*[A-Za-z]+))");
    for (std::string line; std::getline(in, line);) {
        // Each section header decides afresh, so only lines between ".SH OPTIONS" and the next .SH
        // are read.
        if (line.rfind(".SH", 0) == 0) inOptions = line == ".SH OPTIONS";
        if (!inOptions) continue;
        std::smatch m;
        // Only the line right after .TP names an entry. afterTp is updated after this check, so
        // here it still describes the previous line.
        if (afterTp && std::regex_search(line, m, entry))
            words.insert(std::regex_replace(m[1].str(), std::regex(R"(\\-)"), "-"));
        afterTp = line == ".TP";
    }
    return words;
}

TEST_F(ProgramSwitches, HelpPrintsTheManualPagesSwitchesAndExits0) {
    struct Case {
        const char* program;
        const char* page;
        const char* usage;
    } programs[] = {
        {"KorvelantClient", "KorvelantClient.1", "       KorvelantClient -c HOST -w [-p PORT]"},
        {"KorvelantServer", "KorvelantServer.1", "Usage: KorvelantServer [debug]"},
    };
    // Help is asked for alone, after valid client switches, and after server arguments, so it must
    // win wherever it stands on the line.
    const std::vector<std::vector<std::string>> commandLines = {
        {"-h"}, {"--help"}, {"-c", "127.0.0.1", "-w", "--help"}, {"12345", "service", "maxcli5", "-h"}};
    for (const auto& p : programs) {
        const auto options = ManualOptions(p.page);
        ASSERT_GE(options.size(), 4u) << p.page;
        for (const auto& args : commandLines) {
            // With a display too: the help never opens a window (which would not end by itself).
            for (const char* platform : {"", "offscreen"}) {
                SCOPED_TRACE(std::string(p.program) + " " + args.front() + " " + args.back() + " platform " +
                             platform);
                std::map<std::string, std::string> extra;
                // The empty platform adds no variable, so that run has no display at all.
                if (*platform) extra["QT_QPA_PLATFORM"] = platform;
                const Output out = StandardOutput(p.program, args, extra);
                const std::string text = Joined(out.lines);
                EXPECT_EQ(out.code, 0) << text;
                EXPECT_NE(text.find(p.usage), std::string::npos) << text;
                // Both the output and each manual word are lowered, so "Port" in the help matches
                // "port" from the page.
                std::string lower = text;
                for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                for (const auto& word : options) {
                    std::string w = word;
                    for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    EXPECT_NE(lower.find(w), std::string::npos) << word << " missing from\n" << text;
                }
                // The guide F1 opens, found as the program finds it: beside it in the build tree.
                const std::string guide = "User guide (F1): " + BinDir() + "/korvelant.pdf";
                EXPECT_NE(text.find(guide), std::string::npos) << text;
                EXPECT_TRUE(std::filesystem::exists(BinDir() + "/korvelant.pdf"));
            }
        }
    }
}

TEST_F(ProgramSwitches, VersionPrintsTheProgramsVersionAndExits0) {
    for (const char* program : {"KorvelantClient", "KorvelantServer"}) {
        for (const char* sw : {"-V", "--version"}) {
            SCOPED_TRACE(std::string(program) + " " + sw);
            const Output out = StandardOutput(program, {sw});
            EXPECT_EQ(out.code, 0);
            // Exactly one line, "KorvelantClient <version>", is expected, so any extra output
            // fails.
            EXPECT_EQ(out.lines, std::vector<std::string>{std::string(program) + " " + KV_PROJECT_VERSION});
        }
    }
}

TEST_F(ProgramSwitches, ConsoleModeRefusesAnUnknownSwitchWithTheUsageLine) {
    // Nothing listens on this port, so a program that got past its switch parsing would try to
    // connect; the "Connecting" count below checks that it never did.
    const std::string port = std::to_string(FreePort());  // never listened on
    // A single letter, a long form, a single-dash word, two letters and a lone dash each must be
    // refused.
    const char* unknown[] = {"-z", "--fast", "-debug", "-sw", "-"};
    for (const char* sw : unknown) {
        SCOPED_TRACE(sw);
        ChildProcess client(BinDir() + "/KorvelantClient",
                            {"-c", "127.0.0.1", "-p", port, "-w", sw, "-x", "1"}, Env());
        EXPECT_EQ(client.Wait(20s), 2) << Joined(client.Lines());
        EXPECT_TRUE(client.WaitForLine(std::string("KorvelantClient: unknown switch ") + sw, 1s))
            << Joined(client.Lines());
        EXPECT_TRUE(client.WaitForLine("Usage: KorvelantClient -c HOST -w [-p PORT]", 1s))
            << Joined(client.Lines());
        EXPECT_EQ(client.CountLines("Connecting"), 0u) << Joined(client.Lines());
    }
}

// Each case asks for a window: the server without "service", and the client without -w, the second
// case even with an unknown switch.
TEST_F(ProgramSwitches, AWindowWithoutADisplayNamesTheHeadlessFormAndExits2) {
    const std::string port = std::to_string(FreePort());
    struct Case {
        const char* program;
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {"KorvelantServer",
         {},
         "KorvelantServer: no display; to serve without one run: KorvelantServer PORT service maxcli<N>"},
        {"KorvelantServer",
         {port, "debug"},
         "KorvelantServer: no display; to serve without one run: KorvelantServer PORT service maxcli<N>"},
        {"KorvelantClient",
         {},
         "KorvelantClient: no display; to test without one run: KorvelantClient -c HOST -w"},
        {"KorvelantClient",
         {"-c", "127.0.0.1", "-p", port, "-z"},
         "KorvelantClient: no display; to test without one run: KorvelantClient -c HOST -w"},
    };
    for (const auto& c : cases) {
        // The trace shows the argument count because two cases share each program name.
        SCOPED_TRACE(std::string(c.program) + " with " + std::to_string(c.args.size()) + " arguments");
        ChildProcess program(BinDir() + "/" + c.program, c.args, Env());
        EXPECT_EQ(program.Wait(20s), 2) << Joined(program.Lines());
        // The whole output must be exactly this one line, so nothing else may be printed before
        // the exit.
        EXPECT_EQ(program.Lines(), std::vector<std::string>{c.says});
    }
}

}  // namespace
}  // namespace kv::test
