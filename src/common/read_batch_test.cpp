#include "common/read_batch.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <limits>

#include "common/unique_fd.h"

namespace kv {
namespace {

TEST(ReadBatch, TargetIsAMillisecondAtTheRateSoFarWithinTheRest) {
    constexpr std::int64_t ms = kReadBatchTicks;
    constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
    struct Row {
        std::int64_t received, elapsed, remaining, target;
    };
    const Row rows[] = {
        {0, 0, 1000, 1},                              // nothing yet
        {500'000, ms - 1, 1'000'000, 1},              // under a millisecond: no rate yet
        {125'000, 10 * ms, 10'000'000, 12'500},       // 100 Mbit/s
        {125'000'000, 100 * ms, big, kMaxReadBatch},  // 10 Gbit/s: capped
        {1'000'000, ms, 300, 300},                    // never past the rest
        {1'000'000, ms, 0, 1},                        // done
        {1, 1000 * ms, 5, 1},                         // far below a byte a millisecond
        {big / 2, ms, big, kMaxReadBatch},            // no overflow
    };
    for (const auto& r : rows)
        EXPECT_EQ(ReadBatchTarget(r.received, r.elapsed, r.remaining), r.target)
            << r.received << " " << r.elapsed << " " << r.remaining;
}

int LowWaterOf(int fd) {
    int v = 0;
    socklen_t len = sizeof(v);
    getsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &v, &len);
    return v;
}

TEST(ReadBatch, LowWaterFollowsTargetsByPowersOfTwoNeverAboveThem) {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_TRUE(fd);
    ReceiveLowWater mark;
    mark.attach(fd.get());
    // {wanted bytes, mark after it}: kept while within half of the wanted bytes, rounded down otherwise,
    // and lowered as soon as it would pass what is wanted.
    const std::pair<std::int64_t, int> steps[] = {
        {1, 1},
        {100'000, 65'536},
        {120'000, 65'536},
        {131'072, 131'072},
        {140'000, 131'072},
        {100'000, 65'536},
        {70'000, 65'536},
        {65'535, 32'768},
        {3, 2},
        {1, 1},
        {kMaxReadBatch * 4, static_cast<int>(kMaxReadBatch)},
        {0, 1},
    };
    for (auto [wanted, expected] : steps) {
        mark.want(wanted);
        EXPECT_EQ(mark.current(), expected) << wanted;
        EXPECT_EQ(LowWaterOf(fd.get()), expected) << wanted;
    }
}

TEST(ReadBatch, LowWaterWithoutSocketChangesNothing) {
    ReceiveLowWater mark;
    mark.want(100'000);
    EXPECT_EQ(mark.current(), 1);
}

}  // namespace
}  // namespace kv
