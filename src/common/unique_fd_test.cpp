/*
 * Tests UniqueFd's ownership against a real pipe. A descriptor moved between owners stays open
 * until the last holder leaves scope. reset closes only the descriptor it replaces, and release
 * hands one back unclosed. A self-move, or a reset to the held descriptor, leaves it open.
 */
#include "common/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace kv {
namespace {

// F_GETFD fails with -1 on a descriptor that is not open, so this reads the kernel's view of what
// the owner closed.
bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// A pipe whose two ends the test watches: the read end is owned by the UniqueFd under test.
struct Pipe {
    int ends[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0); }
    // Only ends still open are closed, so an end the UniqueFd under test already closed is not
    // closed a second time here.
    ~Pipe() {
        for (int fd : ends)
            if (IsOpen(fd)) ::close(fd);
    }
};

TEST(UniqueFdTest, ClosesOnceWhenTheLastOwnerGoes) {
    Pipe p;
    {
        UniqueFd a(p.ends[0]);
        UniqueFd b(std::move(a));
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), p.ends[0]);
        UniqueFd c;
        c = std::move(b);
        EXPECT_TRUE(IsOpen(p.ends[0]));
    }
    EXPECT_FALSE(IsOpen(p.ends[0]));
}

TEST(UniqueFdTest, ResetClosesTheOldAndReleaseGivesUp) {
    Pipe p;
    UniqueFd fd(p.ends[0]);
    EXPECT_EQ(fd.reset(p.ends[1]), 0);
    EXPECT_FALSE(IsOpen(p.ends[0]));
    EXPECT_EQ(fd.release(), p.ends[1]);
    EXPECT_FALSE(fd);
    EXPECT_EQ(fd.reset(), 0);  // nothing held: nothing closed
    EXPECT_TRUE(IsOpen(p.ends[1]));
}

TEST(UniqueFdTest, SelfMoveAndSameDescriptorKeepItOpen) {
    Pipe p;
    UniqueFd fd(p.ends[0]);
    UniqueFd& alias = fd;
    fd = std::move(alias);
    EXPECT_TRUE(IsOpen(p.ends[0]));
    fd.reset(p.ends[0]);
    EXPECT_TRUE(IsOpen(p.ends[0]));
    EXPECT_EQ(fd.get(), p.ends[0]);
}

}  // namespace
}  // namespace kv
