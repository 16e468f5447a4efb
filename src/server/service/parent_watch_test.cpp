// The launcher watch: a launcher that is not our parent counts as gone at once, and a watch of a live
// launcher is woken and joined when it is destroyed, without reporting the launcher gone.
#include "server/service/parent_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

namespace kv {
namespace {

TEST(ParentWatch, LauncherThatIsNotOurParentCountsAsGoneAtOnce) {
    std::atomic<int> gone{0};
    ParentWatch watch;
    EXPECT_TRUE(watch.Start(::getpid(), [&] { ++gone; }));
    EXPECT_EQ(gone.load(), 1);
    ParentWatch none;
    EXPECT_FALSE(none.Start(0, [&] { ++gone; }));
    EXPECT_EQ(gone.load(), 1);
}

TEST(ParentWatch, DestroyedWatchOfALiveLauncherIsJoinedWithoutReporting) {
    std::atomic<int> gone{0};
    {
        ParentWatch watch;
        ASSERT_TRUE(watch.Start(::getppid(), [&] { ++gone; }));
        EXPECT_FALSE(watch.Start(::getppid(), [&] { ++gone; }));  // one watch per object
    }
    EXPECT_EQ(gone.load(), 0);
}

}  // namespace
}  // namespace kv
