#include "common/datagram_batch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

#include "common/protocol.h"
#include "common/receive_stamps.h"
#include "common/ticks.h"

namespace kv {
namespace {

// A connected sender and a bound receiver on 127.0.0.1.
struct Pair {
    int rx = -1, tx = -1;
    Pair() {
        rx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        tx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int big = 16 << 20;
        ::setsockopt(rx, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
        EnableReceiveStamps(rx);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(rx, reinterpret_cast<sockaddr*>(&a), &len);
        ::connect(tx, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~Pair() {
        ::close(rx);
        ::close(tx);
    }
};

// Every slot of a batch leaves as its own datagram, whole and in order, whether the kernel cut a run
// into segments (small sizes) or took one message per datagram (sizes too large to run together); the
// receiver's batched read gives each one its own stamp and source.
TEST(DatagramBatchTest, EachSlotArrivesAsItsOwnDatagram) {
    struct Case {
        std::size_t size;
        bool segments;     // expected to go as segmented runs on loopback
        bool unsegmented;  // asked for one message per datagram
    } cases[] = {{1300, true, false}, {9216, true, false},   {500, true, false},     {1260, true, false},
                 {777, true, false},  {32'500, true, false}, {32'501, false, false}, {40'000, false, false},
                 {24, true, false},   {1300, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        SCOPED_TRACE(c.unsegmented);
        Pair pair;
        std::vector<std::uint8_t> pattern(c.size, 0x5A);
        DatagramBatch batch(c.size, pattern);
        ASSERT_GE(batch.capacity(), 2u);
        ASSERT_LE(batch.capacity() * c.size, DatagramBatch::kMaxBytes + c.size);
        const std::size_t n = std::min<std::size_t>(batch.capacity(), 150);
        for (std::size_t i = 0; i < n; ++i) {
            TUDPPayloadHeader h;
            h.aGUID = 77;
            h.aBatch = 3;
            h.aSeqInBatch = static_cast<std::int32_t>(100 + i);
            h.aPurpose = PurposeThroughput;
            h.encode(batch.slot(i).first(TUDPPayloadHeader::kSize));
        }
        const std::int64_t before = GetTimerTicks();
        ASSERT_EQ(batch.send(pair.tx, n, !c.unsegmented), static_cast<int>(n));
        EXPECT_EQ(batch.segmenting(), c.segments);

        StampedReader reader(16, 65536);
        std::size_t seen = 0;
        // Bounded: every datagram is queued before send returns on loopback.
        for (int reads = 0; reads < 1000 && seen < n; ++reads) {
            pollfd p{pair.rx, POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 10'000), 1);
            const std::size_t got = reader.read(pair.rx, MSG_DONTWAIT);
            for (std::size_t k = 0; k < got; ++k, ++seen) {
                ASSERT_EQ(reader.data(k).size(), c.size);
                const auto h = TUDPPayloadHeader::decode(reader.data(k));
                EXPECT_EQ(h.aSeqInBatch, static_cast<std::int32_t>(100 + seen));
                EXPECT_EQ(h.aGUID, 77u);
                EXPECT_EQ(reader.data(k).back(), 0x5A);
                EXPECT_GE(reader.stamp(k).arrivalTicks, before - 100);
                EXPECT_EQ(reader.from(k).ss_family, AF_INET);
                EXPECT_EQ(reader.fromLength(k), sizeof(sockaddr_in));
            }
        }
        EXPECT_EQ(seen, n);
        EXPECT_EQ(reader.read(pair.rx, MSG_DONTWAIT), 0u);  // nothing more, no stray segment
    }
}

// A peer that is not listening: the kernel's refusal comes back as an error of the whole batch, so the
// sender can end the burst; a batch of one and an empty batch behave as plain sends.
TEST(DatagramBatchTest, RefusalAndSmallBatches) {
    int closedPort = 0;
    int tx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    {
        Pair probe;
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(probe.rx, reinterpret_cast<sockaddr*>(&a), &len);
        closedPort = ntohs(a.sin_port);
    }  // the receiver is closed here
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(closedPort));
    ASSERT_EQ(::connect(tx, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    DatagramBatch batch(1300, std::vector<std::uint8_t>(1300, 1), 8);
    EXPECT_EQ(batch.capacity(), 8u);
    EXPECT_EQ(batch.send(tx, 0), 0);
    int refused = 0;
    // The refusal arrives as an error queued by the first send; a few tries are plenty.
    for (int i = 0; i < 20 && refused == 0; ++i)
        if (batch.send(tx, i % 2 == 0 ? 8 : 1) < 0 && errno == ECONNREFUSED) ++refused;
    EXPECT_EQ(refused, 1);
    ::close(tx);
}

}  // namespace
}  // namespace kv
