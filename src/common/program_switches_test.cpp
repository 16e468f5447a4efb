/*
 * Table-driven tests for FindInfoSwitch and HasDisplay. Each case gets a program path as argv[0],
 * as a real process would have. The display tests run in a fixture that saves the three variables
 * HasDisplay reads and clears them before each case. The fixture puts the saved values back after
 * the test, so the host's own DISPLAY cannot decide a case.
 */
#include "common/program_switches.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace kv {
namespace {

// Prepends a program path so that index 0 is never taken for an argument. The vector holds only
// pointers; the strings are literals with static lifetime.
std::vector<const char*> Argv(const std::vector<const char*>& args) {
    std::vector<const char*> argv{"/usr/bin/KorvelantClient"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

TEST(ProgramSwitches, FindsTheFirstInformationSwitch) {
    struct Case {
        std::vector<const char*> args;
        InfoSwitch expected;
    } cases[] = {
        {{}, InfoSwitch::None},
        {{"-h"}, InfoSwitch::Help},
        {{"--help"}, InfoSwitch::Help},
        {{"-V"}, InfoSwitch::Version},
        {{"--version"}, InfoSwitch::Version},
        {{"-c", "host", "-w", "--version", "-h"}, InfoSwitch::Version},
        {{"-h", "-V"}, InfoSwitch::Help},
        // Neither another case nor a longer word counts: -H and -v are switches of their own (or unknown).
        {{"-H", "-v", "-help", "--helpful", "help", "version"}, InfoSwitch::None},
    };
    for (const auto& c : cases) {
        const auto argv = Argv(c.args);
        // The argument count is streamed so that a failing case can be told apart from the others.
        EXPECT_EQ(FindInfoSwitch(static_cast<int>(argv.size()), argv.data()), c.expected) << argv.size();
    }
}

// Sets the display variables for one case and restores the test's own afterwards.
class DisplayEnvironment : public ::testing::Test {
  protected:
    static constexpr const char* kNames[] = {"WAYLAND_DISPLAY", "DISPLAY", "QT_QPA_PLATFORM"};
    void SetUp() override {
        for (const char* name : kNames) {
            const char* v = std::getenv(name);
            // nullopt records an unset variable, as distinct from one set to the empty string, so
            // TearDown can unset it rather than set it empty.
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    // Restores in kNames order, which is the order SetUp saved in.
    void TearDown() override {
        for (std::size_t i = 0; i < saved_.size(); ++i)
            saved_[i] ? (void)::setenv(kNames[i], saved_[i]->c_str(), 1) : (void)::unsetenv(kNames[i]);
    }
    static void Use(const std::vector<std::pair<const char*, const char*>>& set) {
        // Clears all three first, so a variable set by an earlier case does not carry into the
        // next one.
        for (const char* name : kNames) ::unsetenv(name);
        for (const auto& [name, value] : set) ::setenv(name, value, 1);
    }
    std::vector<std::optional<std::string>> saved_;
};

TEST_F(DisplayEnvironment, ADisplayOrAChosenPlatformLetsTheWindowBeTried) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> env;
        std::vector<const char*> args;
        bool expected;
    } cases[] = {
        {{}, {}, false},
        {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}, {}, false},
        {{{"DISPLAY", ":0"}}, {}, true},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, {}, true},
        {{{"QT_QPA_PLATFORM", "offscreen"}}, {}, true},
        {{}, {"-platform", "offscreen"}, true},
        {{}, {"--platform=vnc"}, true},
        {{}, {"-platformx", "-c", "-platform"}, true},
        {{}, {"-c", "platform", "-platformx"}, false},
    };
    // The last case expects false even though it contains platform twice. Only an exact -platform
    // or --platform, optionally with =value, counts. The case before it is true only through its
    // final -platform.
    for (const auto& c : cases) {
        Use(c.env);
        const auto argv = Argv(c.args);
        EXPECT_EQ(HasDisplay(static_cast<int>(argv.size()), argv.data()), c.expected)
            << c.env.size() << " variables, " << c.args.size() << " arguments";
    }
}

}  // namespace
}  // namespace kv
