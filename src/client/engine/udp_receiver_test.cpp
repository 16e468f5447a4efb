#include "client/engine/udp_receiver.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace kv {
namespace {

class UdpReceiverTest : public ::testing::Test {
protected:
    std::atomic<std::int64_t> activity{0};
    std::vector<std::int64_t> firstLoads;
    TUDPReceiver rx{[this](std::uint64_t, std::int64_t ms) { firstLoads.push_back(ms); }, &activity};

    void feed(std::uint32_t id, std::int32_t batch, std::int32_t seq, std::uint8_t purpose, std::size_t len = 200,
              std::int64_t tick = 10 * kTicksPerSecond) {
        std::vector<std::uint8_t> d(len);
        TUDPPayloadHeader h;
        h.aGUID = id;
        h.aBatch = batch;
        h.aSeqInBatch = seq;
        h.aPurpose = purpose;
        h.aMicroSecOffset = static_cast<float>(seq * 5000);
        h.encode(d);
        rx.handleDatagram(d, tick);
    }
};

TEST_F(UdpReceiverTest, CountsOnlyTheArmedSessionsNewestBurst) {
    rx.newSession(77);
    feed(77, 1, 60, PurposeThroughput);
    EXPECT_EQ(rx.loadBytes(), 0);  // not armed
    rx.arm(1);
    feed(0, 1, 0, PurposeJitter);            // the first datagram of a burst carries no identifier
    feed(78, 1, 1, PurposeJitter);           // another session
    for (int s = 1; s < 50; ++s) feed(77, 1, s, PurposeJitter);
    for (int s = 50; s < 1050; ++s)
        if (s % 20 != 0) feed(77, 1, s, PurposeThroughput, 1300);  // 950 of 1000 arrive
    feed(77, 0, 70, PurposeThroughput, 1300);  // an older burst
    const auto snap = rx.snapshot();
    EXPECT_EQ(snap.datagrams, 950);
    EXPECT_EQ(snap.bytes, 950 * 1300);
    EXPECT_EQ(snap.firstSeq, 50);
    EXPECT_EQ(snap.highestSeq, 1049);
    EXPECT_EQ(snap.jitter.size(), 49u);
    EXPECT_EQ(firstLoads.size(), 1u);
    EXPECT_GT(activity.load(), 0);
}

TEST_F(UdpReceiverTest, NewBurstResetsAndJitterTableIsBounded) {
    rx.newSession(5);
    rx.arm(1);
    for (int s = 1; s <= 150; ++s) feed(5, 1, s, PurposeJitter);
    EXPECT_EQ(rx.snapshot().jitter.size(), kJitterArraySize);
    feed(5, 1, 40, PurposeJitter);  // late probe: not recorded
    feed(5, 2, 1, PurposeJitter);
    const auto snap = rx.snapshot();
    EXPECT_EQ(snap.jitter.size(), 1u);
    EXPECT_EQ(snap.datagrams, 0);
    EXPECT_EQ(snap.highestSeq, 1);
}

TEST_F(UdpReceiverTest, ShortDatagramsAreIgnored) {
    rx.newSession(5);
    rx.arm(1);
    std::array<std::uint8_t, 19> tiny{};
    rx.handleDatagram(tiny, 1);
    EXPECT_EQ(activity.load(), 0);
}

TEST_F(UdpReceiverTest, BindsAboveThePortAndSkipsTakenOnes) {
    TUDPReceiver first{nullptr, nullptr};
    const std::uint16_t p = first.bind(40000, 40999);
    ASSERT_GE(p, 40000);
    TUDPReceiver second{nullptr, nullptr};
    EXPECT_GT(second.bind(p, p + 10), p);
    TUDPReceiver third{nullptr, nullptr};
    EXPECT_THROW(third.bind(p, p), std::runtime_error);
    TUDPReceiver high{nullptr, nullptr};
    const std::uint16_t h = high.bind(65535 - 3, 65535 + 900);  // never beyond 65535
    EXPECT_GE(h, 65532);
}

}  // namespace
}  // namespace kv
