/*
 * Checks ParseServiceArgs on a table of argument lists against the expected port, limit and
 * switches, and checks that every bad or missing port is refused with a message naming the range.
 */
#include "server/service/service_args.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(ServiceArgs, ReadsPortSwitchesAndLimit) {
    struct Case {
        std::vector<std::string> args;
        std::uint16_t port;
        std::int32_t limit;
        bool debug;
        bool service;
    } cases[] = {
        {{"32500", "service", "maxcli5"}, 32500, 5, false, true},
        {{"1", "SERVICE", "Debug", "maxcli12"}, 1, 12, true, true},
        {{"65535", "-service", "/debug", "maxcli"}, 65535, 0, false, false},  // prefixed words do not count
        {{"4000", "service", "maxclix", "maxcli9"}, 4000, 0, false, true},  // the first maxcli argument holds
        {{"4000", "service", "maxcli-3"}, 4000, 0, false, true},
        {{"4000", "service"}, 4000, 0, false, true},
        {{"+80", "service", "xmaxcli7"}, 80, 0, false, true},  // the number starts at the seventh character
    };
    for (const auto& c : cases) {
        const auto parsed = ParseServiceArgs(c.args);
        // ASSERT rather than EXPECT, so a failed parse stops the case before parsed is
        // dereferenced below.
        ASSERT_TRUE(parsed) << c.args[0] << ": " << (parsed ? "" : parsed.error().message);
        EXPECT_EQ(parsed->port, c.port);
        EXPECT_EQ(parsed->clientLimit, c.limit) << c.args.back();
        EXPECT_EQ(parsed->debug, c.debug);
        EXPECT_EQ(parsed->service, c.service);
    }
}

TEST(ServiceArgs, RefusesAPortOutsideTheRange) {
    // Zero, one past the top, negative, trailing letters, empty, and a number too large even for
    // int64.
    for (const char* port : {"0", "65536", "-1", "80x", "", "99999999999999999999"}) {
        const auto parsed = ParseServiceArgs({port, "service", "maxcli1"});
        ASSERT_FALSE(parsed) << port;
        EXPECT_NE(parsed.error().message.find("1 to 65535"), std::string::npos);
    }
    // An empty list has no first argument, so there is no port.
    EXPECT_FALSE(ParseServiceArgs({}));
}

}  // namespace
}  // namespace kv
