// UDP upload datagrams forged with a client's identifier from another port of the client's own address,
// against the real KorvelantServer: they neither walk the burst number away from the client's nor add
// to the burst the client's own port opened. The scripted client sends each burst from a fresh socket,
// as the real client does, and checks the reports it gets against what it sent itself.
#include <gtest/gtest.h>

#include <memory>

#include "support/server_peer.h"

namespace kv::test {
namespace {

constexpr int kLoadBytes = 1000;

class Burst {
  public:
    Burst(std::uint16_t serverPort, std::uint32_t id)
        : port_(serverPort), id_(id), datagram_(kLoadBytes, 0) {}

    // One datagram of burst `batch` from `from`. Probes carry the offsets of a real burst (5 ms apart);
    // load datagrams all carry one offset, so the receiver reads no pace from them and counts nothing as
    // sent after the last that arrived (the test sends them far faster than it could keep up).
    void Send(UdpPeer& from, std::int32_t batch, std::int32_t seq, std::uint8_t purpose) {
        TUDPPayloadHeader h;
        h.aGUID = id_;
        h.aBatch = batch;
        h.aSeqInBatch = seq;
        h.aPurpose = purpose;
        h.aMicroSecOffset = seq < 50 ? static_cast<float>(seq) * 5000.0f : 250'000.0f;
        h.encode(ByteSpan(datagram_.data(), TUDPPayloadHeader::kSize));
        const std::size_t size = purpose == PurposeJitter ? 200 : datagram_.size();
        from.SendTo("127.0.0.1", port_, std::span(datagram_.data(), size));
    }
    void Probes(UdpPeer& from, std::int32_t batch) {
        for (int seq = 1; seq < 50; ++seq) Send(from, batch, seq, PurposeJitter);  // 0 carries no identifier
    }
    void Load(UdpPeer& from, std::int32_t batch, int first, int end) {
        for (int seq = first; seq < end; ++seq) Send(from, batch, seq, PurposeThroughput);
    }

  private:
    std::uint16_t port_;
    std::uint32_t id_;
    std::vector<std::uint8_t> datagram_;
};

// At most what `datagrams` load datagrams of kLoadBytes can read as: the window closes no earlier than
// 1050 ms after the first load datagram, so the figure is bounded whatever the machine's speed. The window
// opens at the first datagram's kernel stamp, which is turned into the server's clock with an error of a
// fraction of a millisecond, hence a bound at a full second; forged load would read a hundred times more.
double MaxMbitFor(int datagrams) {
    return static_cast<double>(datagrams) * kLoadBytes * 8.0 / 1.0e6;
}

class UdpForgery : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = std::make_unique<ServerProcess>(WithLimit(2, false));
        ASSERT_TRUE(server_->listening());
        client_ = std::make_unique<TestClient>("127.0.0.1", server_->port(), 0x5A01);
        ASSERT_TRUE(client_->Handshake());
        burst_ = std::make_unique<Burst>(server_->port(), client_->id());
    }

    // One honest burst of 200 load datagrams from a new socket; its report.
    std::optional<TUDPReport> HonestBurst(std::int32_t batch) {
        UdpPeer own("127.0.0.1");
        burst_->Probes(own, batch);
        burst_->Load(own, batch, 50, 250);
        return NextReport();
    }
    std::optional<TUDPReport> NextReport() {
        const auto frame = client_->control.ReceiveFrameOf(cmdUDPReport, 10s);
        if (!frame) return std::nullopt;
        return TUDPReport::decode(*frame);
    }

    std::unique_ptr<ServerProcess> server_;
    std::unique_ptr<TestClient> client_;
    std::unique_ptr<Burst> burst_;
};

TEST_F(UdpForgery, NumbersWalkedUpFromAnotherPortLeaveTheClientsLaterBurstsMeasured) {
    ASSERT_TRUE(HonestBurst(1).has_value());
    ASSERT_TRUE(client_->Ping().has_value());
    // Ten thousand load datagrams from another port of the client's address, each four above the last.
    UdpPeer forger("127.0.0.1");
    for (int i = 1; i <= 10'000; ++i) burst_->Send(forger, 1 + 4 * i, 50, PurposeThroughput);
    // The first of them opened a burst of its own, which is measured (one spoiled cycle)...
    ASSERT_TRUE(NextReport().has_value());
    // ...and the client's own next bursts, numbered below the forger's, are measured again.
    for (std::int32_t batch = 2; batch <= 3; ++batch) {
        SCOPED_TRACE(batch);
        ASSERT_TRUE(client_->Ping().has_value());
        const auto report = HonestBurst(batch);
        ASSERT_TRUE(report.has_value()) << "the client's burst went unmeasured";
        EXPECT_GT(report->LastUDPSpeed, 0.0);
        EXPECT_LE(report->LastUDPSpeed, MaxMbitFor(200));
    }
}

TEST_F(UdpForgery, LoadFromAnotherPortDoesNotCountInTheClientsBurst) {
    UdpPeer own("127.0.0.1");
    UdpPeer forger("127.0.0.1");
    burst_->Probes(own, 1);
    burst_->Load(own, 1, 50, 150);
    // In the middle of the burst: thirty thousand load datagrams with its number, from another port.
    burst_->Load(forger, 1, 150, 30'150);
    burst_->Load(own, 1, 150, 250);
    const auto report = NextReport();
    ASSERT_TRUE(report.has_value());
    EXPECT_GT(report->LastUDPSpeed, 0.0);
    EXPECT_LE(report->LastUDPSpeed, MaxMbitFor(200)) << "forged load was counted";
    EXPECT_LT(report->Loss, 0.5) << "the client's own datagrams were not all counted";
}

TEST_F(UdpForgery, ProbesFromAnotherPortDoNotTakeTheClientsBurst) {
    UdpPeer own("127.0.0.1");
    UdpPeer forger("127.0.0.1");
    burst_->Probes(own, 1);
    // Probes with the burst's number and a higher one, from another port, before the load begins.
    for (int seq = 1; seq < 50; ++seq) burst_->Send(forger, 1, seq, PurposeJitter);
    for (int seq = 1; seq < 50; ++seq) burst_->Send(forger, 2, seq, PurposeJitter);
    burst_->Load(own, 1, 50, 250);
    const auto report = NextReport();
    ASSERT_TRUE(report.has_value());
    EXPECT_GT(report->LastUDPSpeed, 0.0);
    EXPECT_LT(report->Loss, 0.5);
}

}  // namespace
}  // namespace kv::test
