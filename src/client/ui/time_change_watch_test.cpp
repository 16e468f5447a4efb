#include "client/ui/time_change_watch.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <filesystem>
#include <fstream>

#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A zone change replaces the link: a new file renamed over the old one.
TEST(TimeChangeWatch, AReplacedZoneLinkIsNoticedAgainAndAgain) {
    test::TestApp();
    test::TempDir dir("kvzone");
    const fs::path zone = dir.path() / "localtime";
    std::ofstream(zone) << "UTC";
    TimeChangeWatch watch(nullptr, QString::fromStdString(zone.string()));
    EXPECT_TRUE(watch.clockWatched());
    EXPECT_TRUE(watch.zoneWatched());
    QSignalSpy changed(&watch, &TimeChangeWatch::changed);
    for (int round = 1; round <= 2; ++round) {
        const fs::path next = dir.path() / ("next" + std::to_string(round));
        std::ofstream(next) << "Europe/Berlin";
        fs::rename(next, zone);
        ASSERT_TRUE(test::RunEventsUntil([&] { return changed.count() >= round; }, 10s)) << round;
        // Every change the watch saw is told; let the burst of one replacement settle.
        test::RunEventsUntil([] { return false; }, 50ms);
        changed.clear();
    }
}

}  // namespace
}  // namespace kv
