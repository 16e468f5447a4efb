/*
 * Tests the start-up switch parsers against the rules stated in command_line.h. A table of cases
 * drives ParseStartParams, and each case checks every field of StartParams, not just the return
 * value. Single tests cover start words, flag switches, the console-mode checks from
 * client_startup.h, a valued switch given without a value, the removal of toolkit options, and the
 * texts of BadSwitchValues. An ignored value always shows up as the field keeping its default, so
 * most rejected-value cases expect the same result as Params("h").
 */
#include "client/app/command_line.h"

#include <gtest/gtest.h>

#include "client/app/client_startup.h"

namespace kv {
namespace {

// One table row: `name` labels the test instance, `ok` is the expected return value and `want` is
// the full expected result.
struct ParseCase {
    const char* name;
    ArgList args;
    bool ok;
    StartParams want;
};

// Builds an expected StartParams; the defaults mirror the struct's own defaults, with "32500" as
// the default port text every case expects.
StartParams Params(std::string host, std::string port = "32500", int proto = 0, int qos = 0, int rate = 0,
                   bool stress = false, bool console = false, int cycles = 10) {
    StartParams p;
    p.Host = std::move(host);
    p.Port = std::move(port);
    p.Proto = proto;
    p.QoS = qos;
    p.RateLimit = rate;
    p.Stress = stress;
    p.ConsoleMode = console;
    p.Cycles = cycles;
    return p;
}

// Makes gtest print only the case name when a parameter is shown, rather than the struct's raw
// bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseStartParamsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseStartParamsTest, GivesTheValues) {
    const ParseCase& c = GetParam();
    StartParams got;
    // Values that differ from the defaults prove that ParseStartParams resets `out` first, even
    // when it fails (NoArguments expects Host "" and Cycles 10).
    got.Host = "stale";
    got.Cycles = 99;
    EXPECT_EQ(ParseStartParams(c.args, got), c.ok);
    EXPECT_EQ(got.Host, c.want.Host);
    EXPECT_EQ(got.Port, c.want.Port);
    EXPECT_EQ(got.Proto, c.want.Proto);
    EXPECT_EQ(got.QoS, c.want.QoS);
    EXPECT_EQ(got.RateLimit, c.want.RateLimit);
    EXPECT_EQ(got.Stress, c.want.Stress);
    EXPECT_EQ(got.ConsoleMode, c.want.ConsoleMode);
    EXPECT_EQ(got.Cycles, c.want.Cycles);
}

// Some cases worth tracing: "+05000" parses as 5000 and is stored back as "5000". "-x 2147483647"
// is one past the upper limit of 2147483646, so Cycles stays 10. "-x -3" takes no value because
// "-3" begins with "-". " 6 " is accepted for -q while " 5000" is refused for -p. "-c" followed by
// "-s" leaves the host empty, so the call fails.
const ParseCase kCases[] = {
    {"NoArguments", {}, false, Params("")},
    {"HostAlone", {"-c", "myhost"}, true, Params("myhost")},
    {"UpperCaseEqualsLowerCase",
     {"-C", "myhost", "-P", "5000", "-R", "U", "-Q", "4", "-L", "50", "-W", "-X", "3"},
     true,
     Params("myhost", "5000", 2, 4, 50, false, true, 3)},
    {"ValueForms",
     {"-cmyhost", "-p:5000", "-rt", "-q:5", "-l7", "-x:4"},
     true,
     Params("myhost", "5000", 1, 5, 7, false, false, 4)},
    {"ColonHost", {"-c:myhost"}, true, Params("myhost")},
    {"HostLast", {"-w", "-c"}, false, Params("")},
    {"HostFollowedBySwitch", {"-c", "-s", "-w"}, false, Params("")},
    {"FirstMatchWins", {"-c", "a", "-c", "b", "-p", "1", "-p", "2"}, true, Params("a", "1")},
    {"PortZero", {"-c", "h", "-p", "0"}, true, Params("h")},
    {"Port65535", {"-c", "h", "-p", "65535"}, true, Params("h")},
    {"Port65534", {"-c", "h", "-p", "65534"}, true, Params("h", "65534")},
    {"PortText", {"-c", "h", "-p", "abc"}, true, Params("h")},
    {"PortUntrimmed", {"-c", "h", "-p", " 5000"}, true, Params("h")},
    {"PortNormalised", {"-c", "h", "-p", "+05000"}, true, Params("h", "5000")},
    {"ProtoWord", {"-c", "h", "-r", "tcp"}, true, Params("h")},
    {"ProtoTU", {"-c", "h", "-r", "TU"}, true, Params("h")},
    {"QosSeven", {"-c", "h", "-q", "7"}, true, Params("h")},
    {"QosTrimmed", {"-c", "h", "-q", " 6 "}, true, Params("h", "32500", 0, 6)},
    {"RateZero", {"-c", "h", "-l", "0"}, true, Params("h")},
    {"RateTooHigh", {"-c", "h", "-l", "20001"}, true, Params("h")},
    {"RateTop", {"-c", "h", "-l", "20000"}, true, Params("h", "32500", 0, 0, 20000)},
    {"CyclesZero", {"-c", "h", "-x", "0"}, true, Params("h")},
    {"CyclesMaxInt", {"-c", "h", "-x", "2147483647"}, true, Params("h")},
    {"CyclesBelowMaxInt",
     {"-c", "h", "-x", "2147483646"},
     true,
     Params("h", "32500", 0, 0, 0, false, false, 2147483646)},
    {"CyclesOverflow", {"-c", "h", "-x", "99999999999"}, true, Params("h")},
    {"NegativeValueIsNotTaken", {"-c", "h", "-x", "-3"}, true, Params("h")},
    {"ConsoleWithoutHost", {"-w", "-x", "3"}, false, Params("")},
    {"StressFlag", {"-c", "h", "-s"}, true, Params("h", "32500", 0, 0, 0, true)},
    {"FlagWithTailIsNotAFlag", {"-c", "h", "-sw", "-wx"}, true, Params("h")},
};

// Names the instances after the case names, so each name must be unique and a valid gtest
// identifier.
INSTANTIATE_TEST_SUITE_P(Switches, ParseStartParamsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// "//debug" and "debugger" fail: only the word itself or one "/" in front of it matches.
TEST(StartWords, BareOrSlashAnyCase) {
    EXPECT_TRUE(HasStartWord({"debug"}, "debug"));
    EXPECT_TRUE(HasStartWord({"-c", "h", "/DEBUG"}, "debug"));
    EXPECT_TRUE(HasStartWord({"Dump"}, "dump"));
    EXPECT_FALSE(HasStartWord({"-debug"}, "debug"));
    EXPECT_FALSE(HasStartWord({"//debug"}, "debug"));
    EXPECT_FALSE(HasStartWord({"debugger"}, "debug"));
    EXPECT_FALSE(HasStartWord({}, "dump"));
}

// The host is missing here, yet -s is still found as a flag; "--s", "/s" and "s" are not flags.
TEST(FlagSwitch, BareStressWithoutHost) {
    const ArgList args = {"-c", "-s"};
    StartParams p;
    EXPECT_FALSE(ParseStartParams(args, p));
    EXPECT_TRUE(HasFlagSwitch(args, 's'));
    EXPECT_TRUE(HasFlagSwitch({"-S"}, 's'));
    EXPECT_FALSE(HasFlagSwitch({"s", "/s", "--s"}, 's'));
}

// Console mode asked for without a host is an error; a window opens only when -w was not given.
TEST(ConsoleSwitch, WithoutAHostIsAnError) {
    // The "debug" word suppresses both the error and console mode: {"-w","debug"} and
    // {"-c","h","-w","/DEBUG"} both expect false, false.
    struct Case {
        ArgList args;
        bool error;
        bool console;
    } cases[] = {
        {{"-w", "-x", "1"}, true, false},
        {{"-c", "-w"}, true, false},
        {{"-c", "", "-w"}, true, false},
        {{"-W"}, true, false},
        {{"-s", "-w"}, true, false},
        {{"-c", "h", "-w"}, false, true},
        {{"-w", "-c:h"}, false, true},
        {{"-w", "debug"}, false, false},
        {{"-x", "1"}, false, false},
        {{"-c", "h"}, false, false},
        {{"-c", "h", "-w", "/DEBUG"}, false, false},
    };
    for (const auto& c : cases) {
        std::string name;
        // The quoted arguments label a failing case, so an empty argument such as "" still shows
        // up.
        for (const auto& a : c.args) name += "'" + a + "' ";
        EXPECT_EQ(AsksConsoleWithoutHost(c.args), c.error) << name;
        EXPECT_EQ(WantsConsoleMode(c.args), c.console) << name;
    }
}

TEST(ValuedSwitch, PresentWithoutValue) {
    // "-c" begins with "-", so it is not taken as the value of -p, and the value stays empty even
    // though the switch is present.
    const SwitchValue v = FindValuedSwitch({"-p", "-c", "h"}, 'p');
    EXPECT_TRUE(v.present);
    EXPECT_EQ(v.value, "");
    EXPECT_FALSE(FindValuedSwitch({"p", "/p5"}, 'p').present);
}

// "-platform x", "-style=fusion", "--qwindowtitle t" and "-reverse" are removed; "-Platform"
// stays, so matching here depends on case, unlike the client's own switches.
TEST(ToolkitOptions, AreRemovedWithTheirValues) {
    const ArgList args = {"-platform",      "x", "-p",       "5000",     "-c", "h", "-style=fusion",
                          "--qwindowtitle", "t", "-reverse", "-Platform"};
    const ArgList stripped = WithoutToolkitOptions(args);
    EXPECT_EQ(stripped, (ArgList{"-p", "5000", "-c", "h", "-Platform"}));
    StartParams p;
    ASSERT_TRUE(ParseStartParams(stripped, p));
    EXPECT_EQ(p.Port, "5000");
    // Without removal the toolkit option would be the first -p match.
    ASSERT_TRUE(ParseStartParams({"-platform", "x", "-p", "5000", "-c", "h"}, p));
    // Unstripped, "-platform" is the first argument beginning with "-p", so its value is
    // "latform"; that is no port and is ignored, leaving the default.
    EXPECT_EQ(p.Port, "32500");
}

// "-l -1" and "-x -1" report a missing value, because "-1" begins with "-". The last case lists -p
// before -q whatever the argument order.
TEST(BadSwitchValues, NamesEverySwitchWithABadValue) {
    struct Case {
        ArgList args;
        std::vector<std::string> bad;
    } cases[] = {
        {{"-c", "h", "-w"}, {}},
        {{"-c", "h", "-w", "-p", "65534", "-r", "TU", "-q", " 6", "-l", "20000", "-x", "1"}, {}},
        {{"-c", "h", "-w", "-p", "41000x"}, {"-p: \"41000x\" is not a port from 1 to 65534"}},
        {{"-c", "h", "-w", "-p70000"}, {"-p: \"70000\" is not a port from 1 to 65534"}},
        {{"-c", "h", "-w", "-p:0"}, {"-p: \"0\" is not a port from 1 to 65534"}},
        {{"-c", "h", "-w", "-l", "1e12"}, {"-l: \"1e12\" is not a rate from 0 (no limit) to 20000 Mbit/s"}},
        {{"-c", "h", "-w", "-l", "0"}, {}},  // no limit, as the switch's own rule says
        {{"-c", "h", "-w", "-l", "-1"}, {"-l needs a value: a rate from 0 (no limit) to 20000 Mbit/s"}},
        {{"-c", "h", "-w", "-x", "-1"}, {"-x needs a value: a number of cycles from 1 up"}},
        {{"-c", "h", "-w", "-x0"}, {"-x: \"0\" is not a number of cycles from 1 up"}},
        {{"-c", "h", "-w", "-q", "99"}, {"-q: \"99\" is not a traffic class from 0 to 6"}},
        {{"-c", "h", "-w", "-r", "x"}, {"-r: \"x\" is not one of tu, t and u"}},
        {{"-c", "h", "-w", "-x", "2", "-p"}, {"-p needs a value: a port from 1 to 65534"}},
        {{"-c", "h", "-w", "-q", "9", "-p", "x"},
         {"-p: \"x\" is not a port from 1 to 65534", "-q: \"9\" is not a traffic class from 0 to 6"}},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(BadSwitchValues(c.args), c.bad) << shown;
    }
}

}  // namespace
}  // namespace kv
