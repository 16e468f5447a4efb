#include "client/app/client_usage.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(ClientUsage, FindsTheFirstSwitchTheClientDoesNotKnow) {
    struct Case {
        ArgList args;
        std::optional<std::string> unknown;
    } cases[] = {
        {{}, std::nullopt},
        // Every valued switch in every form, the flags in either case, words and the switches' values.
        {{"-c", "host", "-p5000", "-P:5000", "-r", "tu", "-q4", "-L", "50", "-w", "-X", "3", "-s", "-S",
          "-W"},
         std::nullopt},
        {{"debug", "/dump", "host", "-cmyhost"}, std::nullopt},
        {{"-c", "host", "-w", "-z"}, "-z"},
        {{"-c", "host", "-y", "-z"}, "-y"},
        {{"-c", "host", "-sw"}, "-sw"},
        {{"-c", "host", "-debug"}, "-debug"},
        {{"-c", "host", "--fast"}, "--fast"},
        {{"-c", "host", "-"}, "-"},
        // A value that begins with a dash is no value: it stands as a switch of its own.
        {{"-c", "host", "-l", "-5"}, "-5"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(FirstUnknownSwitch(c.args), c.unknown) << joined;
    }
}

}  // namespace
}  // namespace kv
