/*
 * Checks the stat-line parser against well-formed and malformed lines, the parent lookup against
 * getppid and a forked child, and the machine figures against loose bounds.
 */
#include "common/system_info.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

namespace kv {
namespace {

TEST(ParseStatParentPid, ReadsTheFieldAfterTheLastParenthesis) {
    struct Case {
        const char* line;
        pid_t ppid;
    };
    // Names with blanks and parentheses, an empty name, doubled blanks and a parent of 0 must
    // parse; each of the remaining lines breaks one rule.
    const Case cases[] = {
        {"1234 (bash) S 1000 1234 1234 34816 1234 4194304 1 2 3", 1000},
        {"77 (a b) c) R 55 77 77 0 -1\n", 55},
        {"77 ()) (x) ) Z 1 2 3", 1},
        {"9 (sleep) S 0 9 9", 0},
        {"9 () S 3", 3},
        {"9 (x)  S  12 1", 12},
        {"", -1},
        {"1234 bash S 1000", -1},
        {"1234 (bash S 1000", -1},
        {"1234 (bash)", -1},
        {"1234 (bash) S", -1},
        {"1234 (bash) S x12", -1},
        {"1234 (bash) S 12x", -1},
        {"1234 (bash) S -5", -1},
        {"1234 (bash) S 99999999999", -1},
        {"1234 )bash( S 1000", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseStatParentPid(c.line), c.ppid) << c.line;
}

TEST(GetParentProcessID, OfOwnAndOfChildAndOfGone) {
    EXPECT_EQ(GetParentProcessID(), ::getppid());
    EXPECT_EQ(GetParentProcessID(::getpid()), ::getppid());
    // Zero and negative pids are refused before any file is opened.
    EXPECT_EQ(GetParentProcessID(0), -1);
    EXPECT_EQ(GetParentProcessID(-3), -1);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child waits in pause until the SIGKILL below, so it is alive while its parent is looked
    // up.
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    EXPECT_EQ(GetParentProcessID(child), ::getpid());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Once waitpid has reaped the child, its /proc entry is gone and the lookup fails.
    EXPECT_EQ(GetParentProcessID(child), -1);
}

TEST(SystemInfo, FixedAndMachineFigures) {
    EXPECT_EQ(GetUDPMaxDatagram(), 9216);
    EXPECT_GE(GetLogicalCPUCount(), 1);
    EXPECT_GE(GetPhysicalCPUCount(), 1);
    EXPECT_LE(GetPhysicalCPUCount(), GetLogicalCPUCount());
    EXPECT_GT(GetPhysicalMemoryMB(), 0);
    EXPECT_EQ(IsRootUser(), ::geteuid() == 0);
}

}  // namespace
}  // namespace kv
