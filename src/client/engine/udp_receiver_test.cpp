#include "client/engine/udp_receiver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/ticks.h"
#include "support/poll_until.h"

namespace kv {
namespace {

class UdpReceiverTest : public ::testing::Test {
  protected:
    std::atomic<std::int64_t> activity{0};
    std::vector<std::int64_t> firstLoads;
    UdpReceiver rx{[this](std::uint64_t, std::int64_t ms) { firstLoads.push_back(ms); }, &activity};

    void feed(std::uint32_t id, std::int32_t batch, std::int32_t seq, std::uint8_t purpose,
              std::size_t len = 200, std::int64_t tick = 10 * kTicksPerSecond) {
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
    feed(0, 1, 0, PurposeJitter);   // the first datagram of a burst carries no identifier
    feed(78, 1, 1, PurposeJitter);  // another session
    for (int s = 1; s < 50; ++s) feed(77, 1, s, PurposeJitter);
    for (int s = 50; s < 1050; ++s)
        if (s % 20 != 0) feed(77, 1, s, PurposeThroughput, 1300);  // 950 of 1000 arrive
    feed(77, 0, 70, PurposeThroughput, 1300);                      // an older burst
    const std::int64_t close = 10 * kTicksPerSecond;
    const auto snap = rx.snapshot(close);
    EXPECT_EQ(snap.datagrams, 950);
    EXPECT_EQ(snap.bytes, 950 * 1300);
    EXPECT_EQ(snap.firstSeq, 50);
    EXPECT_EQ(snap.highestSeq, 1049);
    EXPECT_EQ(snap.probes.size(), 49u);
    EXPECT_EQ(firstLoads.size(), 1u);
    EXPECT_GT(activity.load(), 0);
    EXPECT_EQ(snap.loss.expected, 1000);
    EXPECT_EQ(snap.loss.received, 950);
    // Datagrams that arrive twice add bytes but hide no loss.
    for (int s = 51; s < 1050; s += 20) feed(77, 1, s, PurposeThroughput, 1300);
    EXPECT_EQ(rx.snapshot(close).datagrams, 1000);
    EXPECT_NEAR(rx.snapshot(close).loss.fraction(), 0.05, 1e-12);
}

// A new burst number starts the tally over; the load of the burst before is gone with it. Arming again
// zeroes the bytes the give-up rule looks at, and only those: a late datagram of the closed burst opens no
// new window.
TEST_F(UdpReceiverTest, ANewBurstNumberStartsOverAndArmingAgainOpensNoWindow) {
    rx.newSession(5);
    rx.arm(1);
    for (int s = 1; s <= 30; ++s) feed(5, 1, s, PurposeJitter);
    feed(5, 1, 70, PurposeThroughput, 1300);
    EXPECT_EQ(rx.loadBytes(), 1300);
    rx.closeWindow(10 * kTicksPerSecond);
    rx.arm(2);
    EXPECT_EQ(rx.loadBytes(), 0);
    feed(5, 1, 71, PurposeThroughput, 1300, 11 * kTicksPerSecond);  // after the close
    EXPECT_EQ(rx.loadBytes(), 0);
    EXPECT_EQ(firstLoads.size(), 1u);
    feed(5, 2, 1, PurposeJitter);
    const auto snap = rx.snapshot(0);
    EXPECT_EQ(snap.probes.size(), 1u);
    EXPECT_EQ(snap.datagrams, 0);
    EXPECT_EQ(snap.highestSeq, 1);
    EXPECT_EQ(snap.loss.received, 0);
}

// Buffers as receive offload hands them over, several datagrams of one flow in one read: each datagram is
// counted on its own, by its own header, with the one arrival stamp of the buffer.
TEST_F(UdpReceiverTest, CoalescedBuffersCountEveryDatagramOnItsOwn) {
    struct Seg {
        std::uint32_t id;
        std::int32_t seq;
        std::size_t size;
    };
    struct Case {
        std::string name;
        std::vector<Seg> segs;
        std::size_t gso;     // the kernel's segment size
        std::size_t copied;  // what the buffer held (0: all)
        std::int64_t datagrams, bytes;
        std::int32_t highest;
        std::int64_t distinct;
    } cases[] = {
        {"a run of one size", {{7, 50, 1300}, {7, 51, 1300}, {7, 52, 1300}}, 1300, 0, 3, 3900, 52, 3},
        {"a short last datagram",
         {{7, 50, 9216}, {7, 51, 9216}, {7, 52, 500}},
         9216,
         0,
         3,
         2 * 9216 + 500,
         52,
         3},
        {"another session's datagram inside",
         {{7, 50, 1300}, {8, 51, 1300}, {7, 52, 1300}, {7, 53, 1300}},
         1300,
         0,
         3,
         3900,
         53,
         3},
        {"a datagram twice", {{7, 50, 1300}, {7, 51, 1300}, {7, 51, 1300}}, 1300, 0, 3, 3900, 51, 2},
        {"a buffer cut short: the cut datagram counts whole, those beyond it are not seen",
         {{7, 50, 1300}, {7, 51, 1300}, {7, 52, 1300}, {7, 53, 1300}},
         1300,
         2000,
         2,
         2600,
         51,
         2},
    };
    rx.newSession(7);
    rx.arm(1);
    std::int32_t batch = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++batch;  // a burst of its own
        std::vector<std::uint8_t> buffer;
        for (const Seg& s : c.segs) {
            std::vector<std::uint8_t> d(s.size);
            TUDPPayloadHeader h;
            h.aGUID = s.id;
            h.aBatch = batch;
            h.aSeqInBatch = s.seq;
            h.aPurpose = PurposeThroughput;
            h.aMicroSecOffset = static_cast<float>(250'000 + s.seq);
            h.encode(d);
            std::copy(kDatagramTrailer.begin(), kDatagramTrailer.end(), d.end() - 4);
            buffer.insert(buffer.end(), d.begin(), d.end());
        }
        const auto length = static_cast<std::int64_t>(buffer.size());
        if (c.copied > 0) buffer.resize(c.copied);
        rx.handleRead(buffer, length, c.gso, 10 * kTicksPerSecond);
        const auto snap = rx.snapshot(10 * kTicksPerSecond);
        EXPECT_EQ(snap.datagrams, c.datagrams);
        EXPECT_EQ(snap.bytes, c.bytes);
        EXPECT_EQ(snap.firstSeq, 50);
        EXPECT_EQ(snap.highestSeq, c.highest);
        EXPECT_EQ(snap.loss.received, c.distinct);
    }
}

TEST_F(UdpReceiverTest, ShortDatagramsAreIgnored) {
    rx.newSession(5);
    rx.arm(1);
    std::array<std::uint8_t, 19> tiny{};
    rx.handleDatagram(tiny, 1);
    EXPECT_EQ(activity.load(), 0);
}

TEST_F(UdpReceiverTest, BindsAboveThePortAndSkipsTakenOnes) {
    UdpReceiver first{nullptr, nullptr};
    const std::uint16_t p = first.bind(40000, 40999);
    ASSERT_GE(p, 40000);
    UdpReceiver second{nullptr, nullptr};
    EXPECT_GT(second.bind(p, p + 10), p);
    UdpReceiver third{nullptr, nullptr};
    EXPECT_THROW(third.bind(p, p), std::runtime_error);
    UdpReceiver high{nullptr, nullptr};
    const std::uint16_t h = high.bind(65535 - 3, 65535 + 900);  // never beyond 65535
    EXPECT_GE(h, 65532);
}

// A burst sent through a real socket of each family: probes, then load datagrams of varying sizes sent
// back to back, so that the thread reads them in batches. Every datagram must be counted with its own
// length. The probes are sent back to back too: each must still get an arrival tick of its own.
// The identifier travels in the clear: a datagram of the session counts only from the server's
// address, and within one download only from the port its first datagram came from.
TEST_F(UdpReceiverTest, CountsOnlyTheServersDatagrams) {
    const DatagramSource server{*ParseIPAddress("192.0.2.10"), 40000};
    const DatagramSource serverV6{*ParseIPAddress("2001:db8::10"), 40000};
    struct Sent {
        DatagramSource from;
        bool counted;
    };
    struct Case {
        const char* name;
        std::string serverAddress;
        std::vector<Sent> sent;
    } cases[] = {
        {"the server, then a third party holding the identifier",
         "192.0.2.10",
         {{server, true}, {{*ParseIPAddress("198.51.100.7"), 40000}, false}, {server, true}}},
        {"another port of the server's host, once the download's port is known",
         "192.0.2.10",
         {{server, true}, {{server.address, 40001}, false}, {server, true}}},
        {"another process of the server's host first takes the port",
         "192.0.2.10",
         {{{server.address, 5555}, true}, {server, false}}},
        {"an IPv4-mapped server address is the IPv4 host", "::ffff:192.0.2.10", {{server, true}}},
        {"IPv6", "2001:db8::10", {{serverV6, true}, {{*ParseIPAddress("2001:db8::11"), 40000}, false}}},
        {"an address family the server is not on", "2001:db8::10", {{server, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UdpReceiver rx{nullptr, nullptr};
        rx.newSession(77, c.serverAddress);
        rx.arm(1);
        std::int64_t expected = 0;
        int seq = 50;
        for (const Sent& one : c.sent) {
            std::vector<std::uint8_t> d(1300);
            TUDPPayloadHeader h;
            h.aGUID = 77;
            h.aBatch = 1;
            h.aSeqInBatch = seq++;
            h.aPurpose = PurposeThroughput;
            h.encode(d);
            rx.handleDatagram(d, 10 * kTicksPerSecond, one.from);
            if (one.counted) ++expected;
            EXPECT_EQ(rx.snapshot(10 * kTicksPerSecond).datagrams, expected) << "datagram " << seq - 50;
        }
    }
}

// Each burst comes from a socket of its own: the next download takes the port its first datagram
// comes from.
TEST_F(UdpReceiverTest, EachDownloadLearnsItsOwnPort) {
    const IPAddress server = *ParseIPAddress("192.0.2.10");
    rx.newSession(77, "192.0.2.10");
    for (const std::int32_t burst : {1, 2}) {
        SCOPED_TRACE(burst);
        rx.arm(static_cast<std::uint64_t>(burst));
        const auto port = static_cast<std::uint16_t>(40000 + burst);
        if (burst > 1) {  // a straggler of the burst before, from its own port, comes first
            std::vector<std::uint8_t> late(1000);
            TUDPPayloadHeader h;
            h.aGUID = 77;
            h.aBatch = burst - 1;
            h.aSeqInBatch = 70;
            h.aPurpose = PurposeThroughput;
            h.encode(late);
            rx.handleDatagram(late, 10 * kTicksPerSecond, {server, static_cast<std::uint16_t>(port - 1)});
        }
        for (int seq = 50; seq < 60; ++seq) {
            std::vector<std::uint8_t> d(1000);
            TUDPPayloadHeader h;
            h.aGUID = 77;
            h.aBatch = burst;
            h.aSeqInBatch = seq;
            h.aPurpose = PurposeThroughput;
            h.encode(d);
            rx.handleDatagram(d, 10 * kTicksPerSecond, {server, port});
            rx.handleDatagram(d, 10 * kTicksPerSecond, {server, static_cast<std::uint16_t>(port + 100)});
        }
        EXPECT_EQ(rx.snapshot(10 * kTicksPerSecond).datagrams, 10);
    }
}

// Through real sockets: the thread hands each datagram on with its source. Datagrams with the session's
// identifier from another loopback address and from another port of the server's address are queued
// between two batches from the server; only the server's are counted.
TEST(UdpReceiverSocketTest, DatagramsFromAnotherSourceAreNotCounted) {
    UdpReceiver rx{nullptr, nullptr};
    const std::uint16_t port = rx.bind(44000, 44999);
    rx.newSession(21, "127.0.0.1");
    rx.arm(1);
    const auto sender = [&](const char* address) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    };
    const int server = sender("127.0.0.1");
    const int serverOtherPort = sender("127.0.0.1");
    const int stranger = sender("127.0.0.2");
    int seq = 50;
    const auto send = [&](int fd, int count) {
        std::vector<std::uint8_t> d(800);
        TUDPPayloadHeader h;
        h.aGUID = 21;
        h.aBatch = 1;
        h.aPurpose = PurposeThroughput;
        for (int i = 0; i < count; ++i) {
            h.aSeqInBatch = seq++;
            h.encode(d);
            ASSERT_EQ(::send(fd, d.data(), d.size(), 0), static_cast<ssize_t>(d.size()));
        }
    };
    const auto counted = [&](std::int64_t n) {
        return test::PollUntil([&] { return rx.snapshot(GetTimerTicks()).datagrams >= n; },
                               std::chrono::seconds(5), "the server's datagrams read");
    };
    send(server, 20);
    EXPECT_TRUE(counted(20));
    send(stranger, 50);
    send(serverOtherPort, 50);
    send(server, 20);
    EXPECT_TRUE(counted(40));
    EXPECT_EQ(rx.snapshot(GetTimerTicks()).datagrams, 40);
    EXPECT_EQ(rx.snapshot(GetTimerTicks()).bytes, 40 * 800);
    for (const int fd : {server, serverOtherPort, stranger}) close(fd);
}

TEST(UdpReceiverSocketTest, CountsABurstReadFromEitherFamily) {
    for (const int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        std::atomic<int> firstLoads{0};
        UdpReceiver rx{[&](std::uint64_t, std::int64_t) { ++firstLoads; }, nullptr};
        const std::uint16_t port = rx.bind(42000, 42999);
        rx.newSession(31);
        rx.arm(1);

        const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_storage ss{};
        socklen_t len;
        if (family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            a->sin6_port = htons(port);
            len = sizeof(sockaddr_in6);
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a->sin_port = htons(port);
            len = sizeof(sockaddr_in);
        }
        if (connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {  // no IPv6 on this host
            close(fd);
            ASSERT_EQ(family, AF_INET6);
            continue;
        }
        constexpr int kLoad = 2000;  // well inside the receive buffer, even if the thread is slow to run
        std::vector<std::uint8_t> d(1400);
        TUDPPayloadHeader h;
        h.aGUID = 31;
        h.aBatch = 1;
        std::int64_t sentBytes = 0;
        for (int seq = 1; seq < 50 + kLoad; ++seq) {
            const bool probe = seq < 50;
            const std::size_t size = probe ? 200 : 100 + static_cast<std::size_t>(seq % 7) * 200;
            h.aSeqInBatch = seq;
            h.aPurpose = probe ? PurposeJitter : PurposeThroughput;
            h.aMicroSecOffset = static_cast<float>(seq);
            h.encode(d);
            ASSERT_EQ(send(fd, d.data(), size, 0), static_cast<ssize_t>(size));
            if (!probe) sentBytes += static_cast<std::int64_t>(size);
        }
        close(fd);

        UdpBurstFigures snap;
        const auto allRead = [&] {
            snap = rx.snapshot(GetTimerTicks());
            return snap.datagrams >= kLoad;
        };
        EXPECT_TRUE(test::PollUntil(allRead, std::chrono::seconds(5), "every datagram read"));
        EXPECT_EQ(snap.datagrams, kLoad);
        EXPECT_EQ(snap.bytes, sentBytes);
        EXPECT_EQ(snap.firstSeq, 50);
        EXPECT_EQ(snap.highestSeq, 49 + kLoad);
        EXPECT_EQ(firstLoads.load(), 1);
        EXPECT_EQ(snap.loss.received, kLoad);
        ASSERT_EQ(snap.probes.size(), 49u);
        for (std::size_t k = 1; k < snap.probes.size(); ++k) {
            EXPECT_EQ(snap.probes[k].Seq, snap.probes[k - 1].Seq + 1);
            EXPECT_GT(snap.probes[k].ArrivalStamp, snap.probes[k - 1].ArrivalStamp);
        }
    }
}

// Through a real socket: datagrams queued before the close are all handed on once the receiver says its
// window is drained, and those sent after the close are not counted.
TEST(UdpReceiverSocketTest, ADrainedWindowHoldsEveryDatagramQueuedBeforeTheClose) {
    UdpReceiver rx{nullptr, nullptr};
    const std::uint16_t port = rx.bind(43000, 43999);
    rx.newSession(12);
    rx.arm(1);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::vector<std::uint8_t> d(1000);
    TUDPPayloadHeader h;
    h.aGUID = 12;
    h.aBatch = 1;
    h.aPurpose = PurposeThroughput;
    const auto send = [&](int from, int to) {
        for (int seq = from; seq < to; ++seq) {
            h.aSeqInBatch = seq;
            h.encode(d);
            ASSERT_EQ(::send(fd, d.data(), d.size(), 0), static_cast<ssize_t>(d.size()));
        }
    };
    constexpr int kBefore = 3000;  // well inside the receive buffer
    send(50, 50 + kBefore);
    // The window is open once the first load datagram was handed on (as the machine's timer is).
    for (int i = 0; i < 1000 && rx.loadBytes() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(rx.loadBytes(), 0);
    const std::int64_t closeTick = GetTimerTicks();
    rx.closeWindow(closeTick);
    send(50 + kBefore, 50 + kBefore + 500);
    bool drained = false;
    for (int i = 0; i < 1000 && !drained; ++i) {
        drained = rx.windowDrained();
        if (!drained) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(fd);
    ASSERT_TRUE(drained);
    const auto snap = rx.snapshot(closeTick);
    EXPECT_EQ(snap.datagrams, kBefore);
    EXPECT_EQ(snap.highestSeq, 49 + kBefore);
}

}  // namespace
}  // namespace kv
