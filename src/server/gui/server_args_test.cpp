/*
 * Table tests for the argument helpers: whole-word, case-blind matching of command words, the
 * order of the service argument list, and copying of argv.
 */
#include "server/gui/server_args.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(ServerArgs, BareWordTable) {
    struct Case {
        std::vector<std::string> argv;
        const char* word;
        bool found;
    };
    // A prefix or suffix is expected to prevent a match. A list holding only the program name, or
    // nothing at all, finds nothing even when that name equals the word.
    const Case cases[] = {
        {{"/bin/KorvelantServer", "service"}, "service", true},
        {{"/bin/KorvelantServer", "32500", "SERVICE", "maxcli5"}, "service", true},
        {{"/bin/KorvelantServer", "DeBuG"}, "debug", true},
        {{"/bin/KorvelantServer", "-service"}, "service", false},
        {{"/bin/KorvelantServer", "/debug"}, "debug", false},
        {{"/bin/KorvelantServer", "services"}, "service", false},
        {{"/bin/KorvelantServer", "debug2"}, "debug", false},
        {{"service"}, "service", false},  // the program's own name is no argument
        {{}, "service", false},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.argv) joined += a + " ";
        // The joined arguments label any failure in this row.
        SCOPED_TRACE(joined);
        EXPECT_EQ(HasBareWord(c.argv, c.word), c.found);
    }
}

TEST(ServerArgs, ServiceArgumentTable) {
    struct Case {
        std::uint16_t port;
        std::int32_t limit;
        bool debug;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {32500, 5, false, {"32500", "service", "maxcli5"}},
        {1, 50, true, {"1", "service", "debug", "maxcli50"}},
        {65500, 1, false, {"65500", "service", "maxcli1"}},
    };
    // With debug on, "debug" sits between "service" and the maxcli entry, and the port is written
    // in plain decimal.
    for (const auto& c : cases) EXPECT_EQ(BuildServiceArguments(c.port, c.limit, c.debug), c.expected);
}

TEST(ServerArgs, ArgumentListCopiesArgv) {
    // "x y" must come back as one string with its space. The null at index 2 is never reached
    // because argc is 2.
    char a0[] = "prog", a1[] = "x y";
    char* argv[] = {a0, a1, nullptr};
    EXPECT_EQ(ArgumentList(2, argv), (std::vector<std::string>{"prog", "x y"}));
}

}  // namespace
}  // namespace kv
