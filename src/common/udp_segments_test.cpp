// Coalesced buffers cut back into the datagrams that were sent: by a table of buffers, and through a
// real socket pair with segmentation on the sender and receive offload on the receiver.
#include "common/udp_segments.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/datagram_batch.h"
#include "common/protocol.h"
#include "common/receive_stamps.h"
#include "common/unique_fd.h"

namespace kv {
namespace {

// Datagrams of the given sizes back to back, each with its header (sequence 100 + i) and, where it is
// long enough, the trailer at its end.
std::vector<std::uint8_t> Datagrams(const std::vector<std::size_t>& sizes) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::vector<std::uint8_t> d(sizes[i], 0x41);
        TUDPPayloadHeader h;
        h.aGUID = 9;
        h.aSeqInBatch = static_cast<std::int32_t>(100 + i);
        h.aPurpose = PurposeThroughput;
        if (d.size() >= TUDPPayloadHeader::kSize) h.encode(d);
        if (d.size() >= TUDPPayloadHeader::kSize + kDatagramTrailer.size())
            std::copy(kDatagramTrailer.begin(), kDatagramTrailer.end(), d.end() - 4);
        out.insert(out.end(), d.begin(), d.end());
    }
    return out;
}

struct Piece {
    std::size_t held;
    std::int64_t length;
    bool operator==(const Piece&) const = default;
};

TEST(UdpSegments, CoalescedBuffersAreCutIntoTheDatagramsSent) {
    struct Case {
        std::string name;
        std::vector<std::size_t> sizes;  // what the sender sent
        std::size_t copied;              // what the buffer holds (0: all)
        std::size_t segment;             // the kernel's gso_size (0: one datagram)
        std::vector<Piece> want;
    } cases[] = {
        {"one datagram, no offload", {1300}, 0, 0, {{1300, 1300}}},
        {"a run of one size", {1300, 1300, 1300}, 0, 1300, {{1300, 1300}, {1300, 1300}, {1300, 1300}}},
        {"a short last datagram", {9216, 9216, 500}, 0, 9216, {{9216, 9216}, {9216, 9216}, {500, 500}}},
        {"a last datagram too short for a header", {500, 12}, 0, 500, {{500, 500}, {12, 12}}},
        {"a buffer too small: the cut datagram keeps its length, those beyond it are not given",
         {1300, 1300, 1300, 1300},
         2000,
         1300,
         {{1300, 1300}, {700, 1300}}},
        {"only the header read of a large datagram", {9216}, 64, 0, {{64, 9216}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> buffer = Datagrams(c.sizes);
        const ConstByteSpan copied = ConstByteSpan(buffer).first(c.copied > 0 ? c.copied : buffer.size());
        std::vector<Piece> got;
        std::int32_t seq = 100;
        ForEachDatagram(
            copied, static_cast<std::int64_t>(buffer.size()), c.segment, [&](const DatagramPiece& p) {
                got.push_back({p.head.size(), p.length});
                if (p.head.size() < TUDPPayloadHeader::kSize) return;
                EXPECT_EQ(TUDPPayloadHeader::decode(p.head).aSeqInBatch, seq++);  // each by its own header
                const bool whole = static_cast<std::int64_t>(p.head.size()) == p.length && p.length >= 24;
                if (whole) {
                    EXPECT_TRUE(
                        std::equal(kDatagramTrailer.begin(), kDatagramTrailer.end(), p.head.end() - 4));
                }
            });
        EXPECT_EQ(got, c.want);
    }
    int calls = 0;
    ForEachDatagram(ConstByteSpan(), -1, 1300, [&](const DatagramPiece&) { ++calls; });  // a failed read
    EXPECT_EQ(calls, 0);
}

// Many buffers a call only after a call came back full of single datagrams: a call of many that meets
// the start of a stream of runs would copy 2 MB at once.
TEST(UdpSegments, AReadAsksForManyBuffersOnlyAfterAFullReadOfSingleDatagrams) {
    struct Case {
        std::size_t asked, got;
        bool coalesced;
        std::size_t next;
    } cases[] = {
        {kCoalescedReadBatch, kCoalescedReadBatch, false, kSingleReadBatch},  // a crowd: ask for more
        {kSingleReadBatch, kSingleReadBatch, false, kSingleReadBatch},
        {kSingleReadBatch, 5, false, kCoalescedReadBatch},     // the queue ran short: a run may come next
        {kCoalescedReadBatch, 1, false, kCoalescedReadBatch},  // a probe
        {kSingleReadBatch, kSingleReadBatch, true, kCoalescedReadBatch},  // runs came
        {kCoalescedReadBatch, kCoalescedReadBatch, true, kCoalescedReadBatch},
        {kSingleReadBatch, 0, false, kCoalescedReadBatch},  // emptied: the next pass starts small
    };
    for (const Case& c : cases)
        EXPECT_EQ(NextReadBatch(c.asked, c.got, c.coalesced), c.next)
            << c.asked << " asked, " << c.got << " got, coalesced " << c.coalesced;
}

// Segmentation on the sender, receive offload on the receiver, on loopback: the receiver reads runs as
// coalesced buffers and gets every datagram back, in order, by its own header.
TEST(UdpSegments, ARealPairCarriesRunsAsCoalescedBuffers) {
    for (const std::size_t size :
         {std::size_t{500}, std::size_t{1300}, std::size_t{1472}, std::size_t{9216}, std::size_t{777}}) {
        SCOPED_TRACE(size);
        UniqueFd rx(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        UniqueFd tx(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const int big = 16 << 20;
        ::setsockopt(rx.get(), SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
        ASSERT_TRUE(EnableReceiveOffload(rx.get()));
        EnableReceiveStamps(rx.get());
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(rx.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(rx.get(), reinterpret_cast<sockaddr*>(&a), &len);
        ASSERT_EQ(::connect(tx.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

        DatagramBatch batch(size, Datagrams({size}));
        const std::size_t n = std::min<std::size_t>(batch.capacity(), 100);
        for (std::size_t i = 0; i < n; ++i) {
            TUDPPayloadHeader h;
            h.aGUID = 9;
            h.aSeqInBatch = static_cast<std::int32_t>(100 + i);
            h.aPurpose = PurposeThroughput;
            h.encode(batch.slot(i).first(TUDPPayloadHeader::kSize));
        }
        ASSERT_EQ(batch.send(tx.get(), n), static_cast<int>(n));
        EXPECT_TRUE(batch.segmenting());

        // Its buffers touched before the first read, as the receivers have them: what that read brings
        // must be there whole.
        StampedReader reader(kCoalescedReadBatch, kCoalescedBufferBytes, kCoalescedReadBatch);
        std::size_t seen = 0, coalesced = 0;
        for (int reads = 0; reads < 1000 && seen < n; ++reads) {  // all queued once send returned
            pollfd p{rx.get(), POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 10'000), 1);
            const std::size_t got = reader.read(rx.get(), MSG_DONTWAIT | MSG_TRUNC);
            for (std::size_t k = 0; k < got; ++k) {
                const StampedDatagram& d = reader.stamp(k);
                if (d.segmentSize > 0) ++coalesced;
                ForEachDatagram(reader.data(k), d.size, d.segmentSize, [&](const DatagramPiece& piece) {
                    ASSERT_EQ(piece.length, static_cast<std::int64_t>(size));
                    EXPECT_EQ(TUDPPayloadHeader::decode(piece.head).aSeqInBatch,
                              static_cast<std::int32_t>(100 + seen));
                    EXPECT_TRUE(
                        std::equal(kDatagramTrailer.begin(), kDatagramTrailer.end(), piece.head.end() - 4));
                    ++seen;
                });
            }
        }
        EXPECT_EQ(seen, n);
        EXPECT_GT(coalesced, 0u);
        EXPECT_EQ(reader.read(rx.get(), MSG_DONTWAIT), 0u);
    }
}

}  // namespace
}  // namespace kv
