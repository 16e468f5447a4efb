#include "common/read_batch.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <limits>

#include "common/ticks.h"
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

// A connected loopback pair: the reading end (stamped), the sending end.
std::pair<UniqueFd, UniqueFd> StampedPair() {
    UniqueFd listener(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener.get(), 1);
    getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len);
    UniqueFd sender(socket(AF_INET, SOCK_STREAM, 0));
    connect(sender.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    UniqueFd reader(accept(listener.get(), nullptr, nullptr));
    EnableArrivalStamps(reader.get());
    return {std::move(reader), std::move(sender)};
}

// Bytes that waited in the socket are timed by when they arrived, the read by when it ran.
TEST(ReadBatch, ReadsCarryTheArrivalOfWhatTheyRead) {
    auto [reader, sender] = StampedPair();
    ASSERT_TRUE(reader && sender);
    const std::vector<std::uint8_t> bytes(1000, 0x5A);
    // The kernel switches receive stamping on and off for the whole system through deferred work, so
    // while other processes open and close stamped sockets a segment may come without a stamp (its read
    // is then timed by the read). Every stamp that comes must lie between the send and the read.
    int stamped = 0;
    for (int i = 0; i < 2000 && stamped < 2; ++i) {
        const std::int64_t beforeSend = GetTimerTicks();
        ASSERT_EQ(send(sender.get(), bytes.data(), bytes.size(), 0), 1000);
        pollfd p{reader.get(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        const std::int64_t waited = GetTimerTicks();
        const StreamRead r = ReceiveWithArrival(reader.get(), nullptr, 4000, MSG_TRUNC);
        ASSERT_EQ(r.size, 1000);
        EXPECT_TRUE(r.emptied);
        EXPECT_GE(r.readTick, waited);
        if (r.stampTick == 0) {
            ::poll(nullptr, 0, 1);  // give the kernel's deferred switch a moment
            continue;
        }
        ++stamped;
        EXPECT_GE(r.stampTick, beforeSend);
        EXPECT_LE(r.stampTick, waited);
    }
    EXPECT_EQ(stamped, 2) << "fewer than two of 2000 reads carried an arrival stamp";
    // A read that takes exactly what is queued leaves the socket empty as well; one that takes less does not.
    ASSERT_EQ(send(sender.get(), bytes.data(), bytes.size(), 0), 1000);
    pollfd p{reader.get(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    for (int i = 0; i < 1000; ++i) {  // bounded: the whole send is on its way
        int queued = 0;
        if (ioctl(reader.get(), FIONREAD, &queued) != 0 || queued == 1000) break;
    }
    EXPECT_FALSE(ReceiveWithArrival(reader.get(), nullptr, 8, MSG_TRUNC).emptied);
    EXPECT_TRUE(ReceiveWithArrival(reader.get(), nullptr, 992, MSG_TRUNC).emptied);
    EXPECT_EQ(OutOfOrderSegments(reader.get()), 0);
}

// Reads on injected stamps: the clock starts again at each read that left bytes queued behind it.
TEST(ReadBatch, TransferClockStartsAtTheFirstReadThatEmptiedTheSocket) {
    const auto read = [](ssize_t size, bool emptied, std::int64_t stamp) {
        StreamRead r;
        r.size = size;
        r.emptied = emptied;
        r.stampTick = stamp;
        r.readTick = stamp + 5000;
        return r;
    };
    TransferStart start;
    start.add(read(8, false, 100), 8, 0);  // a header read with more queued behind it
    EXPECT_FALSE(start.settled());
    start.add(read(4096, false, 300), 4104, 0);  // queued bytes filled the ask
    EXPECT_FALSE(start.settled());
    start.add(read(500, true, 400), 4604, 0);  // emptied the socket: the clock starts here
    EXPECT_TRUE(start.settled());
    start.add(read(100, true, 900), 4704, 0);  // later reads are timed from it
    EXPECT_EQ(start.tick(), 400);
    EXPECT_EQ(start.untimedBytes(), 4604);

    start.reset();
    start.add(read(8, true, 50), 8, 0);  // a header that came alone: its arrival starts the clock
    EXPECT_TRUE(start.settled());
    EXPECT_EQ(start.tick(), 50);
    EXPECT_EQ(start.untimedBytes(), 8);

    start.reset();
    start.add(read(4096, false, 100), 4096, 2);
    start.add(read(1000, true, 200), 5096, 3);  // a segment out of order since: the read's own tick
    EXPECT_TRUE(start.settled());
    EXPECT_EQ(start.tick(), 5200);
    EXPECT_EQ(start.outOfOrderAtStart(), 2);
}

TEST(ReadBatch, StampsCountOnlyWhileSegmentsCameInOrder) {
    StreamRead r;
    r.stampTick = 100;
    r.readTick = 900;
    struct Row {
        std::int64_t stamp, now, atStart, expected;
    };
    const Row rows[] = {
        {100, 0, 0, 100},    // in order: the arrival
        {100, 3, 3, 100},    // some before the transfer began, none since
        {100, 4, 3, 900},    // one since: the stamp may be a segment's that waited for a retransmission
        {100, -1, -1, 900},  // the system does not say
        {0, 0, 0, 900},      // no stamp came
    };
    for (const auto& row : rows) {
        r.stampTick = row.stamp;
        EXPECT_EQ(ArrivalTick(r, row.now, row.atStart), row.expected) << row.stamp << " " << row.now;
    }
}

}  // namespace
}  // namespace kv
