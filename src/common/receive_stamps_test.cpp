#include "common/receive_stamps.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "common/ticks.h"

namespace kv {
namespace {

// Scripted clocks: the monotonic clock steps by the given amounts per read; the wall clock is the
// monotonic one plus an offset that the test moves.
struct FakeClocks {
    std::int64_t mono = 1'000'000;
    std::int64_t wallOffset = 500'000'000'000;
    std::vector<std::int64_t> steps;  // consumed one per monotonic read, then 10 ns each
    std::size_t next = 0;
    std::int64_t Mono() {
        mono += next < steps.size() ? steps[next++] : 10;
        return mono;
    }
    std::int64_t Wall() const { return mono + wallOffset; }
};

TEST(ClockOffset, KeepsTheReadingWithTheTightestBracket) {
    FakeClocks c;
    // Five samples of (before, after): brackets 900, 40, 700, 300, 500 ns. The wall clock is read right
    // after `before`, so only a tight bracket puts the midpoint near it.
    c.steps = {0, 10, 900, 10, 40, 10, 700, 10, 300, 10, 500};
    ClockOffset offset([&] { return c.Mono(); }, [&] { return c.Wall(); }, 1'000'000'000);
    // The winning reading: wall = before + offset, midpoint = before + 20.
    EXPECT_EQ(offset.Offset(), c.wallOffset - 20);
}

TEST(ClockOffset, MeasuresAgainOnlyOnceTheRefreshPeriodHasPassed) {
    FakeClocks c;
    ClockOffset offset([&] { return c.Mono(); }, [&] { return c.Wall(); }, 1'000'000);
    const std::int64_t first = offset.Offset();
    c.wallOffset += 250'000;            // the wall clock is stepped
    EXPECT_EQ(offset.Offset(), first);  // still within the period
    c.mono += 1'000'000;
    EXPECT_NEAR(static_cast<double>(offset.Offset()), static_cast<double>(first + 250'000), 10.0);
    // A wall-clock time converts with the offset in force.
    const std::int64_t wall = c.Wall();
    EXPECT_EQ(offset.ToMonotonic(wall), wall - offset.Offset());
}

class LoopbackPair : public ::testing::Test {
  protected:
    void SetUp() override {
        rx_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        tx_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(rx_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof to_;
        ASSERT_EQ(::getsockname(rx_, reinterpret_cast<sockaddr*>(&to_), &len), 0);
    }
    void TearDown() override {
        ::close(rx_);
        ::close(tx_);
    }
    void Send(std::size_t size) {
        std::vector<std::uint8_t> bytes(size, 7);
        ASSERT_EQ(::sendto(tx_, bytes.data(), size, 0, reinterpret_cast<sockaddr*>(&to_), sizeof to_),
                  static_cast<ssize_t>(size));
        pollfd p{rx_, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 10'000), 1);
    }
    int rx_ = -1, tx_ = -1;
    sockaddr_in to_{};
};

TEST_F(LoopbackPair, TheArrivalIsTheKernelsNotTheRead) {
    ASSERT_TRUE(EnableReceiveStamps(rx_));
    // The system turns stamping on a moment after the first socket asks (until then a datagram is
    // stamped when read), so the test waits for the first datagram stamped on arrival.
    bool stampedOnArrival = false;
    for (int attempt = 0; attempt < 50 && !stampedOnArrival; ++attempt) {
        const std::int64_t beforeSend = GetTimerTicks();
        Send(100);
        const std::int64_t queued = GetTimerTicks();
        // The reader is late on purpose: its own delay must not show in the arrival time.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::array<std::uint8_t, 2048> buffer{};
        sockaddr_storage from{};
        socklen_t fromLen = 0;
        const auto missing = MissingReceiveStamps();
        const StampedDatagram d = ReceiveStamped(rx_, buffer, MSG_DONTWAIT, &from, &fromLen);
        ASSERT_EQ(d.size, 100);
        EXPECT_TRUE(d.kernelStamp);
        EXPECT_FALSE(d.truncated);
        EXPECT_EQ(MissingReceiveStamps(), missing);
        EXPECT_EQ(from.ss_family, AF_INET);
        EXPECT_EQ(fromLen, sizeof(sockaddr_in));
        // The offset's own uncertainty is far below the 20 ms, so a few microseconds of slack suffice.
        EXPECT_GE(d.arrivalTicks, beforeSend - 100);
        stampedOnArrival = d.arrivalTicks <= queued + 100;
    }
    EXPECT_TRUE(stampedOnArrival);
}

TEST_F(LoopbackPair, WithoutStampsTheReadTickStandsInAndIsCounted) {
    Send(3000);
    const auto missing = MissingReceiveStamps();
    const std::int64_t beforeRead = GetTimerTicks();
    std::array<std::uint8_t, 1000> small{};
    const StampedDatagram d = ReceiveStamped(rx_, small, MSG_DONTWAIT | MSG_TRUNC);
    EXPECT_EQ(d.size, 3000);  // MSG_TRUNC gives the full length
    EXPECT_TRUE(d.truncated);
    EXPECT_FALSE(d.kernelStamp);
    EXPECT_GE(d.arrivalTicks, beforeRead);
    EXPECT_EQ(MissingReceiveStamps(), missing + 1);
    // Nothing queued: the error comes back as recvmsg gives it.
    EXPECT_LT(ReceiveStamped(rx_, small, MSG_DONTWAIT).size, 0);
}

}  // namespace
}  // namespace kv
